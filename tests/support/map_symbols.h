// Symbol addresses in lodex's map listing, for tests that link whole
// programs and look up where something went.
#pragma once

#include <string>

namespace lodex::testing {

// The address the map listing gives a symbol ("       C016  g"), or -1.
long map_symbol_address(const std::string& map, const std::string& name);

}  // namespace lodex::testing
