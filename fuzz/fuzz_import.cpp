// lodex-import over random ELF files, and a link of what it makes: the
// input is one ELF relocatable object, with DWARF or without. An object the
// importer accepts must be one that lodex reads: the link succeeds, or
// refuses it with an error it reports (an undefined symbol, a full area),
// never with an internal failure, a crash or a failure it does not name.
// The link runs with -g, so the d records made of the DWARF go into the
// debug file.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/lodex-import/import_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = lodex::fuzz::scratch_dir();
    const std::string input = lodex::fuzz::write_scratch("in.elf.o", lodex::fuzz::as_text(data, size));
    const std::string output = dir + "/imported.o";
    std::ostringstream out, err;
    if (lodex::import::run_import({input, "-o", output}, out, err) != 0) return 0;
    const lodex::fuzz::LinkOutcome link = lodex::fuzz::run_quiet_link(
        {"lodex", "-R", "-g", "-btext:0x4000.0xFFDF", "-bdata:0x200.0x9FF", "-o", dir + "/out", output});
    if (link.status != 0 && !lodex::fuzz::reports_an_error(link.messages))
        lodex::fuzz::finding("an imported object failed to link without an error reported", link.messages);
    return 0;
}
