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

constexpr long kStackTop = 0xA00;

// One link of an example, its HEX run in the simulator.
struct ExampleLink {
    LinkResult result;
    std::string base, map;
    long stop = -1;
    SimulatorRun run;
};

class CExampleRun : public ::testing::TestWithParam<std::tuple<CExample, LinkMode>> {
protected:
    const CExample& example() const { return std::get<0>(GetParam()); }
    const LinkMode& mode() const { return std::get<1>(GetParam()); }

    ExampleLink link(const LinkMode& mode, size_t result_count) {
        ExampleLink l;
        l.base = dir_.file(std::string(example().name) + "-" + mode.name);
        std::vector<std::string> options = {"-fihx_elf"};
        options.insert(options.end(), mode.options.begin(), mode.options.end());
        l.result = testing::link_c_example(example(), options, l.base);
        if (l.result.status != 0) return l;
        l.map = read_file(l.base + ".mp");
        l.stop = testing::map_symbol_address(l.map, "__stop");
        l.run = testing::simulate(l.base + ".hex", static_cast<uint32_t>(l.stop), example().simulator_setup,
                                  testing::map_symbol_address(l.map, "results"), result_count);
        return l;
    }

    TempDir dir_;
};

TEST_P(CExampleRun, LeavesTheHostsResultsThePlainRamAndRunsAsItsElf) {
    LODEX_REQUIRE_TOOLS("mspdebug", "cc", "llvm-readelf", "llvm-objcopy", "srec_cmp");
    const std::vector<int> expected =
        testing::host_results(dir_.path(), testing::files_in(testing::c_example_dir(example()), ".c"));
    ASSERT_FALSE(expected.empty());

    const LinkMode& plain_mode = testing::link_modes().front();
    const ExampleLink plain = link(plain_mode, expected.size());
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    ASSERT_GT(plain.stop, 0) << plain.map;
    ASSERT_GT(testing::map_symbol_address(plain.map, "results"), 0) << plain.map;
    ExampleLink moded;
    const ExampleLink* l = &plain;
    if (!mode().options.empty()) {
        moded = link(mode(), expected.size());
        l = &moded;
        ASSERT_EQ(l->result.status, 0) << l->result.err;
        ASSERT_GT(l->stop, 0) << l->map;
        EXPECT_FALSE(testing::contains(l->result.err, "Info:")) << "nothing refused\n" << l->result.err;
        EXPECT_TRUE(testing::contains(l->result.err, mode().done_message)) << l->result.err;
        if (mode().always_shrinks || !testing::trimwise_discarded(l->result.err))
            EXPECT_LT(testing::map_area_size(l->map, "text"), testing::map_area_size(plain.map, "text")) << l->result.err;
        else
            EXPECT_EQ(read_file(l->base + ".hex"), read_file(plain.base + ".hex")) << l->result.err;
    }

    ASSERT_EQ(l->run.status, 0) << l->run.output;
    EXPECT_EQ(l->run.pc, l->stop) << l->run.output;
    EXPECT_EQ(l->run.sp, kStackTop) << "main returned to the start-up code\n" << l->run.output;
    EXPECT_EQ(l->run.results, expected) << l->run.output;
    EXPECT_EQ(l->run.ram.size(), SimulatorRun::kRamDumped) << l->run.output;
    EXPECT_EQ(l->run.ram, plain.run.ram) << l->run.output;

    int status = 0;
    testing::ReadelfReport elf = testing::read_elf(l->base + ".elf", &status);
    ASSERT_EQ(status, 0) << elf.text;
    EXPECT_FALSE(testing::has_warning(elf.text)) << elf.text;
    ASSERT_NO_FATAL_FAILURE(testing::expect_loaded_bytes_equal_hex(l->base));
    const SimulatorRun from_elf =
        testing::simulate(l->base + ".elf", static_cast<uint32_t>(l->stop), example().simulator_setup);
    ASSERT_EQ(from_elf.status, 0) << from_elf.output;
    EXPECT_EQ(from_elf.pc, l->stop) << from_elf.output;
    EXPECT_EQ(from_elf.sp, kStackTop) << "main returned\n" << from_elf.output;
    EXPECT_EQ(from_elf.ram, l->run.ram);
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndModes, CExampleRun,
                         ::testing::Combine(::testing::ValuesIn(testing::c_examples()),
                                            ::testing::ValuesIn(testing::link_modes())),
                         [](const ::testing::TestParamInfo<CExampleRun::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
}  // namespace lodex
