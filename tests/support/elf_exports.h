#pragma once
// The names a shared library exports: the defined global and weak symbols of its dynamic
// symbol table, read from the ELF file itself (no tools needed).

#include <optional>
#include <string>
#include <vector>

namespace halvero::test {

// Sorted names; nothing when the file is not a readable 64-bit ELF file.
std::optional<std::vector<std::string>> elfExportedNames(const std::string& path);

}  // namespace halvero::test
