// The map listing: whole listings against golden files, and the parts of
// the format that a listing of one link does not show.
#include "link/mapfile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "link/link.h"
#include "link/driver.h"
#include "support/archive_text.h"
#include "support/golden.h"
#include "support/link_fixture.h"
#include "support/object_text.h"
#include "support/working_directory.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::dispatch_first_pass;
using testing::lay_out_areas;
using testing::LinkResult;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;
using testing::WorkingDirectory;
using testing::archive;

using testing::contains;

using testing::expect_golden;
using testing::golden_path;

// A program of several files: code in two modules and a library module,
// marker symbols, data and bss in RAM, an absolute vector, an area placed
// by a named hole, a file of four modules whose names overrun 80 columns, a
// file without modules, and a library of which one module is needed.
class MapLinks : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir_ exists by the time cwd_ takes its path; keep
    // dir_ declared first. The tests then name their files relative to this directory, as in
    // "main.o" and "prog.mp".
    MapLinks() : cwd_(dir_.path()) {
        // The listing carries a date line, so the golden files can match only with a fixed time.
        // This value prints as Tue Nov 14 22:13:20 2023.
        env_.source_date_epoch = "1700000000";
        env_.tmpdir = dir_.path();
        // Sizes, flags and offsets are hexadecimal after the XL line: text takes 0x1000 bytes, and
        // flags C on vectors joins 8, absolute, with 4, overlay. The reference to strlen is what
        // later pulls a module out of the library.
        dir_.write("main.o",
                   "XL\n"
                   "H 5 areas 7 global symbols\n"
                   "M main\n"
                   "A text size 1000 flags 0\n"
                   "S main Def0000\n"
                   "S $sb$main Def0000\n"
                   "S $cb$main Def0000\n"
                   "S $ce$main Def0FFE\n"
                   "S strlen Ref0000\n"
                   "A idata size 6 flags 0\n"
                   "A data size 6 flags 20\n"
                   "S counter Def0004\n"
                   "A bss size 10 flags 20\n"
                   "A vectors size 2 flags C\n"
                   "S __reset_vector DefFFFE\n"
                   "T 00 00 31 40 00 0A\n"
                   "R 00 00 00 00\n");
        dir_.write("calc.o",
                   "XL\n"
                   "H 2 areas 3 global symbols\n"
                   "M calc\n"
                   "A text size 234 flags 0\n"
                   "S calc_sum Def0010\n"
                   "S calc_init Def0000\n"
                   "A info size 4 flags 0\n"
                   "S calibration Def0002\n");
        std::string drivers;
        for (const char* name : {"uart_driver_for_the_first_port", "uart_driver_for_the_second_port",
                                 "a_timer_module_with_a_long_name", "the_last_one"})
            drivers += strprintf("XL\nH 0 areas 0 global symbols\nM %s\n", name);
        dir_.write("drivers.o", drivers);
        dir_.write("empty.o", "; nothing but a comment\n");
        dir_.write("libc430.a", archive({"XL\nH 1 areas 1 global symbols\nM strlen\nA text size 10 flags 0\n"
                                         "S strlen Def0000\n",
                                         "XL\nH 1 areas 1 global symbols\nM strcpy\nA text size 20 flags 0\n"
                                         "S strcpy Def0000\n"}));
    }

    // Links in process with one fixed command line. The extra words go at the end, after the
    // inputs, so for an option given twice the test's own value is the later one: -nv:43 replaces
    // the number of -nb:42.
    LinkResult link(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"-R", "-nb:42", "-oprog", "-btext:0x4000.0xffdf", "-bdata:0x200.0x9ff",
                                      "-roh:info:0x1000.0x10ff", "-roh:0xff00.0xff0f", "-rwh:0.0x1ff",
                                      "-dSTACK=0x0a00", "-d", "zero=0", "main.o", "calc.o", "drivers.o",
                                      "empty.o", "libc430.a"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_link_in_process(args, env_);
    }

    TempDir dir_;
    WorkingDirectory cwd_;
    LinkEnvironment env_;
};

TEST_F(MapLinks, AWholeListing) {
    LinkResult r = link();
    ASSERT_EQ(r.status, 0) << r.err;
    expect_golden(read_file("prog.mp"), "program.mp");
}

