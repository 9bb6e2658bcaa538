/*
 * Loads the whole file into memory and walks its section headers to each dynamic symbol table,
 * taking names from the string table that table links to. The ELF structs are copied out through
 * one bounds-checked read, so a truncated file gives nullopt.
 */
#include "support/elf_exports.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace halvero::test {
namespace {

template <typename T>
bool readAt(const std::string& data, std::uint64_t offset, T& out) {
  // Subtracting only after the offset test keeps the unsigned arithmetic from wrapping. In a
  // 100-byte file, offset 40 leaves 60 bytes, too few for a 64-byte section header.
  if (offset > data.size() || data.size() - offset < sizeof(T)) return false;
  // A copy, because the offset need not be aligned for T.
  std::memcpy(&out, data.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> elfExportedNames(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (!readAt(data, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!readAt(data, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) return std::nullopt;
  }
  std::vector<std::string> names;
  for (const Elf64_Shdr& section : sections) {
    // For a symbol table, sh_link is the index of its string table; an index out of range skips
    // the table instead of failing the read.
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    // An entry size of zero counts as no symbols and avoids a division by zero.
    const std::size_t count = section.sh_entsize ? section.sh_size / section.sh_entsize : 0;
    for (std::size_t i = 0; i < count; ++i) {
      Elf64_Sym symbol{};
      if (!readAt(data, section.sh_offset + i * section.sh_entsize, symbol)) return std::nullopt;
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      // SHN_UNDEF marks a symbol the library imports, and local symbols are not visible to other
      // modules.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (symbol.st_name >= strings.sh_size || strings.sh_offset + symbol.st_name >= data.size()) return std::nullopt;
      const char* name = data.data() + strings.sh_offset + symbol.st_name;
      // The search for the terminator stops at the end of the file data.
      const std::size_t limit = data.size() - (strings.sh_offset + symbol.st_name);
      names.emplace_back(name, strnlen(name, limit));
    }
  }
  // Sorting gives an order independent of the symbol table; a name found twice stays twice.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace halvero::test
