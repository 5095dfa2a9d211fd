// A whole in-process link of one object module and, optionally, one
// library. The input is the object text; from its first line that begins
// with ".start" on, it is the library's text instead. The parity of the
// size picks Intel HEX or S19 output. Every run is checked as
// run_quiet_link says: no escaped exception, no internal failure on input
// the readers accepted, no failure without a message.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [object, library] = lodex::fuzz::split_object_and_library(lodex::fuzz::as_text(data, size));

    const std::string& dir = lodex::fuzz::scratch_dir();
    std::vector<std::string> argv{"lodex", "-R", size % 2 ? "-fmots19" : "-fintelhex", "-o", dir + "/out",
                                  lodex::fuzz::write_scratch("in.o", object)};
    if (!library.empty()) argv.push_back(lodex::fuzz::write_scratch("in.a", library));

    lodex::fuzz::run_quiet_link(argv);
    return 0;
}
