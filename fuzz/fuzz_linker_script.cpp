// The linker-script reader on any text, then a whole link of the shipped
// example program with that text as its -T file (when it reads), so that
// its symbols and memory map meet the layout. An INCLUDE of "a.x" finds a
// small script; one of "self.x" finds the input itself.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/linker_script.h"

namespace {

const char* const kObjects[] = {"crt430.o", "main.o", "calc.o", "libc/ipow.o", "libc/memcpy.o",
                                "libc/memset.o", "libc/mulhi3.o", "libc/strlen.o"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(lodex::fuzz::as_text(data, size));
    lodex::LinkerScripts scripts;
    auto include = [&text](const std::string& name) -> std::optional<lodex::IncludedFile> {
        if (name == "a.x") return lodex::IncludedFile{"a.x", "MEMORY { ram : ORIGIN = 0x200, LENGTH = 0x800 }\n"};
        if (name == "self.x") return lodex::IncludedFile{"self.x", text};
        return std::nullopt;
    };
    try {
        lodex::read_linker_script("fuzz.ld", text, scripts, include);
    } catch (const lodex::ScriptError& e) {
        // An error names a line of the file it was found in.
        if (e.line < 1 || e.what()[0] == '\0') __builtin_trap();
        return 0;
    }
    // Whatever was read answers lookups, aliases that name each other too.
    for (const lodex::RegionAlias& a : scripts.aliases) (void)scripts.find_region(a.alias);
    (void)lodex::interrupt_vector_base(scripts);

    const std::string& dir = lodex::fuzz::scratch_dir();
    lodex::fuzz::write_scratch("a.x", "MEMORY { ram : ORIGIN = 0x200, LENGTH = 0x800 }\n");
    std::vector<std::string> argv{"lodex", "-R", "-L", dir, "-o", dir + "/out", "-T", lodex::fuzz::write_scratch("fuzz.ld", text)};
    for (const char* object : kObjects) argv.push_back(std::string(LODEX_EXAMPLES_DIR "/") + object);
    lodex::fuzz::run_quiet_link(argv);
    return 0;
}
