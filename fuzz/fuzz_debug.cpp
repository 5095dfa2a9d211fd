// A whole in-process link with debug information, writing the debug file
// and a COFF or ELF file: the d records and the writers over random object
// text. The input is the object text, one module or several in a row; from
// its first line that begins with ".start" on, it is a library's text. The
// size modulo 4 picks COFF or ELF, alone or with Intel HEX.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [object, library] = lodex::fuzz::split_object_and_library(lodex::fuzz::as_text(data, size));

    const std::string& dir = lodex::fuzz::scratch_dir();
    static const char* const kFormats[] = {"-fcoff", "-fihx_coff", "-felf", "-fihx_elf"};
    std::vector<std::string> argv{"lodex", "-R", "-g", kFormats[size % 4], "-btext:0x4400.0xFFDF",
                                  "-o", dir + "/out", lodex::fuzz::write_scratch("in.o", object)};
    if (!library.empty()) argv.push_back(lodex::fuzz::write_scratch("in.a", library));

    lodex::fuzz::run_quiet_link(argv);
    return 0;
}
