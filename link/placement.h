// Address ranges and holes from -b, -roh and -rwh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/areas.h"

namespace lodex {

struct Link;

enum PlacementKind { PLACE_AREA = 0, PLACE_ROM_HOLE = 1, PLACE_RAM_HOLE = 2 };

inline constexpr const char* FAKE_HOLE_NAME = "<fake>";

struct PlacementSpec {
    std::vector<AddressRange> ranges;  // in the order written
    std::string name;                  // at most 127 characters
    // For a placement the memory map gave, not an option: the region it
    // came from and the file that defined the region.
    std::string region;
    std::string region_file;
};

struct Placements {
    std::vector<PlacementSpec> areas;      // -b, order of first appearance
    std::vector<PlacementSpec> rom_holes;  // -roh
    std::vector<PlacementSpec> ram_holes;  // -rwh
};

// "__stack", where the start-up module sets the stack pointer: one past the
// end of the memory map's data region (REGION_DATA, else "ram"), so that the
// stack grows down from the top of the part's RAM; without a memory map
// DEFAULT_STACK_TOP, the top of 2 KiB of RAM from 0x200, where the start-up
// module always put it.
inline constexpr const char* STACK_SYMBOL = "__stack";
inline constexpr uint32_t DEFAULT_STACK_TOP = 0x0A00;

void parse_placement(Link& lk, const std::string& text, PlacementKind kind);
void apply_placements(Link& lk);
// Defines STACK_SYMBOL when a module refers to it and nothing defines it;
// after apply_placements.
void define_stack_top(Link& lk);
void cut_holes(Link& lk, const char* option_name, Area& area, const PlacementSpec& holes);

}  // namespace lodex
