// Symbol addresses in lodex's map listing, for tests that link whole
// programs and look up where something went.
#pragma once

#include <cstdint>
#include <string>

namespace lodex::testing {

// The address the map listing gives a symbol ("       C016  g"), or -1.
long map_symbol_address(const std::string& map, const std::string& name);

// The size of an area in a map listing ("text   C000   05AE = ..."), or 0.
uint32_t map_area_size(const std::string& map, const std::string& area);

}  // namespace lodex::testing
