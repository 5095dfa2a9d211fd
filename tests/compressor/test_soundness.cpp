// Trimwise never writes a wrong program: assembly programs at the edges of
// what the decoded image can tell (tests/compressor/soundness/, assembled by
// clang, imported, committed), each linked plain and with -O, -elim and
// -O -elim and run in mspdebug's simulator. Every mode either leaves the
// results of the plain link, or refuses: an Info message with the reason,
// status 0, and the image of the plain link, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/c_examples.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::read_file;
using testing::TempDir;

const std::string kPrograms = LODEX_SOURCE_DIR "/tests/compressor/soundness/obj/";
const char* const kRefusal = "Info: Trimwise cannot be sure that the changed program would run like the linked one:\n";

struct SoundnessCase {
    const char* name;
    std::vector<std::string> modules;  // after repeats.o and main.o
    std::vector<std::string> options;  // placement and the like, for every link
    std::vector<int> results;          // what the plain link leaves at "results"
    // The reason every compressing mode refuses with, or null when each must
    // run like the plain link.
    const char* refusal;
};

void PrintTo(const SoundnessCase& c, std::ostream* os) { *os << c.name; }

// mix_all(3): the sum of ((3 * 3) ^ 0x5a5a) + i for i = 1..10, in 16 bits.
constexpr int kMixAll = (10 * 0x5a53 + 55) & 0xFFFF;
const std::vector<std::string> kText = {"-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const SoundnessCase kCases[] = {
    {"plain", {"plain"}, kText, {kMixAll, 2}, nullptr},
    // Code addresses with an offset in const data.
    {"tag_plus1", {"tag_plus1"}, kText, {kMixAll, 15}, "an address +1 bytes from 'target' cannot follow the code"},
    {"tag_into_insn", {"tag_into_insn"}, kText, {kMixAll, 15}, "an address +2 bytes from 'target' cannot follow"},
    {"tag_minus4", {"tag_minus4"}, kText, {kMixAll, 15}, "an address -4 bytes from 'target' cannot follow"},
    {"tag_far", {"tag_far"}, kText, {kMixAll, 15}, "an address +1000 bytes from 'target' cannot follow"},
    // A function that runs on into the next one, which nothing names.
    {"fallthrough", {"fallthrough"}, kText, {kMixAll, 41}, nullptr},
    // Code in another area calling into text.
    {"boot", {"boot"}, {"-bboot:0xC000.0xC0FF", "-btext:0xC100.0xFFDF", "-bdata:0x200.0x9FF"}, {kMixAll, 101},
     nullptr},
    // Data in the code: a const table in area text, and words after a ret.
    {"data_in_text", {"data_in_text"}, kText, {kMixAll, (2 * (0x4c0d + 0x5d0d + 0x5c0d + 0xe03d + 0x5a5a) + 0x5c0d) & 0xFFFF},
     nullptr},
    {"data_after_ret", {"data_after_ret"}, kText, {kMixAll, (0x4c0d + 0xe03d) & 0xFFFF}, nullptr},
    {"data_read_once", {"data_read_once"}, kText, {kMixAll, 0x4c0d}, nullptr},
    {"data_across", {"data_across"}, kText, {kMixAll, 0x1234}, "runs on across"},
    // A word of a const table that names data, not a function.
    {"funclit_data", {"funclit_data"}, kText, {kMixAll, 0x1234}, nullptr},
    // -F fills the image: a refused link writes the plain link's filled image.
    {"fill_refused", {"tag_plus1"}, with(kText, {"-F", "0xFF"}), {kMixAll, 15}, "an address +1 bytes from 'target'"},
    // Text over two address ranges.
    {"two_ranges", {"plain"}, {"-btext:0xC000.0xC07F:0xE000.0xFFDF", "-bdata:0x200.0x9FF"}, {kMixAll, 2},
     "the text lies in 2 address ranges"},
};

class Soundness : public ::testing::TestWithParam<SoundnessCase> {};

std::vector<std::string> objects_of(const SoundnessCase& c) {
    std::vector<std::string> objects = {kPrograms + "repeats.o", kPrograms + "main.o"};
    for (const std::string& m : c.modules) objects.push_back(kPrograms + m + ".o");
    return objects;
}

std::vector<int> run_results(const std::string& base, size_t count) {
    const std::string map = read_file(base + ".mp");
    const long stop = testing::map_symbol_address(map, "__stop"), results = testing::map_symbol_address(map, "results");
    EXPECT_GT(stop, 0);
    testing::SimulatorRun run = testing::simulate(base + ".hex", static_cast<uint32_t>(stop), {}, results, count);
    EXPECT_EQ(run.pc, stop) << "the run did not stop at __stop\n" << run.output;
    return run.results;
}

// The summary's reduction is the one its two sizes show (or there is none).
bool reduction_adds_up(const std::string& messages) {
    const size_t at = messages.find(" bytes before Code Compression, ");
    if (at == std::string::npos) return true;
    const size_t line = messages.rfind('\n', at);
    unsigned before = 0, after = 0, percent = 0;
    if (std::sscanf(messages.c_str() + (line == std::string::npos ? 0 : line + 1),
                    "%u bytes before Code Compression, %u after. %u%% reduction.", &before, &after, &percent) != 3)
        return false;
    return before > 0 && percent == (before - after) * 100 / before;
}

TEST_P(Soundness, EveryModeRunsLikeThePlainLinkOrRefuses) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    const SoundnessCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> objects = objects_of(c);
    const std::string plain = dir.file("plain");
    LinkResult r = testing::link_c_objects(objects, LODEX_SOURCE_DIR "/runtime/lib", c.options, plain);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_results(plain, c.results.size()), c.results) << "the program itself";
    const std::string plain_hex = read_file(plain + ".hex");

    for (const testing::LinkMode& mode : testing::link_modes()) {
        if (mode.options.empty()) continue;
        SCOPED_TRACE(mode.name);
        const std::string base = dir.file(mode.name);
        r = testing::link_c_objects(objects, LODEX_SOURCE_DIR "/runtime/lib", with(c.options, mode.options), base);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "nternal")) << r.err;
        EXPECT_FALSE(contains(r.err, "may indicate an internal error")) << r.err;
        if (c.refusal) {
            EXPECT_TRUE(contains(r.err, kRefusal)) << r.err;
            EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
            EXPECT_TRUE(contains(r.err, "  No Code Compression and no unused code elimination will be performed.\n"))
                << r.err;
            EXPECT_EQ(read_file(base + ".hex"), plain_hex) << "a refused link writes the plain image";
            continue;
        }
        EXPECT_FALSE(contains(r.err, "Info: ")) << r.err;
        EXPECT_TRUE(contains(r.err, mode.done_message)) << r.err;
        EXPECT_NE(read_file(base + ".hex"), plain_hex) << "the mode changed nothing\n" << r.err;
        EXPECT_TRUE(reduction_adds_up(r.err)) << r.err;
        EXPECT_EQ(run_results(base, c.results.size()), c.results) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Soundness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lodex
