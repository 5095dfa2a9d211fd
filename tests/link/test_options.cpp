/*
 * Feeds command lines to parse_options and compares what is left in a Link: option fields, input
 * list, placements, library paths, error count and the text on the two streams. The tests go
 * through parse(), which builds a fresh Link, puts a program name in front of the words and turns
 * a RunExit into a status. The Link stays readable after such an exit, so tests of bad options can
 * look at status and output together. Tables give each case a Link of its own, because options add
 * up within one.
 */
#include "link/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "link/link.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

// The streams stand before lk because members are initialized in declaration order and lk is
// constructed from both of them.
struct Parsed {
    std::ostringstream out, err;
    Link lk{out, err};
    int status = 0;  // of a RunExit, 0 when the pass finished
};

// The result travels by pointer, so the streams and the Link built on them keep their addresses
// when it is handed back.
std::unique_ptr<Parsed> parse(std::vector<std::string> words) {
    auto p = std::make_unique<Parsed>();
    // This first word is not taken as an input: the case without words expects an empty input
    // list.
    words.insert(words.begin(), "lodex");
    try {
        // p lives outside the try block, so after a RunExit it still holds what the pass had set
        // up to that point.
        parse_options(p->lk, words);
    } catch (const RunExit& e) {
        p->status = e.status;
    }
    return p;
}

std::vector<std::string> input_names(const Link& lk) {
    std::vector<std::string> names;
    for (const auto& f : lk.inputs) names.push_back(f.name);
    return names;
}

// Compared in full with the out stream, so a change to the wording, spacing or order of the
// printed table has to be repeated here.
const char* const kUsageText =
    "Usage: [options] file [file ...] [-l<f>]\n"
    "  @<file> Obtain options from file\n"
    "  -btext:<address range>\n"
    "  -bdata:<address range>\n"
    "  -b<name>:<address range>\n"
    "  -d       global symbol = expression\n"
    "  -f<format>: -fmots19 | -fintelhex | -fcoff | -fihx_coff | -felf | -fihx_elf\n"
    "  -L<dir>  library search path(s)\n"
    "  -l<f>    Search library archive lib<f>.a\n"
    "  -m       Generate map file as <file>.mp\n"
    "  -nv:<#>:<V>  Build Number and Version string, emitted to top of the map file\n"
    "  -roh:[<area>:]<address range>   Create a hole in the read only memory space\n"
    "  -rwh:[<area>:]<address range>   Create a hole in the read/write memory space\n"
    "  -o<file> Name output file\n"
    "  -O       Enable trimwise optimization\n"
    "  -R       do not link in startup or library file\n";

