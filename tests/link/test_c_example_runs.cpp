// The C example programs linked with the runtime under every link mode
// (support/c_examples): each runs in mspdebug's simulator to its stop symbol
// with main returned, leaving the results the same C code gives on the host
// and, after Trimwise, exactly the RAM the plain link leaves. Each link's
// ELF file reads without a warning, llvm-objcopy loads the bytes of its HEX
// from it, and it runs as the HEX does.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/c_examples.h"
#include "support/elf_tools.h"
#include "support/hex_image.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::CExample;
using testing::LinkMode;
using testing::LinkResult;
using testing::read_file;
using testing::SimulatorRun;
using testing::TempDir;

// The stack pointer expected at the stop symbol. The stack grows downwards, so a lower value there
// would mean that a call or push has not been undone.
constexpr long kStackTop = 0xA00;

// One link of an example, its HEX run in the simulator.
struct ExampleLink {
    LinkResult result;
    std::string base, map;
    // Stays -1 when the link fails, because link() then returns before it reads the map.
    long stop = -1;
    SimulatorRun run;
};

// One instance covers one pair of example and mode. Each instance makes its own plain link as the
// reference, so no instance depends on another having run first.
class CExampleRun : public ::testing::TestWithParam<std::tuple<CExample, LinkMode>> {
protected:
    const CExample& example() const { return std::get<0>(GetParam()); }
    const LinkMode& mode() const { return std::get<1>(GetParam()); }

    // The mode is a parameter, which hides the member mode(), because a test links the plain mode
    // as well as its own. The mode's name is part of the base name, so both links can share dir_
    // without overwriting each other's files.
    ExampleLink link(const LinkMode& mode, size_t result_count) {
        ExampleLink l;
        l.base = dir_.file(std::string(example().name) + "-" + mode.name);
        std::vector<std::string> options = {"-fihx_elf"};
        options.insert(options.end(), mode.options.begin(), mode.options.end());
        l.result = testing::link_c_example(example(), options, l.base);
        // Callers must check the status first: after a failed link, map is empty and run holds no
        // simulation.
        if (l.result.status != 0) return l;
        l.map = read_file(l.base + ".mp");
        l.stop = testing::map_symbol_address(l.map, "__stop");
        // Both addresses come from this link's own map, since a mode that removes or merges code
        // can move __stop away from where the plain link has it.
        l.run = testing::simulate(l.base + ".hex", static_cast<uint32_t>(l.stop), example().simulator_setup,
                                  testing::map_symbol_address(l.map, "results"), result_count);
        return l;
    }

    TempDir dir_;
};

TEST_P(CExampleRun, LeavesTheHostsResultsThePlainRamAndRunsAsItsElf) {
    LODEX_REQUIRE_TOOLS("mspdebug", "cc", "llvm-readelf", "llvm-objcopy", "srec_cmp");
    // The host's results also set how many values are read back from the simulated program's
    // "results".
    const std::vector<int> expected =
        testing::host_results(dir_.path(), testing::files_in(testing::c_example_dir(example()), ".c"));
    // With no expected results, the comparison with the simulator's results would hold without
    // checking anything.
    ASSERT_FALSE(expected.empty());

    const LinkMode& plain_mode = testing::link_modes().front();
    const ExampleLink plain = link(plain_mode, expected.size());
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    ASSERT_GT(plain.stop, 0) << plain.map;
    ASSERT_GT(testing::map_symbol_address(plain.map, "results"), 0) << plain.map;
    ExampleLink moded;
    // For the mode without options the plain link is itself the subject, and the RAM comparison
    // below is then trivially true. Otherwise l points to moded, which is declared outside the
    // block so that it outlives it.
    const ExampleLink* l = &plain;
    if (!mode().options.empty()) {
        moded = link(mode(), expected.size());
        l = &moded;
        ASSERT_EQ(l->result.status, 0) << l->result.err;
        ASSERT_GT(l->stop, 0) << l->map;
        EXPECT_FALSE(testing::contains(l->result.err, "Info:")) << "nothing refused\n" << l->result.err;
        EXPECT_TRUE(testing::contains(l->result.err, mode().done_message)) << l->result.err;
        // Two outcomes are accepted. Normally the text area must be smaller than the plain one.
        // Only when the mode need not shrink every program and the messages say Trimwise discarded
        // its work must the HEX be identical to the plain link's.
        if (mode().always_shrinks || !testing::trimwise_discarded(l->result.err))
            EXPECT_LT(testing::map_area_size(l->map, "text"), testing::map_area_size(plain.map, "text")) << l->result.err;
        else
            EXPECT_EQ(read_file(l->base + ".hex"), read_file(plain.base + ".hex")) << l->result.err;
    }

    ASSERT_EQ(l->run.status, 0) << l->run.output;
    EXPECT_EQ(l->run.pc, l->stop) << l->run.output;
    EXPECT_EQ(l->run.sp, kStackTop) << "main returned to the start-up code\n" << l->run.output;
    EXPECT_EQ(l->run.results, expected) << l->run.output;
    // Two dumps cut short in the same way would compare equal, so the full length is checked
    // before the contents.
    EXPECT_EQ(l->run.ram.size(), SimulatorRun::kRamDumped) << l->run.output;
    EXPECT_EQ(l->run.ram, plain.run.ram) << l->run.output;

    int status = 0;
    testing::ReadelfReport elf = testing::read_elf(l->base + ".elf", &status);
    ASSERT_EQ(status, 0) << elf.text;
    EXPECT_FALSE(testing::has_warning(elf.text)) << elf.text;
    // A fatal failure inside a helper returns from the helper only; the macro makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(testing::expect_loaded_bytes_equal_hex(l->base));
    // No results address is passed here: the run from the ELF file is judged by its registers and
    // its RAM dump, compared with the run from the HEX.
    const SimulatorRun from_elf =
        testing::simulate(l->base + ".elf", static_cast<uint32_t>(l->stop), example().simulator_setup);
    ASSERT_EQ(from_elf.status, 0) << from_elf.output;
    EXPECT_EQ(from_elf.pc, l->stop) << from_elf.output;
    EXPECT_EQ(from_elf.sp, kStackTop) << "main returned\n" << from_elf.output;
    EXPECT_EQ(from_elf.ram, l->run.ram);
}

