// DWARF from the link's debug records, for the ELF executable: a version 4
// line table and one compile unit per source file naming its functions.
#pragma once

#include <cstdint>
#include <vector>

namespace lodex {

struct Link;

struct DwarfSections {
    std::vector<uint8_t> info;    // .debug_info
    std::vector<uint8_t> abbrev;  // .debug_abbrev
    std::vector<uint8_t> line;    // .debug_line
};

// Built from lk.debug once its addresses are final: resolved after the
// second pass and, after compression, moved by the debug file's writer. Code
// the compressor deleted has no rows and no function; a created procedure
// has no source line, so no row covers it. Empty when there are no source
// files.
DwarfSections build_dwarf(Link& lk);

}  // namespace lodex