TEST(Options, EachOptionSetsItsField) {
    // The words of a case run through one pass, so pairs show how options combine: -D and -R count
    // their uses and reach 2 whatever text trails them, while a later -f or -g replaces the
    // earlier one. Numbers follow the C prefixes, which makes 010 equal to 8.
    struct Case {
        std::vector<std::string> words;
        std::function<void(const LinkOptions&)> check;
    } cases[] = {
        {{"-Dxyz", "-D"}, [](const LinkOptions& o) { EXPECT_EQ(o.dump_level, 2); }},
        {{"-Oanything"}, [](const LinkOptions& o) { EXPECT_EQ(o.compress, COMPRESS_CODE); }},
        {{"-R", "-Rx"}, [](const LinkOptions& o) { EXPECT_EQ(o.no_startup, 2); }},
        {{"-aafa"}, [](const LinkOptions& o) { EXPECT_TRUE(o.aafa); }},
        {{"-elim"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.compress, COMPRESS_ELIM);
             // Without a colon the area falls back to text, whereas "-elim:" with nothing behind
             // the colon sets an empty name.
             EXPECT_EQ(o.elim_area, "text");
         }},
        {{"-elim:"}, [](const LinkOptions& o) { EXPECT_EQ(o.elim_area, ""); }},
        {{"-elim:lit", "-O"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.elim_area, "lit");
             // The flags are joined bit by bit: -O adds its own to the one set by -elim and does
             // not replace it.
             EXPECT_EQ(o.compress, COMPRESS_CODE | COMPRESS_ELIM);
         }},
        {{"-e:0x20000"}, [](const LinkOptions& o) { EXPECT_EQ(o.rom_end, 0x20000u); }},
        {{"-e:010"}, [](const LinkOptions& o) { EXPECT_EQ(o.rom_end, 8u); }},
        {{"-fcoff", "-fmots19"}, [](const LinkOptions& o) { EXPECT_EQ(o.output_format, FORMAT_S19); }},
        {{"-f", "ihx_coff"}, [](const LinkOptions& o) { EXPECT_EQ(o.output_format, FORMAT_IHX | FORMAT_COFF); }},
        {{"-fintelhex"}, [](const LinkOptions& o) { EXPECT_EQ(o.output_format, FORMAT_IHX); }},
        {{"-fcoff", "-felf"}, [](const LinkOptions& o) { EXPECT_EQ(o.output_format, FORMAT_ELF); }},
        {{"-f", "ihx_elf"}, [](const LinkOptions& o) { EXPECT_EQ(o.output_format, FORMAT_IHX | FORMAT_ELF); }},
        {{"-g"}, [](const LinkOptions& o) { EXPECT_EQ(o.debug_level, 1); }},
        {{"-g3", "-g0"}, [](const LinkOptions& o) { EXPECT_EQ(o.debug_level, 0); }},
        {{"-F0x00"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.fill_byte, 0);
             // A fill byte of 0 is a real request, so the flag has to be set even when the value
             // is zero.
             EXPECT_TRUE(o.fill_image);
         }},
        {{"-F", "7"}, [](const LinkOptions& o) { EXPECT_EQ(o.fill_byte, 7); }},
        {{"-nb:42"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.build_number, 42);
             // An unset version differs from an empty one: -nb leaves it unset, while "-nv:8:"
             // sets it to the empty string.
             EXPECT_FALSE(o.build_version);
         }},
        {{"-nv:7:2.1:rc3"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.build_number, 7);
             // Only the colon after the number separates; later colons belong to the version, so
             // 7:2.1:rc3 splits into 7 and 2.1:rc3.
             EXPECT_EQ(o.build_version, "2.1:rc3");
         }},
        {{"-nv:8:"}, [](const LinkOptions& o) { EXPECT_EQ(o.build_version, ""); }},
        {{"-u", "start.o", "-ufirst.o"}, [](const LinkOptions& o) { EXPECT_EQ(o.startup_module, "first.o"); }},
        {{"-d", "x=1", "-dy:2"}, [](const LinkOptions& o) {
             // Joined and separate spellings both append, in command line order, and the text is
             // stored with its = or : unchanged.
             EXPECT_EQ(o.global_definitions, (std::vector<std::string>{"x=1", "y:2"}));
         }},
        {{"-m"}, [](const LinkOptions& o) { EXPECT_EQ(o.output_format, FORMAT_IHX); }},
    };
    for (auto& c : cases) {
        auto p = parse(c.words);
        EXPECT_EQ(p->status, 0) << c.words.front();
        c.check(p->lk.options);
    }
}

// An -o wins wherever it stands, and the last one wins over earlier ones. Without it the first
// input's name is cut at its first dot, even one in a directory part: dir.d/prog gives dir. A
// library counts as an input too, so -lfoo becomes libfoo.a and the base libfoo.
TEST(Options, BaseNameComesFromMinusOOrTheFirstInput) {
    struct Case {
        std::vector<std::string> words;
        std::string base;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"-lfoo", "main.o"}, "libfoo", {"libfoo.a", "main.o"}},
        {{"main.o", "-o", "out"}, "out", {"main.o"}},
        {{"-o", "out", "main.o"}, "out", {"main.o"}},
        {{"-oout.x", "a.o", "-obin"}, "bin", {"a.o"}},
        {{"dir.d/prog", "b.o"}, "dir", {"dir.d/prog", "b.o"}},
        {{"noext", "b.o"}, "noext", {"noext", "b.o"}},
        {{}, "", {}},
    };
    for (auto& c : cases) {
        auto p = parse(c.words);
        EXPECT_EQ(p->status, 0);
        EXPECT_EQ(p->lk.options.base_name, c.base);
        EXPECT_EQ(input_names(p->lk), c.inputs);
    }
}

