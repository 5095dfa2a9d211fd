// The functions of an object's symbol table as llvm-readelf shows them:
// what the debug records of a -g or -gline-tables-only object must name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lodex::testing {

struct ElfFunction {
    std::string name;
    uint32_t value = 0;  // offset in its section
    uint32_t size = 0;
    unsigned section = 0;
    bool local = false;

    bool operator==(const ElfFunction&) const = default;
};

// The FUNC symbols with a size, in symbol-table order; empty when
// llvm-readelf cannot be run.
std::vector<ElfFunction> elf_functions(const std::string& path);

}  // namespace lodex::testing
