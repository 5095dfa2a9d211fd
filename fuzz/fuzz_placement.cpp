// Placements, holes, the ROM end and -d expressions over a whole link of
// the shipped example program. Each input line becomes one option: a line
// that begins with "d" is "-d" and the rest, "r" is "-r" and the rest
// (-roh:, -rwh:), "e" is "-e" and the rest; any other line is "-b" and the
// line. Every run is checked as run_quiet_link says.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

const char* const kObjects[] = {"crt430.o", "main.o", "calc.o", "libc/ipow.o", "libc/memcpy.o",
                                "libc/memset.o", "libc/mulhi3.o", "libc/strlen.o"};

std::vector<std::string> option_words(std::string_view text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size() && words.size() < 64) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        switch (line[0]) {
            case 'd': words.push_back("-d" + std::string(line.substr(1))); break;
            case 'r': words.push_back("-r" + std::string(line.substr(1))); break;
            case 'e': words.push_back("-e" + std::string(line.substr(1))); break;
            default: words.push_back("-b" + std::string(line)); break;
        }
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
        const std::string& dir = lodex::fuzz::scratch_dir();
    std::vector<std::string> argv{"lodex", "-R", "-o", dir + "/out"};
    for (std::string& word : option_words(lodex::fuzz::as_text(data, size))) argv.push_back(std::move(word));
    for (const char* object : kObjects) argv.push_back(std::string(LODEX_EXAMPLES_DIR "/") + object);

    lodex::fuzz::run_quiet_link(argv);
    return 0;
}
