// The link driver: the order of a whole run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/pass.h"

namespace lodex {

// Runs one link over argv (argv[0] is the program name) and gives the exit
// status: 0, 1, or -1 for a fatal end. Messages go to err, the usage table
// to out. Files to remove at exit are removed before it returns.
int run_link(const std::vector<std::string>& argv, const LinkEnvironment& env, std::ostream& out,
             std::ostream& err);

// One pass over every input file, from the first entry, in radix 10, on
// a fresh PassState: pass 0 builds modules, areas and symbols, pass 1
// relocates.
void run_pass(Link& lk, int pass);

// The state a pass starts from: in pass 1 each relocated record goes to
// store_relocated_record.
PassState start_pass(Link& lk, int pass);

// Puts a relocated record into its memory image and, with S19 output,
// writes its S-record.
void store_relocated_record(Link& lk, const TextRecord& record, bool absolute);

// The layout's address steps after the first pass: the -d definitions,
// the placements and holes, the ROM-end check and the allocation of every
// area.
void assign_addresses(Link& lk);

// The run itself on a fresh Link; a fatal end throws RunExit.
void link_main(Link& lk, std::vector<std::string> argv);

}  // namespace lodex