// A text range that ends below the vectors: every mode writes the reset
// vector at 0xFFFE as the plain link does and runs like it from its HEX and
// its ELF, and with -F every mode's HEX covers exactly the plain one's span.
TEST(CExampleRunBelowTheVectors, EveryModeKeepsTheVectorsAndTheFillOfThePlainLink) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    const CExample& example = testing::c_examples().front();
    TempDir dir;
    struct Linked {
        // Keyed by address and so in address order: rbegin() is the highest byte of an image.
        std::map<uint32_t, uint8_t> hex, filled;
        SimulatorRun run, from_elf;
    };
    // The lambda returns a value, so it can use only the EXPECT macros; ASSERT needs a function
    // returning void. After a failed link it returns empty maps, which the checks below must
    // tolerate.
    auto link = [&](const LinkMode& mode) {
        Linked l;
        const std::string base = dir.file(mode.name), filled = dir.file(std::string(mode.name) + "-F");
        std::vector<std::string> options = {"-fihx_elf", "-btext:0xC000.0xDFFF"};
        options.insert(options.end(), mode.options.begin(), mode.options.end());
        LinkResult r = testing::link_c_example(example, options, base);
        EXPECT_EQ(r.status, 0) << mode.name << "\n" << r.err;
        EXPECT_TRUE(testing::contains(r.err, mode.done_message)) << mode.name << "\n" << r.err;
        // Added after the first link, so the two links differ only in the fill option and the base
        // name.
        options.push_back("-F0xFF");
        LinkResult f = testing::link_c_example(example, options, filled);
        EXPECT_EQ(f.status, 0) << mode.name << " -F\n" << f.err;
        if (r.status != 0 || f.status != 0) return l;
        l.hex = testing::read_intel_hex(read_file(base + ".hex"));
        l.filled = testing::read_intel_hex(read_file(filled + ".hex"));
        const long stop = testing::map_symbol_address(read_file(base + ".mp"), "__stop");
        EXPECT_GT(stop, 0) << mode.name;
        l.run = testing::simulate(base + ".hex", static_cast<uint32_t>(stop));
        l.from_elf = testing::simulate(base + ".elf", static_cast<uint32_t>(stop));
        EXPECT_EQ(l.run.pc, stop) << mode.name << "\n" << l.run.output;
        EXPECT_EQ(l.from_elf.pc, stop) << mode.name << "\n" << l.from_elf.output;
        return l;
    };
    const Linked plain = link(testing::link_modes().front());
    // The reset vector holds the start of the text range, 0xC000. The plain link is checked with
    // ASSERT because every other mode is measured against it.
    ASSERT_EQ(testing::word_at(plain.hex, 0xFFFE), 0xC000);
    ASSERT_FALSE(plain.filled.empty());
    ASSERT_EQ(plain.filled.rbegin()->first, 0xFFFFu);
    ASSERT_EQ(plain.run.ram.size(), SimulatorRun::kRamDumped) << plain.run.output;
    for (const LinkMode& mode : testing::link_modes()) {
        if (mode.options.empty()) continue;
        const Linked l = link(mode);
        EXPECT_EQ(testing::word_at(l.hex, 0xFFFE), 0xC000) << mode.name;
        // An empty map has no last element to read; 0 stands in for it, so the check fails instead
        // of dereferencing an invalid iterator.
        EXPECT_EQ(l.hex.rbegin() == l.hex.rend() ? 0 : l.hex.rbegin()->first, 0xFFFFu) << mode.name;
        // For images without gaps, an equal byte count together with the same highest address,
        // checked next, means the same first address as well.
        EXPECT_EQ(l.filled.size(), plain.filled.size()) << mode.name;
        EXPECT_EQ(l.filled.begin() == l.filled.end() ? 0 : l.filled.rbegin()->first, 0xFFFFu) << mode.name;
        EXPECT_EQ(l.run.status, 0) << mode.name << "\n" << l.run.output;
        EXPECT_EQ(l.run.sp, kStackTop) << mode.name << "\n" << l.run.output;
        EXPECT_EQ(l.run.ram, plain.run.ram) << mode.name << "\n" << l.run.output;
        EXPECT_EQ(l.from_elf.ram, plain.run.ram) << mode.name << "\n" << l.from_elf.output;
    }
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndModes, CExampleRun,
                         ::testing::Combine(::testing::ValuesIn(testing::c_examples()),
                                            ::testing::ValuesIn(testing::link_modes())),
                         [](const ::testing::TestParamInfo<CExampleRun::ParamType>& p) {
                             // GoogleTest needs names that are unique and made of letters, digits
                             // and underscores, so the names of examples and modes must keep to
                             // that.
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
}  // namespace lodex
