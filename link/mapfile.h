// The map listing.
#pragma once

#include <string>

namespace lodex {

struct Link;
struct Area;

void write_map_listing(Link& lk, const std::string& extension);
void write_area_listing(Link& lk, Area& area);

}  // namespace lodex
