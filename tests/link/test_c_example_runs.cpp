// The C example programs as ELF files, plain and after Trimwise: the tools
// read them without a warning, llvm-objcopy loads lodex's HEX of the same
// link from them, and mspdebug runs each to its stop symbol with the RAM
// the HEX leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/elf_tools.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"

namespace lodex {
namespace {

using testing::have_tool;
using testing::LinkResult;
using testing::read_file;
using testing::run_command;
using testing::shell_word;
using testing::TempDir;

const std::string kSource = LODEX_SOURCE_DIR;
constexpr uint32_t kRamDumped = 0x100;

struct Example {
    const char* name;
    std::vector<std::string> simulator_setup;  // simulated peripherals
};

const Example kExamples[] = {
    {"checksum", {}},
    {"sort", {}},
    {"ticker", {"simio add timer timer_a", "simio config timer_a irq0 9"}},
};

std::vector<std::string> objects_of(const std::string& example) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/examples/" + example + "/obj"))
        if (entry.path().extension() == ".o") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ElfCExamples, LoadAndRunAsTheirHexPlainAndCompressed) {
    for (const char* tool : {"llvm-readelf", "llvm-objcopy", "srec_cmp", "mspdebug"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-O"}, {"-elim"}, {"-O", "-elim"}};
    for (const Example& example : kExamples) {
        for (const std::vector<std::string>& options : option_sets) {
            std::string base = dir.file(example.name);
            for (const std::string& o : options) base += o;
            SCOPED_TRACE(base);
            std::vector<std::string> args = {
                "-L", kSource + "/runtime/lib", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF", "-fihx_elf", "-o", base};
            args.insert(args.end(), options.begin(), options.end());
            for (const std::string& o : objects_of(example.name)) args.push_back(o);
            LinkResult r = testing::run_link_in_process(args);
            ASSERT_EQ(r.status, 0) << r.err;

            int status = 0;
            testing::ReadelfReport elf = testing::read_elf(base + ".elf", &status);
            ASSERT_EQ(status, 0) << elf.text;
            EXPECT_FALSE(testing::has_warning(elf.text)) << elf.text;
            ASSERT_NO_FATAL_FAILURE(testing::expect_loaded_bytes_equal_hex(base));

            const long stop = testing::map_symbol_address(read_file(base + ".mp"), "__stop");
            ASSERT_GT(stop, 0);
            std::string from_hex, from_elf;
            ASSERT_EQ(testing::run_in_simulator(base + ".hex", static_cast<uint32_t>(stop), from_hex, kRamDumped,
                                                example.simulator_setup),
                      0)
                << from_hex;
            ASSERT_EQ(testing::run_in_simulator(base + ".elf", static_cast<uint32_t>(stop), from_elf, kRamDumped,
                                                example.simulator_setup),
                      0)
                << from_elf;
            EXPECT_EQ(testing::register_value(from_elf, "PC"), stop) << from_elf;
            EXPECT_EQ(testing::register_value(from_elf, "SP"), 0xA00) << "main returned\n" << from_elf;
            std::map<uint32_t, int> ram = testing::parse_memory_dump(from_elf);
            EXPECT_EQ(ram.size(), kRamDumped) << from_elf;
            EXPECT_EQ(ram, testing::parse_memory_dump(from_hex));
        }
    }
}

}  // namespace
}  // namespace lodex
