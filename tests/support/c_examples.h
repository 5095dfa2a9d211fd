// The C example programs of examples/ (compiled by clang, imported, the
// objects committed) and the link modes whole programs are run under in the
// simulator: one row each, so that a new example or a new option is one
// line here and every run takes it.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/link_fixture.h"

namespace lodex::testing {

struct CExample {
    const char* name;
    std::vector<std::string> simulator_setup;  // mspdebug commands before the run: simulated peripherals
};

const std::vector<CExample>& c_examples();
void PrintTo(const CExample& example, std::ostream* os);

// Options a whole program is linked with, and what the link then says and
// does.
struct LinkMode {
    const char* name;  // a word for file and test names
    std::vector<std::string> options;
    // In the link's messages when the mode did its work; empty for the
    // plain link.
    const char* done_message;
    // Whether every program has code the mode removes. Otherwise the mode
    // may find nothing worth doing, say so, and write the plain image.
    bool always_shrinks;
};

// The plain link first.
const std::vector<LinkMode>& link_modes();
void PrintTo(const LinkMode& mode, std::ostream* os);

// What a link says when Trimwise found nothing worth doing and wrote the
// program as it was.
bool trimwise_discarded(const std::string& messages);

// The files in dir with the extension, sorted.
std::vector<std::string> files_in(const std::string& dir, const std::string& extension);

// examples/<name>.
std::string c_example_dir(const CExample& example);

// Links the example's committed objects with the runtime found in
// runtime_dir (the committed one by default), text and data placed as the
// examples are built for, the outputs named base.
LinkResult link_c_example(const CExample& example, const std::vector<std::string>& options, const std::string& base);
LinkResult link_c_objects(const std::vector<std::string>& objects, const std::string& runtime_dir,
                          const std::vector<std::string>& options, const std::string& base);

// The results C sources leave on the host: built with examples/host_main.c
// in dir, run, one word a line. A failed build fails the test.
std::vector<int> host_results(const std::string& dir, const std::vector<std::string>& sources);

// Where a run in mspdebug's simulator stopped, the first kRamDumped bytes of
// RAM it left, the words at the program's "results" and all it printed.
struct SimulatorRun {
    static constexpr uint32_t kRamDumped = 0x100;
    int status = -1;
    long pc = -1, sp = -1;
    std::map<uint32_t, int> ram;
    std::vector<int> results;  // -1 for a word the dump lacks
    std::string output;
};

// Runs program (HEX or ELF) to the breakpoint at stop after the setup
// commands; with results_address, also reads result_count words there.
SimulatorRun simulate(const std::string& program, uint32_t stop, const std::vector<std::string>& setup = {},
                      long results_address = -1, size_t result_count = 0);

}  // namespace lodex::testing
