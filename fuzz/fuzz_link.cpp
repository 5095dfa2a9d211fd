// A whole in-process link of one object module and, optionally, one
// library. The input is the object text; from its first line that begins
// with ".start" on, it is the library's text instead. The parity of the
// size picks Intel HEX or S19 output.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/lkmain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lodex;
    std::string_view text = fuzz::as_text(data, size);
    size_t split = text.rfind(".start", 0) == 0 ? 0 : text.find("\n.start");
    std::string_view object = text.substr(0, split);
    std::string_view library = split == std::string_view::npos ? std::string_view() : text.substr(split);

    const std::string& dir = fuzz::scratch_dir();
    std::vector<std::string> argv{"lodex", "-R", size % 2 ? "-fmots19" : "-fintelhex", "-o", dir + "/out",
                                  fuzz::write_scratch("in.o", object)};
    if (!library.empty()) argv.push_back(fuzz::write_scratch("in.a", library));

    LinkEnvironment env;
    env.tmpdir = dir;
    env.source_date_epoch = "0";
    std::ostringstream out, err;
    run_link(argv, env, out, err);
    return 0;
}
