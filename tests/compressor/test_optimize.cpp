// The compression step of whole links: when Trimwise runs at all, its
// messages and thresholds, what a discarded run leaves, the summary line,
// the map listing after a run, and the recovery when a run is given up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/code_words.h"
#include "support/link_fixture.h"
#include "support/object_text.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::read_file;
using testing::TempDir;

const std::string kPrograms = LODEX_SOURCE_DIR "/tests/programs";
const std::vector<std::string> kPlacement = {"-btext:0xC000.0xFFDF"};

// One module: its text words (already holding their final addresses, the
// text being placed at 0xC000), symbols of the text by offset, a
// function-pointer table and, when with_markers is false, no
// "__func_lit_start" (then there is nothing to compress).
struct Module {
    std::vector<uint16_t> text;
    std::vector<std::pair<std::string, uint32_t>> symbols;
    std::vector<uint16_t> func_lit;
    std::vector<std::pair<uint32_t, uint16_t>> vectors;  // address, word
    bool with_func_lit_start = true;
    uint32_t text_start = 0;  // the offset "__text_start" names

    std::string object() const {
        std::string s = "XL\n";
        s += strprintf("H 3 areas %X global symbols\nM m\n",
                       static_cast<unsigned>(symbols.size() + 1 + (with_func_lit_start ? 1 : 0)));
        s += strprintf("A text size %X flags 0\nS __text_start Def %X\n", static_cast<unsigned>(2 * text.size()),
                       text_start);
        for (const auto& [name, offset] : symbols) s += strprintf("S %s Def %X\n", name.c_str(), offset);
        s += strprintf("A func_lit size %X flags 0\n", static_cast<unsigned>(2 * func_lit.size()));
        if (with_func_lit_start) s += "S __func_lit_start Def 0\n";
        s += "A vectors size 0 flags C\n";
        s += records(text, 0, 0);
        s += records(func_lit, 1, 0);
        for (const auto& [address, word] : vectors) s += records({word}, 2, address);
        return s;
    }

    static std::string records(const std::vector<uint16_t>& words, int area, uint32_t base) {
        std::string s;
        for (size_t i = 0; i < words.size(); i += 6) {
            const uint32_t at = base + static_cast<uint32_t>(2 * i);
            s += strprintf("T %02X %02X", at & 0xFF, at >> 8);
            for (size_t k = i; k < words.size() && k < i + 6; ++k)
                s += strprintf(" %02X %02X", words[k] & 0xFF, words[k] >> 8);
            s += strprintf("\nR 00 00 %02X 00\n", area);
        }
        return s;
    }
};

using testing::filler;

const std::vector<uint16_t> kBody = {0x5405, 0xE607, 0x8809, 0xFA0B, 0xDC0D, 0xCE0F};  // 12 bytes

struct Optimize : ::testing::Test {
    LinkResult link(const Module& m, std::vector<std::string> options) {
        options.insert(options.end(), kPlacement.begin(), kPlacement.end());
        return testing::link_objects(dir, options, {m.object()});
    }
    std::string hex() const { return read_file(dir.file("out.hex")); }
    std::string map() const { return read_file(dir.file("out.mp")); }
    TempDir dir;
};

std::string summary_of(const LinkResult& r) { return r.err.substr(r.err.find("  ROM ")); }

