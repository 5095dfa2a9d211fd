// Feeding object-module text straight to the record dispatcher, for tests
// of the layout that need modules, areas and symbols but no files.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"
#include "link/pass.h"
#include "support/link_fixture.h"

namespace lodex::testing {

// A module with four bytes of code in "text" and the global "main" at its
// start.
inline constexpr const char* kMainObject =
    "XL\n"
    "H 1 areas 1 global symbols\n"
    "M main\n"
    "A text size 4 flags 0\n"
    "S main Def0000\n"
    "T 00 00 31 40 00 02\n"
    "R 00 00 00 00\n";

// Dispatches every line of text (lines separated by "\n") in the first pass,
// as the input reader would deliver them, on pass (or on a state of its own).
void dispatch_first_pass(Link& lk, PassState& pass, const std::string& text);
void dispatch_first_pass(Link& lk, const std::string& text);

// The layout's address steps that follow the first pass, as the driver
// runs them: -d definitions, placements and holes, then the allocation of
// every area.
void lay_out_areas(Link& lk);

// A whole link with -R of the given object texts (written to dir as
// main.o, then second.o, ...) and the options before them; the outputs are
// named dir/out.
LinkResult link_objects(const TempDir& dir, const std::vector<std::string>& options,
                        const std::vector<std::string>& objects);

}  // namespace lodex::testing
