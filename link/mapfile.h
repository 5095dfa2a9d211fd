// The map listing: header, areas with their global symbols, the files and
// modules linked, the command-line definitions, the placement options and
// the undefined symbols.
#pragma once

#include <ctime>
#include <string>

namespace lodex {

struct Link;

// Opens "<base>.<extension>", keeps it as lk.outputs.map and writes the
// whole listing into it.
void write_map_listing(Link& lk, const std::string& extension);

// The time a listing is stamped with: SOURCE_DATE_EPOCH when the
// environment sets it to a number of seconds (for reproducible output),
// else the clock.
struct LinkTime {
    std::time_t seconds = 0;
    bool from_environment = false;
};
LinkTime link_time(Link& lk);
// The 24-character calendar form with its line end, "Thu Jan  1 00:00:00
// 1970\n": UTC for a time from the environment, local time otherwise.
std::string calendar_text(const LinkTime& time);

}  // namespace lodex