TEST(Options, MalformedOptionsPrintTheUsageTableAndEndWithOne) {
    // These cover options whose word is missing, numbers that do not parse, and keywords that are
    // cut short or run on: -aafa is valid, -aaf and -aafax are not.
    const std::vector<std::vector<std::string>> cases = {
        {"-"},     {"-z"},    {"-aaf"},  {"-aafax"}, {"-elimfoo"}, {"-e"},    {"-e:"},
        {"-e:zz"}, {"-gx"},   {"-nx"},   {"-nb:"},   {"-rxx"},     {"-roh"},  {"-Fnope"},
        {"-o"},    {"-L"},    {"-d"},    {"-f"},     {"-u"},       {"-F"},    {"a.o", "-o"},
        {"-nv:"},  {"-nv:7"}, {"-nvx:1:v"}, {"-nv:x:1.0"},
    };
    for (const auto& words : cases) {
        auto p = parse(words);
        EXPECT_EQ(p->status, 1) << words.back();
        // Equality, not a search, so the table must be printed exactly once with nothing else on
        // this stream.
        EXPECT_EQ(p->out.str(), kUsageText) << words.back();
    }
}

TEST(Options, AnOptionMissingItsWordSaysSo) {
    auto p = parse({"a.o", "-o"});
    EXPECT_EQ(p->err.str(), "option -o needs an argument\n");
}

TEST(Options, UnknownOutputFormatIsReportedBeforeTheUsage) {
    auto p = parse({"-fbogus"});
    EXPECT_EQ(p->status, 1);
    // The message goes to err and the table to out; comparing both whole shows that neither text
    // leaks into the other stream.
    EXPECT_EQ(p->err.str(), "!ERROR {linker} unknown output format: bogus\n");
    EXPECT_EQ(p->out.str(), kUsageText);
}

TEST(Options, HoleOptionsPassTheAreaNameOrAnEmptyAreaPart) {
    auto p = parse({"-roh:info:0x1000.0x10FF", "-rwh:0x300.0x3FF", "-roh:_x:0x2000.0x20FF"});
    ASSERT_EQ(p->status, 0) << p->err.str();
    const Placements& pl = p->lk.placements;
    ASSERT_EQ(pl.rom_holes.size(), 2u);
    EXPECT_EQ(pl.rom_holes[0].name, "info");
    EXPECT_EQ(pl.rom_holes[1].name, "_x");
    ASSERT_EQ(pl.ram_holes.size(), 1u);
    // With no area name before the range, the hole is filed under a placeholder name.
    EXPECT_EQ(pl.ram_holes[0].name, FAKE_HOLE_NAME);
    ASSERT_EQ(pl.ram_holes[0].ranges.size(), 1u);
    EXPECT_EQ(pl.ram_holes[0].ranges[0].lo, 0x300u);
    EXPECT_EQ(pl.ram_holes[0].ranges[0].hi, 0x3FFu);
    // A named hole also places its area like -b.
    ASSERT_FALSE(pl.areas.empty());
    EXPECT_EQ(pl.areas[0].name, "info");
}

TEST(Options, TheEleventhLibraryPathIsRefused) {
    std::vector<std::string> words;
    // The names run from dir0 to dir10, which makes dir10 the one too many.
    for (int i = 0; i < 11; ++i) words.push_back("-Ldir" + std::to_string(i));
    auto p = parse(words);
    // Going over the limit counts as an error but does not end the pass, and the ten paths before
    // it are kept.
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->err.str(), "!ERROR {linker} No more than 10 -L<path> allowed\n");
    EXPECT_EQ(p->lk.diag.error_count, 1);
    EXPECT_EQ(p->lk.libraries.library_paths.size(), 10u);
}

}  // namespace
}  // namespace lodex