TEST_F(Optimize, WithoutTheFourSymbolsNothingRuns) {
    Module m;
    m.text = filler(200);
    m.with_func_lit_start = false;
    LinkResult plain = link(m, {});
    const std::string plain_hex = hex();
    for (const char* option : {"-O", "-elim"}) {
        LinkResult r = link(m, {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, plain.err) << "nothing but the summary";
        EXPECT_EQ(hex(), plain_hex);
    }
}

TEST_F(Optimize, TooSmallForCompression) {
    Module m;
    m.text = filler(126);  // 254 bytes with the ret
    m.text.push_back(0x4130);
    m.symbols = {{"$sb$f", 0}, {"$se$f", 20}, {"f", 0}};
    LinkResult plain = link(m, {});
    const std::string plain_hex = hex();
    LinkResult o = link(m, {"-O"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "program code in 'text' area too small for worthwhile code compression\n" + summary_of(plain));
    EXPECT_EQ(hex(), plain_hex);
    // With -elim as well the elimination runs alone.
    LinkResult both = link(m, {"-O", "-elim"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.err.rfind("program code in 'text' area too small for worthwhile code compression\n"
                             "symbol f is unused\n20 bytes unused code deleted\n",
                             0),
              0u)
        << both.err;
    EXPECT_NE(hex(), plain_hex);
}

// A repeat search that saves nothing leaves the deletion of unused code
// standing: the link is the -elim link, and the messages say what happened.
TEST_F(Optimize, AbstractionThatSavesNothingKeepsTheDeletion) {
    struct Case {
        const char* what;
        int copies;  // of an 8-byte body in 300 bytes of filler
        const char* message;
    } cases[] = {
        {"no repeat", 0, "no worthwhile duplicate found\n"},
        {"a pair of 8 bytes saves -2", 2, "Sorry. No code saving from using the Trimwise\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m;
        m.text = {0x4130};  // f: ret, called by nothing
        m.symbols = {{"$sb$f", 0}, {"$se$f", 2}, {"f", 0}};
        for (int k = 0; k < c.copies; ++k) {
            std::vector<uint16_t> f = filler(40, 100 * k);
            m.text.insert(m.text.end(), f.begin(), f.end());
            m.text.insert(m.text.end(), kBody.begin(), kBody.begin() + 4);
            m.text.push_back(static_cast<uint16_t>(0x4304 + k));  // a different byte after each copy
        }
        std::vector<uint16_t> tail = filler(150, 300);
        m.text.insert(m.text.end(), tail.begin(), tail.end());
        LinkResult plain = link(m, {});
        const std::string plain_hex = hex();
        LinkResult elim = link(m, {"-elim"});
        const std::string elim_hex = hex();
        LinkResult r = link(m, {"-O", "-elim"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("symbol f is unused\n2 bytes unused code deleted\n") + c.message +
                             summary_of(elim));
        EXPECT_NE(hex(), plain_hex);
        EXPECT_EQ(hex(), elim_hex);
        EXPECT_FALSE(contains(map(), "  C000  f\n")) << map();
    }
}

TEST_F(Optimize, ACompressedLinkReportsAndListsItsProcedures) {
    Module m;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint16_t> f = filler(40, 100 * k);
        m.text.insert(m.text.end(), f.begin(), f.end());
        m.text.insert(m.text.end(), kBody.begin(), kBody.end());
    }
    m.text.push_back(0x4130);
    m.symbols = {{"second", 80 + 12}, {"third", 2 * (80 + 12) + 80}};
    const uint32_t size = static_cast<uint32_t>(2 * m.text.size());
    LinkResult r = link(m, {"-O"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three 12-byte copies save 3 x 8 - 14 = 10 bytes.
    EXPECT_EQ(r.err.rfind(strprintf("%u bytes before Code Compression, %u after. %u%% reduction.\n", size, size - 10,
                                    10 * 100 / size),
                          0),
              0u)
        << r.err;
    const std::string listing = map();
    // The text is 8 bytes shorter per copy; the procedure follows it.
    const uint32_t procs = 0xC000 + size - 3 * 8;
    EXPECT_TRUE(contains(listing, strprintf("       %04X  second\n", 0xC000 + 80 + 12 - 8))) << listing;
    EXPECT_TRUE(contains(listing, strprintf("       %04X  third\n", 0xC000 + 2 * (80 + 12) + 80 - 16))) << listing;
    EXPECT_TRUE(contains(listing, strprintf("       %04X  <created procedures>\n       %04X  __text_end", procs,
                                            procs + 14)))
        << listing;
}

// A dump file that cannot be written gives the run up: one more error,
// "Trimwise optimizer not run." and no listing.
TEST_F(Optimize, AnAbandonedRunFailsTheLink) {
    Module m;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint16_t> f = filler(40, 100 * k);
        m.text.insert(m.text.end(), f.begin(), f.end());
        m.text.insert(m.text.end(), kBody.begin(), kBody.end());
    }
    ASSERT_EQ(mkdir(dir.file("out.dis").c_str(), 0755), 0);
    LinkResult r = link(m, {"-O", "-D"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "can't write to " + dir.file("out.dis") + "\nTrimwise optimizer not run.\n")) << r.err;
    EXPECT_FALSE(dir.exists("out.mp"));
}

// Code that reaches above 64 KiB is not compressed, with or without -e:.
TEST_F(Optimize, TextAbove64KibIsLeftAlone) {
    Module m;
    m.text = filler(200);
    const std::vector<std::string> high = {"-R", "-o", dir.file("out"), "-btext:0xFF00.0x1FFFF"};
    std::vector<std::string> args = high;
    args.push_back(dir.write("main.o", m.object()));
    LinkResult plain = testing::run_link_in_process(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plain_hex = hex();
    args.push_back("-O");
    LinkResult r = testing::run_link_in_process(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Info: Code Compression not (yet) compatible with MSP430X > 64K flash devices.\n"
                     "  No Code Compression will be performed.\n" +
                         plain.err);
    EXPECT_EQ(hex(), plain_hex);
}

// Code or a symbol of 'text' outside the block from "__text_start" to
// "__text_end" would stay where it is while what it calls, jumps to or falls
// into moves: every mode refuses, and the link is the plain one.
TEST_F(Optimize, TextOutsideTheBlockIsRefused) {
    struct Case {
        const char* what;
        uint32_t text_start;
        std::vector<std::pair<std::string, uint32_t>> symbols;
        const char* reason;
    } cases[] = {
        {"the block starts inside an instruction", 0xF, {{"start", 0}},
         "the code of module 'm' at 0xc000 to 0xc12d in area 'text' reaches outside the code Trimwise would move "
         "(0xc00f to 0xc12d)"},
        {"the block starts after a function", 4, {{"start", 0}},
         "the code of module 'm' at 0xc000 to 0xc12d in area 'text' reaches outside the code Trimwise would move "
         "(0xc004 to 0xc12d)"},
        {"a symbol past the text", 0, {{"late", 0x1000}},
         "symbol 'late' of area 'text' at 0xd000 lies outside the code Trimwise would move (0xc000 to 0xc12d)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m;
        m.text = {0x4303, 0x4303};  // two nops, then filler and f: ret, which nothing calls
        std::vector<uint16_t> rest = filler(148);
        m.text.insert(m.text.end(), rest.begin(), rest.end());
        m.text.push_back(0x4130);
        m.symbols = c.symbols;
        for (const auto& marker : {std::pair<std::string, uint32_t>{"$sb$f", 300}, {"$se$f", 302}, {"f", 300}})
            m.symbols.push_back(marker);
        m.text_start = c.text_start;
        LinkResult plain = link(m, {});
        ASSERT_EQ(plain.status, 0) << plain.err;
        const std::string plain_hex = hex();
        for (const std::vector<std::string>& mode : {std::vector<std::string>{"-O"}, {"-elim"}, {"-O", "-elim"}}) {
            SCOPED_TRACE(mode.back());
            LinkResult r = link(m, mode);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.err, std::string("Info: Trimwise cannot be sure that the changed program would "
                                                    "run like the linked one:\n  ") +
                                            c.reason + "\n"))
                << r.err;
            EXPECT_EQ(hex(), plain_hex);
        }
    }
}

// -elim:<area> takes in an area placed before 'text'; what lies between the
// two would be decoded and moved as code, and an area after 'text' cannot
// be taken in.
TEST_F(Optimize, EliminationOfAFurtherArea) {
    std::string object = "XL\nH 4 areas 2 global symbols\nM m\nA boot size 4 flags 0\nA other size 2 flags 0\n";
    object += "A text size 100 flags 0\nS __text_start Def 0\nA func_lit size 0 flags 0\nS __func_lit_start Def 0\n";
    object += "T 00 00 30 41 30 41\nR 00 00 00 00\nT 00 00 AA 55\nR 00 00 01 00\n";
    std::vector<uint16_t> text = filler(128);
    object += Module::records(text, 2, 0);
    struct Case {
        const char* what;
        std::vector<std::string> placements;
        const char* error;
    } cases[] = {
        {"data between the area and 'text'",
         {"-bboot:0xB000.0xB0FF", "-bother:0xB800.0xB8FF"},
         "address 0xb800 between area 'boot' and 'text' holds data\n  for -elim:boot switch."},
        {"the area after 'text'",
         {"-bboot:0xE000.0xE0FF", "-bother:0xE800.0xE8FF"},
         "area 'boot' starting at 0xe000 must locate before 'text' area starting at 0xc000\n  for -elim:boot switch."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = c.placements;
        options.push_back("-elim:boot");
        std::vector<std::string> args = {"-R", "-o", dir.file("out")};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), kPlacement.begin(), kPlacement.end());
        args.push_back(dir.write("boot.o", object));
        LinkResult e = testing::run_link_in_process(args);
        EXPECT_EQ(e.status, 1);
        EXPECT_TRUE(contains(e.err, c.error)) << e.err;
    }
}


// An end symbol defined by hand names no area: the run stops on the
// consistency check, and its report names the module that holds the check.
TEST_F(Optimize, AnElimAreaKnownOnlyByItsEndSymbolStopsTheRun) {
    Module m;
    m.text = filler(64);
    m.symbols = {{"__nowhere_end", 0}};
    LinkResult r = link(m, {"-elim:nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "internal consistency check")) << r.err;
    EXPECT_TRUE(contains(r.err, "  ap != 0 at optimize(")) << r.err;
}


// Every word of the vector block, 0xFF80 to 0xFFFF, follows its handler, and
// with -D the dump files show the code before and after.
TEST_F(Optimize, VectorsOfTheWholeBlockAndTheDumpFiles) {
    Module m;
    m.text = {0x4130};  // unused
    m.symbols = {{"$sb$gone", 0}, {"$se$gone", 2}, {"gone", 0}};
    std::vector<uint16_t> rest = filler(150, 300);
    m.text.insert(m.text.end(), rest.begin(), rest.end());
    m.text.push_back(0x1300);  // 302: a handler's reti
    m.vectors = {{0xFF80, 0xC000 + 302}, {0xFF82, 0xC000 + 2}, {0xFFDE, 0xC000 + 302}, {0xFFFE, 0xC000 + 2}};
    LinkResult r = link(m, {"-elim", "-D"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string h = hex();
    // Every handler moved down by the 2 bytes of the deleted function.
    EXPECT_TRUE(contains(h, ":04FF80002CC100C0")) << h;
    EXPECT_TRUE(contains(h, ":02FFDE002CC1")) << h;
    EXPECT_TRUE(contains(h, ":02FFFE0000C0")) << h;
    for (const char* suffix : {".vec", ".dis", ".ds2", ".vc2"}) EXPECT_TRUE(dir.exists(std::string("out") + suffix)) << suffix;
    const std::string vec = read_file(dir.file("out.vec"));
    EXPECT_TRUE(contains(vec, "00000 C12E\t\t.word\tC12E\n")) << vec;
    EXPECT_TRUE(contains(read_file(dir.file("out.dis")), "00000 4130\t\tmov\t@SP+,PC")) << read_file(dir.file("out.dis"));
    EXPECT_TRUE(contains(read_file(dir.file("out.vc2")), "00000 C12C\t\t.word\tC12C\n"));
}


// With the area before 'text', its unused functions go as well; 'text' then
// starts where the area's code now ends, and the holes between stay holes.
// With -gc as with -elim.
TEST_F(Optimize, EliminationTakesInTheAreaBeforeText) {
    for (const char* deletion : {"-elim:boot", "-gc"}) {
        SCOPED_TRACE(deletion);
        std::string object = "XL\nH 3 areas 6 global symbols\nM m\nA boot size 4 flags 0\n";
        object += "S $sb$f Def 0\nS $se$f Def 2\nS f Def 0\nS g Def 2\n";
        object += "A text size 102 flags 0\nS __text_start Def 0\nA func_lit size 0 flags 0\nS __func_lit_start Def 0\n";
        object += "T 00 00 30 41 30 41\nR 00 00 00 00\n";  // f: ret (unused); g: ret
        std::vector<uint16_t> text = {0x12B0, 0xBFF2};      // call #g
        std::vector<uint16_t> rest = filler(127, 300);
        text.insert(text.end(), rest.begin(), rest.end());
        object += Module::records(text, 1, 0);
        std::vector<std::string> args = {"-R",     "-o",        dir.file("out"), "-bboot:0xBFF0.0xBFFF",
                                         deletion, "-elim:boot"};
        args.insert(args.end(), kPlacement.begin(), kPlacement.end());
        args.push_back(dir.write("boot.o", object));
        LinkResult r = testing::run_link_in_process(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.rfind("symbol f is unused\n2 bytes unused code deleted\n", 0), 0u) << r.err;
        const std::string h = hex();
        EXPECT_TRUE(contains(h, ":02BFF0003041")) << "g moved down to the area's start\n" << h;
        EXPECT_TRUE(contains(h, ":14BFFE00B012F0BF")) << "the call follows g; 'text' starts 2 bytes lower\n" << h;
        const std::string listing = map();
        EXPECT_TRUE(contains(listing, "       BFFE  __text_start\n")) << listing;
        EXPECT_TRUE(contains(listing, "       BFF0  g\n")) << listing;
    }
}

}  // namespace
}  // namespace lodex

namespace lodex {
namespace {

// A refusal that comes once the rewrite has begun (the calls of the created
// procedures are already written into the image) still leaves the image as
// the link made it: status 0, the Info message, the plain link's HEX.
TEST_F(Optimize, ARefusalAfterTheCallsWereWrittenLeavesThePlainImage) {
    Module m;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint16_t> f = filler(40, 100 * k);
        m.text.insert(m.text.end(), f.begin(), f.end());
        m.text.insert(m.text.end(), kBody.begin(), kBody.end());
    }
    m.text.push_back(0x3DFF);  // jmp +511 words, past the text: just within reach as linked
    LinkResult plain = link(m, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plain_hex = hex();
    LinkResult r = link(m, {"-O"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Info: Trimwise cannot be sure that the changed program would run like the linked one:\n"
                                "  the jump at 0xc114 to 0xc514 is out of reach once the code has moved\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Code Compression,")) << r.err;
    EXPECT_EQ(hex(), plain_hex);
}

}  // namespace
}  // namespace lodex
