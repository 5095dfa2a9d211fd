// Word splitting of the environment's option text and of response files.
// The input is split as the environment text, then read as a response file
// and expanded; it may name further response files, but only inside the
// scratch directory.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/run_exit.h"
#include "util/util.h"

namespace {

// A word "@name" opens name: keep the fuzzer to its own directory and away
// from devices that never end.
bool stays_in_scratch(std::string_view text) {
    return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text.find("..") == std::string_view::npos && text.find('~') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lodex;
    std::string_view text = fuzz::as_text(data, size);
    try {
        std::vector<std::string> table;
        split_arguments(text, table, 0);
        std::vector<std::string> args = insert_environment_arguments(text, {"lodex", "file.o"});
        if (!stays_in_scratch(text)) return 0;
        std::string name = fuzz::write_scratch("words.rsp", text);
        std::vector<std::string> removed;
        expand_response_files({"lodex", "@" + name, "tail"}, removed);
    } catch (const RunExit&) {
        // overflow, an unreadable file, a file that includes itself
    }
    return 0;
}
