// Address ranges and holes from -b, -roh and -rwh.
#pragma once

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

void parse_placement(Link& lk, const std::string& text, PlacementKind kind);
void apply_placements(Link& lk);
void cut_holes(Link& lk, const char* option_name, Area& area, const PlacementSpec& holes);

}  // namespace lodex
