// A whole in-process link with debug information, writing the debug file
// and a COFF or ELF file: the d records and the writers over random object
// text, also after Trimwise has moved and deleted the code they describe.
// The input is the object text, one module or several in a row; from its
// first line that begins with ".start" on, it is a library's text. The
// size picks the run: modulo 4 COFF or ELF, alone or with Intel HEX; its
// next two bits no compressor, -O, -elim or both. The text lies where the
// compressed test programs were built for, so their calls and vectors reach
// their own code. Every run is checked as run_quiet_link says.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [object, library] = lodex::fuzz::split_object_and_library(lodex::fuzz::as_text(data, size));

    const std::string& dir = lodex::fuzz::scratch_dir();
    static const char* const kFormats[] = {"-fcoff", "-fihx_coff", "-felf", "-fihx_elf"};
    static const std::vector<std::string> kCompressions[] = {{}, {"-O"}, {"-elim"}, {"-O", "-elim"}};
    std::vector<std::string> argv{"lodex", "-R", "-g", kFormats[size % 4], "-btext:0xC000.0xFFDF",
                                  "-bdata:0x200.0x9FF", "-o", dir + "/out"};
    const std::vector<std::string>& compression = kCompressions[(size / 4) % 4];
    argv.insert(argv.end(), compression.begin(), compression.end());
    argv.push_back(lodex::fuzz::write_scratch("in.o", object));
    if (!library.empty()) argv.push_back(lodex::fuzz::write_scratch("in.a", library));

    lodex::fuzz::run_quiet_link(argv);
    return 0;
}
