// The built library exports exactly the names of its export table: each one can be
// found through dlopen, and its dynamic symbol table holds no other Halvero_ name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::set<std::string> tableNames() {
    std::set<std::string> names;
    std::stringstream list(HALVERO_EXPORT_NAMES);
    std::string name;
    while (std::getline(list, name, ',')) names.insert(name);
    return names;
}

// Defined global and weak names of the file's .dynsym, read with bounds checks.
std::set<std::string> dynamicSymbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    if (header->e_ident[EI_CLASS] != ELFCLASS64) return names;
    const std::size_t sectionsEnd = header->e_shoff + std::size_t{header->e_shnum} * sizeof(Elf64_Shdr);
    if (header->e_shoff == 0 || sectionsEnd > bytes.size()) return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM || sections[i].sh_link >= header->e_shnum) continue;
        const Elf64_Shdr& symbols = sections[i];
        const Elf64_Shdr& strings = sections[symbols.sh_link];
        if (symbols.sh_offset + symbols.sh_size > bytes.size() ||
            strings.sh_offset + strings.sh_size > bytes.size())
            continue;
        const std::size_t count = symbols.sh_size / sizeof(Elf64_Sym);
        const auto* entries = reinterpret_cast<const Elf64_Sym*>(bytes.data() + symbols.sh_offset);
        for (std::size_t s = 0; s < count; ++s) {
            if (entries[s].st_shndx == SHN_UNDEF || entries[s].st_name >= strings.sh_size) continue;
            const int binding = ELF64_ST_BIND(entries[s].st_info);
            if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
            const char* name = bytes.data() + strings.sh_offset + entries[s].st_name;
            names.insert(std::string(name, strnlen(name, strings.sh_size - entries[s].st_name)));
        }
    }
    return names;
}

TEST(CoreLibraryExports, ExactlyTheTableIsExported) {
    const std::set<std::string> expected = tableNames();
    ASSERT_EQ(expected.size(), 71u);

    void* library = dlopen(HALVERO_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : expected) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // Not closed: libraries it brings in keep allocations for the life of the process,
    // which the leak checker could no longer name once they were unloaded.

    std::set<std::string> exported;
    for (const std::string& name : dynamicSymbols(HALVERO_CORE_LIBRARY))
        if (name.rfind("Halvero_", 0) == 0) exported.insert(name);
    EXPECT_EQ(exported, expected);

    // Nothing of the implementation leaks out beside the table (C++ names included).
    for (const std::string& name : dynamicSymbols(HALVERO_CORE_LIBRARY))
        EXPECT_TRUE(name.rfind("Halvero_", 0) == 0) << "also exported: " << name;
}

}  // namespace
