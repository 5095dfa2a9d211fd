/*
 * Runs the option parser on lists of words and compares what it leaves behind: the option fields,
 * the input files, the placements and the text on the two output streams. Each list gets a new
 * link through parse(), which adds the program name and turns the exception of an early exit into
 * a status the tests can read. Tables hold the rows that share a check, so a further case is often
 * just one more row. The usage table is compared character by character, so a change to it has to
 * be repeated here.
 */
#include "link/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "link/link.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

// The streams come before lk because it writes to them for as long as it lives. parse() hands the
// struct out by pointer, so it stays at one address and lk's references to the streams remain
// valid.
struct Parsed {
    std::ostringstream out, err;
    Link lk{out, err};
    int status = 0;  // of a RunExit, 0 when the pass finished
};

// The words are taken by value because the program name is inserted in front of them. Status 0
// stands both for a finished pass and for an exit with status 0, as after --help. An exception of
// another type is not caught here and fails the test.
std::unique_ptr<Parsed> parse(std::vector<std::string> words) {
    auto p = std::make_unique<Parsed>();
    words.insert(words.begin(), "lodex");
    try {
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
    "  -R       do not link in startup or library file\n"
    "  -D       Diagnostic output and the <file>.mp2 map (more with each -D)\n"
    "  -e:<n>   ROM end: one past the last ROM address\n"
    "  -elim    Delete unused functions of area text\n"
    "  -elim:<area>  Delete unused functions of <area>\n"
    "  -gc      Delete every function the program cannot reach\n"
    "  -O2      -O, with shared tails and tail calls\n"
    "  -F<n>    Fill byte of unused memory; the HEX file covers the whole image\n"
    "  -g[<n>]  Debug level; above 0 writes <file>.dbg\n"
    "  -nb:<#>  Build Number, emitted to top of the map file\n"
    "  -u<file> Startup module instead of crt430.o\n"
    "  -T<file> Read symbols and the memory map from a linker script\n"
    "  -mmcu=<device>  Read the device's memory.x and periph.x (-L paths, then /usr/msp430/lib/ldscripts)\n"
    "  --help   Print this table\n"
    "  --version  Print the version\n";

// The rows also show how repeats combine: -D and -R count, -T and -d collect in order, while -f,
// -g and -u keep the last value. Some options tolerate extra letters, so -Dxyz counts as -D.
// Numbers follow the C prefixes, which makes -e:010 octal, or 8.
TEST(Options, EachOptionSetsItsField) {
    struct Case {
        std::vector<std::string> words;
        std::function<void(const LinkOptions&)> check;
    } cases[] = {
        {{"-Dxyz", "-D"}, [](const LinkOptions& o) { EXPECT_EQ(o.dump_level, 2); }},
        {{"-Oanything"}, [](const LinkOptions& o) { EXPECT_EQ(o.compress, COMPRESS_CODE); }},
        {{"-R", "-Rx"}, [](const LinkOptions& o) { EXPECT_EQ(o.no_startup, 2); }},
        {{"-aafa"}, [](const LinkOptions& o) { EXPECT_TRUE(o.aafa); }},
        {{"-Ta.ld", "-T", "b.ld"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.scripts, (std::vector<std::string>{"a.ld", "b.ld"}));
         }},
        {{"-mmcu=msp430g2553", "-m", "-mx"}, [](const LinkOptions& o) { EXPECT_EQ(o.device, "msp430g2553"); }},
        {{"-elim"}, [](const LinkOptions& o) {
             // Plain -elim falls back to the area text, whereas "-elim:" with nothing after the
             // colon stores an empty name; the two must stay distinct.
             EXPECT_EQ(o.compress, COMPRESS_ELIM);
             EXPECT_EQ(o.elim_area, "text");
         }},
        {{"-elim:"}, [](const LinkOptions& o) { EXPECT_EQ(o.elim_area, ""); }},
        {{"-elim:lit", "-O"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.elim_area, "lit");
             // The compression modes are bits that add up, so -O after -elim:lit keeps the earlier
             // one.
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
             // Zero is a valid fill byte, so the value alone cannot tell that -F was given;
             // fill_image records it.
             EXPECT_TRUE(o.fill_image);
         }},
        {{"-F", "7"}, [](const LinkOptions& o) { EXPECT_EQ(o.fill_byte, 7); }},
        {{"-nb:42"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.build_number, 42);
             // An unset version differs from the empty one that "-nv:8:" stores, so build_version
             // has to stay optional.
             EXPECT_FALSE(o.build_version);
         }},
        {{"-nv:7:2.1:rc3"}, [](const LinkOptions& o) {
             EXPECT_EQ(o.build_number, 7);
             // The split is at the first colon after the number; later colons belong to the
             // version.
             EXPECT_EQ(o.build_version, "2.1:rc3");
         }},
        {{"-nv:8:"}, [](const LinkOptions& o) { EXPECT_EQ(o.build_version, ""); }},
        {{"-u", "start.o", "-ufirst.o"}, [](const LinkOptions& o) { EXPECT_EQ(o.startup_module, "first.o"); }},
        {{"-d", "x=1", "-dy:2"}, [](const LinkOptions& o) {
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

// Without -o the base is the first input cut at its dot, even a dot in a directory: dir.d/prog
// gives dir. With -o, wherever it stands, the last one wins and loses at most one known extension:
// prog.hex.hex gives prog.hex. A bare .hex stays, since cutting it would leave no name.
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
        // An extension lodex writes is not part of the base; any other is.
        {{"-o", "prog.hex", "a.o"}, "prog", {"a.o"}},
        {{"-odir/prog.s19"}, "dir/prog", {}},
        {{"-o", "prog.cof"}, "prog", {}},
        {{"-o", "prog.elf"}, "prog", {}},
        {{"-o", "prog.mp"}, "prog", {}},
        {{"-o", "prog.hex.hex"}, "prog.hex", {}},
        {{"-o", "prog.bin"}, "prog.bin", {}},
        {{"-o", ".hex"}, ".hex", {}},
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

// Messages go to err and the usage table to out. When the argument is a word of its own, as in "-F
// nope", both words are quoted. Numbers that are too wide must be refused rather than cut: the low
// 32 bits of 0x100010000 are 0x10000, which would pass for a ROM end.
TEST(Options, UnusableWordsAreNamedBeforeTheUsageTableAndEndWithOne) {
    const std::string unknown = "!ERROR {linker} unknown option: ";
    const std::string malformed = "!ERROR {linker} malformed option: ";
    const struct {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"-"}, unknown + "-\n"},
        {{"-z"}, unknown + "-z\n"},
        {{"--helpme"}, unknown + "--helpme\n"},
        {{"-aaf"}, unknown + "-aaf\n"},
        {{"-aafax"}, unknown + "-aafax\n"},
        {{"-elimfoo"}, malformed + "-elimfoo\n"},
        {{"-e"}, unknown + "-e\n"},
        {{"-e:"}, malformed + "-e:\n"},
        {{"-e:zz"}, malformed + "-e:zz\n"},
        {{"-gx"}, malformed + "-gx\n"},
        {{"-nx"}, unknown + "-nx\n"},
        {{"-nb:"}, malformed + "-nb:\n"},
        {{"-rxx"}, unknown + "-rxx\n"},
        {{"-roh"}, unknown + "-roh\n"},
        {{"-Fnope"}, malformed + "-Fnope\n"},
        {{"-F", "nope"}, malformed + "-F nope\n"},
        {{"-nv:"}, malformed + "-nv:\n"},
        {{"-nv:7"}, malformed + "-nv:7\n"},
        {{"-nvx:1:v"}, unknown + "-nvx:1:v\n"},
        {{"-nv:x:1.0"}, malformed + "-nv:x:1.0\n"},
        // Numbers wider than 32 bits: the number and the word.
        {{"-e:0x100010000"}, "!ERROR {linker} number 0x100010000 in '-e:0x100010000' does not fit in 32 bits\n"},
        {{"-F0x1FFFFFFFFFFFFFFFFFF"},
         "!ERROR {linker} number 0x1FFFFFFFFFFFFFFFFFF in '-F0x1FFFFFFFFFFFFFFFFFF' does not fit in 32 bits\n"},
        {{"-btext:0x100000000.0x100000010"},
         "!ERROR {linker} number 0x100000000 in 'text:0x100000000.0x100000010' does not fit in 32 bits\n"},
        // A missing argument has its own line.
        {{"-o"}, "option -o needs an argument\n"},
        {{"-L"}, "option -L needs an argument\n"},
        {{"-d"}, "option -d needs an argument\n"},
        {{"-f"}, "option -f needs an argument\n"},
        {{"-u"}, "option -u needs an argument\n"},
        {{"-F"}, "option -F needs an argument\n"},
        {{"a.o", "-o"}, "option -o needs an argument\n"},
        {{"-T"}, "option -T needs an argument\n"},
        {{"-mmcu="}, malformed + "-mmcu=\n"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.words);
        EXPECT_EQ(p->status, 1) << c.words.back();
        // The comparison is for equality, so nothing may follow the first complaint. In the -btext
        // row both numbers are too wide, yet the first alone is named.
        EXPECT_EQ(p->err.str(), c.err) << c.words.back();
        EXPECT_EQ(p->out.str(), kUsageText) << c.words.back();
    }
}

TEST(Options, HelpAndVersionGoToStandardOutputWithStatusZero) {
    // --help ends the pass at once: the bad -z behind it is not reached, which the empty err
    // shows, and the file before it does no harm.
    auto help = parse({"a.o", "--help", "-z"});
    EXPECT_EQ(help->status, 0);
    EXPECT_EQ(help->out.str(), kUsageText);
    EXPECT_EQ(help->err.str(), "");
    auto version = parse({"--version"});
    EXPECT_EQ(version->status, 0);
    EXPECT_TRUE(version->out.str().starts_with("lodex ")) << version->out.str();
    EXPECT_EQ(version->out.str().back(), '\n');
    EXPECT_EQ(version->err.str(), "");
}

TEST(Options, AnOptionMissingItsWordSaysSo) {
    auto p = parse({"a.o", "-o"});
    EXPECT_EQ(p->err.str(), "option -o needs an argument\n");
}

TEST(Options, UnknownOutputFormatIsReportedBeforeTheUsage) {
    auto p = parse({"-fbogus"});
    EXPECT_EQ(p->status, 1);
    EXPECT_EQ(p->err.str(), "!ERROR {linker} unknown output format: bogus\n");
    EXPECT_EQ(p->out.str(), kUsageText);
}

// A leading letter or underscore starts an area name and a digit starts an address, so
// -rwh:0x300.0x3FF is an unnamed hole and gets the placeholder name. ROM and RAM holes go to
// separate lists.
TEST(Options, HoleOptionsPassTheAreaNameOrAnEmptyAreaPart) {
    auto p = parse({"-roh:info:0x1000.0x10FF", "-rwh:0x300.0x3FF", "-roh:_x:0x2000.0x20FF"});
    ASSERT_EQ(p->status, 0) << p->err.str();
    const Placements& pl = p->lk.placements;
    ASSERT_EQ(pl.rom_holes.size(), 2u);
    EXPECT_EQ(pl.rom_holes[0].name, "info");
    EXPECT_EQ(pl.rom_holes[1].name, "_x");
    ASSERT_EQ(pl.ram_holes.size(), 1u);
    EXPECT_EQ(pl.ram_holes[0].name, FAKE_HOLE_NAME);
    ASSERT_EQ(pl.ram_holes[0].ranges.size(), 1u);
    EXPECT_EQ(pl.ram_holes[0].ranges[0].lo, 0x300u);
    EXPECT_EQ(pl.ram_holes[0].ranges[0].hi, 0x3FFu);
    // A named hole also places its area like -b.
    ASSERT_FALSE(pl.areas.empty());
    EXPECT_EQ(pl.areas[0].name, "info");
}

// The eleventh path is reported and counted but does not stop the pass: the status stays 0, the
// first ten paths remain, and the failure shows in error_count.
TEST(Options, TheEleventhLibraryPathIsRefused) {
    std::vector<std::string> words;
    for (int i = 0; i < 11; ++i) words.push_back("-Ldir" + std::to_string(i));
    auto p = parse(words);
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->err.str(), "!ERROR {linker} No more than 10 -L<path> allowed\n");
    EXPECT_EQ(p->lk.diag.error_count, 1);
    EXPECT_EQ(p->lk.libraries.library_paths.size(), 10u);
}

}  // namespace
}  // namespace lodex