TEST_F(MapLinks, TheBuildVersionHasALineUnderTheBuildNumber) {
    LinkResult r = link({"-nv:43:2.1 beta"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = read_file("prog.mp");
    // Cutting at "Date:" compares the whole header above the date, so a missing, extra or
    // reordered line fails. The text after the second colon of the option, blank included, is the
    // version.
    EXPECT_EQ(listing.substr(0, listing.find("Date:")), "Project:      prog\nBuild Number: 43\nBuild Version: 2.1 beta\n");
}

TEST_F(MapLinks, DumpLevelOneShowsTheMarkerSymbols) {
    LinkResult r = link({"-D"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_golden(read_file("prog.mp"), "program-dump1.mp");
}

// One finished link is listed twice. Between the two listings the test changes nothing but the
// suffix, and the mp3 listing keeps the line of the hole while it drops the -b line.
TEST_F(MapLinks, AListingWrittenBeforeCompressionLeavesTheAreaOptionsToIt) {
    std::ostringstream out, err;
    Link lk(out, err, env_);
    link_main(lk, {"lodex", "-R", "-oprog", "-btext:0x4000.0xffdf", "-bnosuch:0x100.0x1ff", "-roh:0xff00.0xff0f",
                   "main.o", "calc.o", "libc430.a"});
    std::string final_listing = read_file("prog.mp");
    // -bnosuch names no area of the program and gets no line here. The blank line that ends the
    // expected text shows that the section stops after -roh, since a search alone would accept
    // further lines.
    EXPECT_TRUE(contains(final_listing, "\nArea Definitions\n\n-btext:0x4000.0xffdf\n-roh:0xff00.0xff0f\n\n"))
        << final_listing;
    write_map_listing(lk, "mp3");
    close_output_file(lk, lk.outputs.map);
    commit_output_files(lk);
    EXPECT_TRUE(contains(read_file("prog.mp3"), "\nArea Definitions\n\n-roh:0xff00.0xff0f\n\n"));
}

// Listings of hand-made link states, written to a file and read back.
class MapParts : public ::testing::Test {
protected:
    MapParts() { lk_.options.base_name = dir_.file("m"); }

    // Writes, closes, commits and reads back, in that order. It may be called again after a change
    // to lk_, as the symbol test does for two dump levels; the later call replaces the file.
    std::string listing() {
        write_map_listing(lk_, "mp");
        close_output_file(lk_, lk_.outputs.map);
        commit_output_files(lk_);
        return read_file(dir_.file("m.mp"));
    }
    // The text between the header and "Files Linked": the area blocks.
    std::string areas() {
        std::string text = listing();
        // 21 is the length of the searched text: 19 characters up to the end of "7.12B", plus two
        // line ends. When the version string changes, adjust both together.
        size_t begin = text.find("Version:      7.12B\n\n") + 21;
        return text.substr(begin, text.find("\nFiles Linked") - begin);
    }
    void read(const std::string& text) { dispatch_first_pass(lk_, text); }

    TempDir dir_;
    std::ostringstream out_, err_;
    Link lk_{out_, err_, LinkEnvironment{std::nullopt, "0", std::nullopt}};
};

const char* const kRelocatableHead =
    "\nArea                               Addr   Size   Decimal Bytes (Attributes)\n"
    "--------------------------------   ----   ----   ------- ----- ------------\n";
const char* const kAbsoluteHead =
    "\nArea                               Start  End    Decimal Bytes (Attributes)\n"
    "--------------------------------   ----   ----   ------- ----- ------------\n";

TEST_F(MapParts, AreaLinesNameAlignSizeAndAttributes) {
    struct Case {
        const char* records;   // A records of one module
        const char* placement; // -b text, or ""
        std::string expected;  // the area blocks
    };
    // The page cases turn on 0x100: 0x310 is not a multiple of it, hence the boundary error, and
    // sizes 0x120 and 0x101 exceed it, hence the length error, while exactly 0x100 passes. Names
    // are right-aligned in 32 columns and longer ones are printed whole. Flags add up, so 24 is 20
    // for ram and 4 for ovr.
    const Case cases[] = {
        {"A text size 1234 flags 0", "text:0x4000.0xffdf",
         std::string(kRelocatableHead) + "                            text   4000   1234 =   4660. bytes (rel,con,rom)\n"},
        {"A pg size 120 flags 10", "pg:0x310.0xfff",
         std::string(kRelocatableHead) +
             "                              pg   0310   0120 =    288. bytes (rel,con,pag,rom)   Boundary / Length Error\n"},
        {"A pg size 10 flags 10", "pg:0x310.0xfff",
         std::string(kRelocatableHead) +
             "                              pg   0310   0010 =     16. bytes (rel,con,pag,rom)   Boundary Error\n"},
        {"A pg size 101 flags 10", "pg:0x300.0xfff",
         std::string(kRelocatableHead) +
             "                              pg   0300   0101 =    257. bytes (rel,con,pag,rom)   Length Error\n"},
        {"A pg size 100 flags 10", "pg:0x300.0xfff",
         std::string(kRelocatableHead) + "                              pg   0300   0100 =    256. bytes (rel,con,pag,rom)\n"},
        {"A shared size 8 flags 24", "shared:0x200.0x2ff",
         std::string(kRelocatableHead) + "                          shared   0200   0008 =      8. bytes (rel,ovr,ram)\n"},
        {"A an_area_name_longer_than_the_thirty_two_columns size 2 flags 0", "",
         std::string(kRelocatableHead) +
             "an_area_name_longer_than_the_thirty_two_columns   0000   0002 =      2. bytes (rel,con,rom)\n"},
        // Empty areas are left out, except an absolute one with a section.
        {"A nothing size 0 flags 0", "", ""},
        {"A port size 0 flags 8", "",
         std::string(kAbsoluteHead) + "                            port   0000   0000 =      0. bytes (abs,con,rom)\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err, LinkEnvironment{std::nullopt, "0", std::nullopt});
        lk.options.base_name = dir_.file("m");
        dispatch_first_pass(lk, std::string("XL\nH 1 areas 0 global symbols\nM one\n") + c.records + "\n");
        if (*c.placement) parse_placement(lk, c.placement, PLACE_AREA);
        lay_out_areas(lk);
        write_map_listing(lk, "mp");
        close_output_file(lk, lk.outputs.map);
        commit_output_files(lk);
        std::string text = read_file(dir_.file("m.mp"));
        size_t begin = text.find("7.12B\n\n") + 7;
        std::string blocks = text.substr(begin, text.find("\nFiles Linked") - begin);
        // The end symbol of a relocatable area is listed after its line.
        size_t symbols = blocks.find("\n\n       Addr");
        if (symbols != std::string::npos) blocks = blocks.substr(0, symbols) + "\n";
        EXPECT_EQ(blocks, c.expected) << c.records;
    }
}

TEST_F(MapParts, SymbolsAreSortedByAddressMarkersHiddenAtDumpLevelZero) {
    read("XL\nH 1 areas 6 global symbols\nM one\nA text size 40 flags 0\n"
         "S late Def0030\nS early Def0002\nS $lb$loop Def0010\nS $le$loop Def0012\nS $cb$f Def0002\nS far Def0020\n");
    // The range is split at 0x10000, which leaves 16 addresses in the first part, too few for 0x40
    // bytes. So early lands at 0x10000 + 2 = 0x10002 and the end symbol at 0x10040, though the
    // area line still shows FFF0.
    parse_placement(lk_, "text:0xfff0.0x1ffff", PLACE_AREA);
    lay_out_areas(lk_);
    symbol_lookup(lk_, "far", false)->flags |= SYM_ELIMINATED;
    const std::string head = std::string(kRelocatableHead) +
                             "                            text   FFF0   0040 =     64. bytes (rel,con,rom)\n\n"
                             "       Addr  Global Symbol\n      -----  --------------------------------";
    // The section does not fit below 64 KiB and goes to the second range:
    // addresses of five digits keep their width.
    EXPECT_EQ(areas(), head + "\n       10002  early\n       10030  late\n       10040  __text_end\n");
    lk_.options.dump_level = 1;
    std::string shown = areas();
    // early and $cb$f share an address and appear in the order of their records; sorting by name
    // would put $cb$f first, as '$' precedes 'e'.
    EXPECT_TRUE(contains(shown, "\n       10002  early\n       10002  $cb$f\n       10010  $lb$loop\n"
                                "       10012  $le$loop\n       10020  far\n       10030  late\n"))
        << shown;
}

TEST_F(MapParts, CreatedProceduresComeBeforeTheEndOfCompressedText) {
    read("XL\nH 1 areas 1 global symbols\nM one\nA text size 40 flags 0\nS f Def0000\n");
    parse_placement(lk_, "text:0x4000.0xffdf", PLACE_AREA);
    lay_out_areas(lk_);
    // No compression runs here; the two fields are set by hand to stand for its result. 0x4030
    // lies between f at 0x4000 and the end symbol at 0x4000 + 0x40, so the extra line has to be
    // inserted in address order.
    lk_.compressor.compressed = true;
    lk_.compressor.procs_address = 0x4030;
    EXPECT_TRUE(contains(areas(), "\n       4000  f\n       4030  <created procedures>\n       4040  __text_end\n"));
}

TEST_F(MapParts, FilesListTheirModulesInLinesBrokenAtEightyColumns) {
    // Adds an input file with its modules straight to the link state. module.file keeps the
    // address of an element of inputs while later files are added, so that container must not move
    // its elements.
    auto add_file = [&](const std::string& name, InputKind kind, std::vector<std::string> modules) {
        InputFile& file = lk_.inputs.emplace_back(InputFile{name, kind});
        for (const std::string& m : modules) {
            Module& module = lk_.modules.emplace_back();
            module.file = &file;
            module.name = m;
        }
    };
    // A line of 40 characters stays open; 45 more make 85 and close it, so "next" starts a new
    // bracket. After m80 the closed line is followed by the file's own line break, which leaves
    // the blank line before "<library>".
    std::string m40(40, 'a'), m45(45, 'b'), m80(80, 'c');
    add_file("wrap.o", INPUT_NAMED, {m40, m45, "next"});  // 85 characters after the second
    add_file("none.o", INPUT_NAMED, {});
    add_file("exact.o", INPUT_NAMED, {m80});  // reaching 80 closes the line at once
    add_file("/tmp/lodex-lib-Ab12Cd", INPUT_EXTRACT, {"x", "y"});
    std::string text = listing();
    size_t begin = text.find("\nFiles Linked");
    EXPECT_EQ(text.substr(begin, text.find("\nArea Definitions") - begin),
              "\nFiles Linked      [ module(s) ]\n\n"
              "wrap.o\t[ " + m40 + ", " + m45 + " ]\n[ next ]\n"
              "none.o\t\n"
              "exact.o\t[ " + m80 + " ]\n\n"
              "<library>\t[ x, y ]\n");
}

TEST_F(MapParts, DefinitionsPlacementsAndUndefinedSymbolsCloseTheListing) {
    // Three spellings: an expression is evaluated, so 0x20 + 1 gives 0x21; a colon works like '=';
    // and a name without a value is listed as 0x0.
    lk_.options.global_definitions = {"top = 0x20 + 1", "zero:0", "absent"};
    read("XL\nH 1 areas 2 global symbols\nM main\nA text size 2 flags 0\nS f Def0000\nS missing Ref0000\n");
    parse_placement(lk_, "text:0.0xffff", PLACE_AREA);
    parse_placement(lk_, "info:0x1000.0x10ff", PLACE_ROM_HOLE);
    // The range without an end is closed at parse time with the maximum address then in force,
    // 0x1ffff. The text range above, ending at 0xffff, has not lowered it at that point, hence
    // "0x300.0x1ffff" in the listing.
    parse_placement(lk_, ":0x200.0x2ff:0x300", PLACE_RAM_HOLE);
    lay_out_areas(lk_);
    // The count is taken after layout, so the difference of one at the end is the error raised
    // while the listing is written.
    int errors = lk_.diag.error_count;
    std::string text = listing();
    size_t begin = text.find("\nUser Global Definitions");
    ASSERT_NE(begin, std::string::npos) << text;
    EXPECT_EQ(text.substr(begin),
              "\nUser Global Definitions\n\n"
              "top = 0x21\n"
              "zero = 0x0\n"
              "absent = 0x0\n"
              "\nArea Definitions\n\n"
              "-btext:0.0xffff\n"
              "-roh:info:0x1000.0x10ff\n"
              "-rwh:0x200.0x2ff:0x300.0x1ffff\n"
              "\n"
              "file 'main.o': undefined symbol 'missing'\n");
    EXPECT_EQ(lk_.diag.error_count, errors + 1);
}

TEST(MapDate, TheEnvironmentGivesAReproducibleUtcDate) {
    struct Case {
        std::time_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "Thu Jan  1 00:00:00 1970\n"},
        {1700000000, "Tue Nov 14 22:13:20 2023\n"},
        {951782400, "Tue Feb 29 00:00:00 2000\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(calendar_text(LinkTime{c.seconds, true}), c.text);

    std::ostringstream out, err;
    // An empty text, trailing letters, a sign and a number too large to hold are each refused
    // whole: 12abc does not count as 12.
    for (const char* malformed : {"", "12abc", "-5", "99999999999999999999999"}) {
        Link lk(out, err, LinkEnvironment{std::nullopt, malformed, std::nullopt});
        err.str("");
        EXPECT_FALSE(link_time(lk).from_environment) << malformed;
        EXPECT_EQ(err.str(), strprintf("!W {linker} SOURCE_DATE_EPOCH '%s' is not a number of seconds; the clock is used\n",
                                       malformed));
    }
    Link lk(out, err, LinkEnvironment{std::nullopt, "86400", std::nullopt});
    LinkTime t = link_time(lk);
    EXPECT_TRUE(t.from_environment);
    EXPECT_EQ(calendar_text(t), "Fri Jan  2 00:00:00 1970\n");

    // No environment is handed over here and the text depends on the moment of the run, so just
    // its shape is checked: 24 characters and a line end.
    Link clock(out, err);
    std::string now = calendar_text(link_time(clock));
    EXPECT_EQ(now.size(), 25u);
    EXPECT_EQ(now.back(), '\n');
}

}  // namespace
}  // namespace lodex
