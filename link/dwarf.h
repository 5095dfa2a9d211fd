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
    std::vector<uint8_t> ranges;  // .debug_ranges
};

// Built from lk.debug once its addresses are final: resolved after the
// second pass and, after compression, moved by the debug file's writer. Code
// the compressor deleted has no rows and no function; a created procedure
// has no source line, so no row covers it. Empty when there are no source
// files.
DwarfSections build_dwarf(Link& lk);

// The end of a function that starts at start and whose end marker or end
// record gives end. Trimwise puts the created procedures after the code
// they come from, and the end of the last function translates to the end
// of them: a function ends where the procedures begin.
uint32_t function_end(const Link& lk, uint32_t start, uint32_t end);

}  // namespace lodex
