// The line table of an ELF file as llvm-dwarfdump shows it, for checks of
// the debug records against a peer tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lodex::testing {

struct DwarfRow {
    uint32_t address = 0;
    uint32_t line = 0;
    uint32_t file = 0;
    bool end_sequence = false;
};

// The rows of every line table of the file, in the order shown; empty when
// llvm-dwarfdump cannot be run.
std::vector<DwarfRow> dwarf_line_rows(const std::string& path);

}  // namespace lodex::testing
