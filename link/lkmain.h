// The link driver: the order of a whole run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "link/link.h"

namespace lodex {

// Runs one link over argv (argv[0] is the program name) and gives the exit
// status: 0, 1, or -1 for a fatal end. Messages go to err, the usage table
// to out. Files to remove at exit are removed before it returns.
int run_link(const std::vector<std::string>& argv, const LinkEnvironment& env, std::ostream& out,
             std::ostream& err);

// One pass over every input file, from the first entry, in radix 10:
// pass 0 builds modules, areas and symbols, pass 1 relocates.
void run_pass(Link& lk, int pass);

// The run itself on a fresh Link; a fatal end throws RunExit.
void link_main(Link& lk, std::vector<std::string> argv);

}  // namespace lodex
