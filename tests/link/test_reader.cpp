/*
 * Checks how object text becomes lines, records and modules, from single read_line calls up to
 * whole links run through the driver. Inputs are written to a temporary directory and listed in a
 * Link, which keeps the modules, the byte order and the current source and line number, while a
 * Reader or PassState holds what belongs to one pass. Pass 0 builds the modules and fills their
 * area and symbol tables; pass 1 reads the same text again and selects those modules one after the
 * other. Tests that relocate bytes must call allocate_areas and create_memory_maps between the two
 * passes. Fatal input is seen as a RunExit exception, with the message in the error stream.
 */
#include "link/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/library.h"
#include "link/link.h"
#include "link/driver.h"
#include "link/pass.h"
#include "support/link_fixture.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::TempDir;

// A whole pass on a state the test looks at afterwards.
void run_pass_on(Link& lk, PassState& pass) {
    while (read_line(lk, pass.reader)) dispatch_record(lk, pass);
}

// The exit status of a pass that ends the run, or none when it ends normally.
std::optional<int> status_of_pass(Link& lk, int pass) {
    // Only RunExit is caught, so any other exception still fails the test. The Link is the
    // caller's, which lets a test inspect the modules and messages collected before the run ended.
    try {
        run_pass(lk, pass);
    } catch (const RunExit& e) {
        return e.status;
    }
    return std::nullopt;
}

// Gives each test an empty directory and a Link whose output goes to string streams, so messages
// can be compared as text.
class Reading : public ::testing::Test {
protected:
    // Files are read in the order of these calls, since each one is appended to the input list.
    // The returned path is the one that diagnostics quote.
    std::string add_input(const std::string& name, const std::string& text, InputKind kind = INPUT_NAMED) {
        std::string path = dir_.write(name, text);
        lk_.inputs.push_back(InputFile{path, kind});
        return path;
    }

    // A line as the records see it, with the diagnostic line number that holds right after it was
    // read. That number counts the line feeds consumed so far in the file, so text not yet ended
    // by one carries the number of the line before.
    struct Line {
        std::string text;
        int line_number;
        bool operator==(const Line&) const = default;
        friend void PrintTo(const Line& l, std::ostream* os) {
            std::string shown = l.text.size() > 24 ? l.text.substr(0, 8) + "...(" + std::to_string(l.text.size()) + ")"
                                                   : l.text;
            *os << ::testing::PrintToString(shown) << " @" << l.line_number;
        }
    };

    // Starts with a fresh Reader, hence at the first input. Each line is copied into a string
    // before the next read_line call, because the reader's line changes with it.
    std::vector<Line> read_all_lines() {
        Reader reader;
        std::vector<Line> lines;
        while (read_line(lk_, reader)) lines.push_back({reader.line, lk_.diag.line_number});
        return lines;
    }

    // The order matters: lk_ is built on the two streams, so they must be declared before it and
    // are destroyed after it.
    TempDir dir_;
    std::ostringstream out_, err_;
    Link lk_{out_, err_};
};

// The count follows line feeds, not lines: in "H 1\nM a" the second line is still reported at 1,
// and a file without any line feed stays at 0. A carriage return is dropped only when a line feed
// follows it.
TEST_F(Reading, LinesArriveWithoutTheirLineEndsAndCountOnlyWhenEnded) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, as the NUL case needs: its 10 bytes include the
        // NUL, where a plain literal would stop after "M a".
        std::string text;
        std::vector<Line> lines;
    } cases[] = {
        {"plain", "H 1\nM a\n", {{"H 1", 1}, {"M a", 2}}},
        {"last line without a line feed", "H 1\nM a", {{"H 1", 1}, {"M a", 1}}},
        {"carriage return before the line feed", "H 1\r\nM a\r\n\r\n", {{"H 1", 1}, {"M a", 2}, {"", 3}}},
        {"lone carriage return is kept", "M a\rb\n", {{"M a\rb", 1}}},
        {"empty lines", "\n\n", {{"", 1}, {"", 2}}},
        {"empty file", "", {}},
        {"bytes above 127 pass unchanged", "S \xe9\xff\n", {{"S \xe9\xff", 1}}},
        {"a NUL byte ends the text the records see", std::string("M a\0b\nM c\n", 10), {{"M a", 1}, {"M c", 2}}},
        {"carriage return at the end of the file", "M a\r", {{"M a\r", 0}}},
    };
    for (const auto& c : cases) {
        // A new Link for each case, as the input list only grows; with a shared one the reader
        // would begin with the file of the first case again.
        Link lk(out_, err_);
        std::string path = dir_.write("lines.o", c.text);
        lk.inputs.push_back(InputFile{path});
        Reader reader;
        std::vector<Line> lines;
        while (read_line(lk, reader)) lines.push_back({reader.line, lk.diag.line_number});
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// A line longer than 1023 characters is handed out in pieces, and only the piece that reaches the
// line feed raises the count. The 2100 characters of c arrive as 1023 + 1023 + 54, numbered 2, 2
// and 3.
TEST_F(Reading, LongLinesArriveInPiecesOf1023Characters) {
    const std::string a1023(1023, 'a'), b1024(1024, 'b'), c2100(2100, 'c');
    const std::string e1023(1023, 'e'), f2046(2046, 'f');
    add_input("long.o", a1023 + "\n" + b1024 + "\n" + c2100 + "\r\n" + std::string(1022, 'd') + "\r\n" + e1023 +
                            "\r\n" + f2046 + "\r\n" + "end");
    // No empty piece may follow a line whose length is an exact multiple of 1023: the 2046
    // characters of f give two pieces, and the line end after them belongs to the second.
    std::vector<Line> expected = {
        {a1023, 1},  // exactly 1023 characters: one piece, the line feed ends it
        {std::string(1023, 'b'), 1}, {"b", 2},
        {std::string(1023, 'c'), 2}, {std::string(1023, 'c'), 2}, {std::string(54, 'c'), 3},
        {std::string(1022, 'd'), 4},  // the carriage return is the 1023rd byte
        {e1023, 5},  // the carriage return and line feed end it as a line feed alone would
        {std::string(1023, 'f'), 5}, {std::string(1023, 'f'), 6},
        {"end", 6},
    };
    EXPECT_EQ(read_all_lines(), expected);
}

// A file is read into memory whole and its lines are copied out one by one:
// a file of many pages, lines of every length up to the piece size.
constexpr size_t kManyPages = 16384;

TEST_F(Reading, ManyLinesOfEveryLengthInAFileOfManyPages) {
    std::string text;
    std::vector<Line> expected;
    for (int i = 1; text.size() < 3 * kManyPages; ++i) {
        std::string line = "S n" + std::to_string(i) + std::string(static_cast<size_t>(i % 997), 'x');
        // Every third line ends with a carriage return and line feed; expected holds the bare line
        // either way.
        text += line + (i % 3 == 0 ? "\r\n" : "\n");
        expected.push_back({line, i});
    }
    add_input("big.o", text);
    EXPECT_EQ(read_all_lines(), expected);
}

// Padding of comment lines that fills a text up to size bytes, with the
// lines it adds.
void pad_to(std::string& text, size_t size, std::vector<std::string>& lines) {
    // Each round adds exactly n bytes, a semicolon, n - 2 letters and a line feed, so the text
    // lands on size without overshooting. Filling 16380 bytes takes 16 lines of 1000 and one of
    // 380. The limit of 1000 keeps every padding line within a single piece.
    while (text.size() < size) {
        size_t n = std::min<size_t>(size - text.size(), 1000);
        // With one byte left there is room for the line feed alone; n - 2 would wrap around to a
        // huge unsigned length.
        std::string line = n == 1 ? "" : ";" + std::string(n - 2, 'p');
        text += line + "\n";
        lines.push_back(line);
    }
}

// The line end, or the end of a 1023-character piece, deep in a file and at
// its end: edge is the position in tail that falls on the file's offset
// kManyPages.
TEST_F(Reading, LineEndsAndPiecesDeepInAFileAndAtItsEnd) {
    const std::string x1023(1023, 'x');
    struct Case {
        const char* name;
        std::string tail;
        size_t edge;
        // A number of 0 means that no line feed of the tail has been consumed yet: the first piece
        // of an overlong line still carries the number of the last padding line.
        std::vector<Line> lines;  // line numbers counted from the tail's first line
    } cases[] = {
        {"line feed after a carriage return", "M a\r\nM b\n", 4, {{"M a", 1}, {"M b", 2}}},
        {"carriage return and line feed", "M a\r\nM b\n", 3, {{"M a", 1}, {"M b", 2}}},
        {"line feed after 1023 characters", x1023 + "\nM b\n", 1023, {{x1023, 1}, {"M b", 2}}},
        {"carriage return after 1023 characters", x1023 + "\r\nM b\n", 1023, {{x1023, 1}, {"M b", 2}}},
        {"line feed after 1023 characters and a carriage return", x1023 + "\r\nM b\n", 1024,
         {{x1023, 1}, {"M b", 2}}},
        {"1023 characters and their line end inside the block", x1023 + "\r\nM b\n", 600, {{x1023, 1}, {"M b", 2}}},
        {"lone carriage return after 1023 characters", x1023 + "\rM b\n", 1024, {{x1023, 0}, {"\rM b", 1}}},
        {"lone carriage return after 1023 characters at the end of the file", x1023 + "\r", 1024,
         {{x1023, 0}, {"\r", 0}}},
        {"1022 characters and a carriage return", std::string(1022, 'x') + "\r\n", 1023,
         {{std::string(1022, 'x'), 1}}},
        {"two pieces", x1023 + x1023 + "\r\nM b", 1023, {{x1023, 0}, {x1023, 1}, {"M b", 1}}},
        {"last line without a line feed at the end of the block", "M a", 3, {{"M a", 0}}},
        {"last lines alone in a short block", "M a\nM b", 0, {{"M a", 1}, {"M b", 1}}},
        {"short lines across the edge", "M a\nM b\nM c\n", 5, {{"M a", 1}, {"M b", 2}, {"M c", 3}}},
    };
    for (const auto& c : cases) {
        std::string text;
        std::vector<std::string> padding;
        // Padding up to kManyPages - edge puts tail[edge] on the offset. With edge 4 the tail "M
        // a\r\nM b\n" starts at 16380, and its first line feed is byte 16384.
        pad_to(text, kManyPages - c.edge, padding);
        text += c.tail;
        std::vector<Line> expected;
        // The size is taken before the element is added, hence the + 1 that numbers the padding
        // lines from 1.
        for (const std::string& p : padding) expected.push_back({p, static_cast<int>(expected.size()) + 1});
        // Every padding line ends with a line feed, so their number is also the line count at
        // which the tail begins.
        const int base = static_cast<int>(padding.size());
        for (const Line& l : c.lines) expected.push_back({l.text, base + l.line_number});

        Link lk(out_, err_);
        lk.inputs.push_back(InputFile{dir_.write("edge.o", text)});
        Reader reader;
        std::vector<Line> lines;
        while (read_line(lk, reader)) lines.push_back({reader.line, lk.diag.line_number});
        EXPECT_EQ(lines, expected) << c.name;
    }
}

// The line count restarts with each file, so "H 3", the only line of two.o and without a line
// feed, is reported at 0. An INPUT_EXTRACT file appears as <library> instead of under its path.
TEST_F(Reading, EveryFileInListOrderWithItsOwnSourceAndLineCount) {
    add_input("one.o", "H 1\nH 2\n");
    std::string two = add_input("two.o", "H 3");
    add_input("pulled.lib", "H 4\n", INPUT_EXTRACT);

    Reader reader;
    std::vector<std::string> seen;
    while (read_line(lk_, reader))
        seen.push_back(std::string(reader.line) + " @ " + lk_.diag.current_source.value_or("none") + "(" +
                       std::to_string(lk_.diag.line_number) + ")");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "H 1 @ " + dir_.file("one.o") + "(1)",
                        "H 2 @ " + dir_.file("one.o") + "(2)",
                        "H 3 @ " + two + "(0)",
                        "H 4 @ <library>(1)",
                    }));
    // Reading past the end must be harmless: the call returns false again rather than starting
    // over, which only reset_reader brings about.
    EXPECT_FALSE(read_line(lk_, reader)) << "the list stays exhausted until the next pass";

    // The next pass reads the same files again from the first.
    reset_reader(reader);
    ASSERT_TRUE(read_line(lk_, reader));
    EXPECT_STREQ(reader.line, "H 1");
    EXPECT_EQ(lk_.diag.current_source, dir_.file("one.o"));
}

// Each input is read once, by the library step: both passes, and the
// extract of pulled library modules, are served from memory, so the files
// may be gone by then.
TEST_F(Reading, BothPassesReadTheBytesTheLibraryStepRead) {
    std::string one = add_input("one.o", "XL\nH 0 areas 1 global symbols\nM one\nS lib_f Ref0000\n");
    std::string two = add_input("two.o", "XL\nH 0 areas 0 global symbols\nM two\n");
    // The module between .start and .end defines the lib_f that one.o merely refers to, so it is
    // pulled in, and it comes after the modules of the named files.
    std::string lib = add_input("lib.a", ".start\nXL\nH 0 areas 1 global symbols\nM pulled\nS lib_f Def0000\n.end\n");
    lk_.env.tmpdir = dir_.path();
    // Has to run before the files are removed, since this is the step that loads their bytes.
    process_inputs(lk_);
    for (const std::string& path : {one, two, lib}) ASSERT_TRUE(std::filesystem::remove(path)) << path;
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(status_of_pass(lk_, pass), std::nullopt) << err_.str();
    std::vector<std::string> names;
    for (const Module& m : lk_.modules) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "pulled"}));
    EXPECT_EQ(err_.str(), "");
}

TEST_F(Reading, AnInputThatCannotBeReadIsFatal) {
    add_input("ok.o", "H 1\n");
    lk_.inputs.push_back(InputFile{dir_.file("missing.o")});
    EXPECT_EQ(status_of_pass(lk_, 0), -1);
    EXPECT_EQ(lk_.modules.size(), 1u) << "the files before it are read";
    EXPECT_EQ(err_.str(), "!E {linker} cannot open '" + dir_.file("missing.o") + "': No such file or directory\n");
}

// The wording differs from that for a missing file, "cannot read" instead of "cannot open", and
// carries no system error text.
TEST_F(Reading, ADirectoryGivenAsInputIsFatalNotEmpty) {
    lk_.inputs.push_back(InputFile{dir_.path()});
    EXPECT_EQ(status_of_pass(lk_, 0), -1) << "a directory was read as an empty file";
    EXPECT_EQ(err_.str(), "!E {linker} cannot read '" + dir_.path() + "'\n");
}

// X, Q and D select radix 16, 8 and 10; an H or L directly after that letter sets or clears
// msb_first. The first such letter decides, so XHL leaves it set, and a space or semicolon in
// between leaves the order as it was. Starting values are the opposite of the result where the
// record must change the order, and "X L" runs with both.
TEST_F(Reading, RadixRecordsAndByteOrder) {
    struct Case {
        const char* text;
        bool msb_before;
        uint32_t areas;  // "10" read in the radix the record left
        bool msb_after;
    } cases[] = {
        {"XL", true, 16, false},
        {"XH", false, 16, true},
        {"XHL and more", false, 16, true},
        {"X L", true, 16, true},
        {"X L", false, 16, false},
        {"  Q", true, 8, true},
        {"QL", true, 8, false},
        {"DH", false, 10, true},
        {"X;H", false, 16, false},
    };
    for (const auto& c : cases) {
        Link lk(out_, err_);
        lk.msb_first = c.msb_before;
        lk.inputs.push_back(InputFile{dir_.write("radix.o", std::string(c.text) + "\nH 10 areas 10 global symbols\n")});
        run_pass(lk, 0);
        ASSERT_EQ(lk.modules.size(), 1u) << c.text;
        EXPECT_EQ(lk.modules[0].announced_areas, c.areas) << c.text;
        EXPECT_EQ(lk.modules[0].announced_symbols, c.areas) << c.text;
        EXPECT_EQ(lk.msb_first, c.msb_after) << c.text;
    }
}

// The first header of two.o is read in the hexadecimal that one.o selected, so 10 means 16; the Q
// after it makes the next header 8, and three.o inherits that.
TEST_F(Reading, ARadixCarriesIntoTheNextFileAndByteOrderIntoTheNextPass) {
    add_input("one.o", "XH\nH 10 areas 0 global symbols\n");
    add_input("two.o", "H 10 areas 0 global symbols\nQ\nH 10 areas 0 global symbols\n");
    add_input("three.o", "H 10 areas 0 global symbols\n");
    run_pass(lk_, 0);
    ASSERT_EQ(lk_.modules.size(), 4u);
    EXPECT_EQ(lk_.modules[0].announced_areas, 16u);
    EXPECT_EQ(lk_.modules[1].announced_areas, 16u);
    EXPECT_EQ(lk_.modules[2].announced_areas, 8u);
    EXPECT_EQ(lk_.modules[3].announced_areas, 8u);
    // A module points at the entry in the input list itself, so addresses are compared here, not
    // paths.
    EXPECT_EQ(lk_.modules[1].file, &*std::next(lk_.inputs.begin()));
    EXPECT_TRUE(lk_.msb_first);
    run_pass(lk_, 1);
    EXPECT_TRUE(lk_.msb_first);
}

TEST_F(Reading, TheSecondPassWalksTheModulesOfTheFirstAcrossFiles) {
    add_input("a.o", "H 0 areas 0 global symbols\nM alpha\nH 0 areas 0 global symbols\nM beta\n");
    add_input("b.o", "; a comment H 0 areas\nH 0 areas 0 global symbols\nM gamma\n");
    add_input("c.lib", "H 0 areas 0 global symbols\nM delta\n", INPUT_EXTRACT);
    run_pass(lk_, 0);
    ASSERT_EQ(lk_.modules.size(), 4u);

    PassState pass = start_pass(lk_, 1);
    std::vector<std::string> selected;
    while (read_line(lk_, pass.reader)) {
        dispatch_record(lk_, pass);
        // The name is already known at the H record, before the M record below it is read again,
        // because the first pass stored it. This proves that the existing module was selected
        // rather than a new one made.
        if (pass.reader.line[0] == 'H') selected.push_back(pass.dispatcher.current_module->name);
    }
    EXPECT_EQ(selected, (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
    EXPECT_EQ(lk_.modules[2].name, "gamma");
}

// Just one of these lines is a header. The byte 0xC8 is an H with its top bit set and must not be
// taken for one, and neither may the lower-case h or the header behind a semicolon. The T and R
// records pass without a message because pass 0 does not relocate; in pass 1 an R record against a
// module with 0 areas ends the run.
TEST_F(Reading, LinesThatAreNotRecordsAreSkippedInBothPasses) {
    add_input("odd.o",
              "\n"
              "   \t  \n"
              "   ; H 5 areas 5 global symbols\n"
              "; M renamed\n"
              "Z 1 2 3\n"
              "h 1 areas 1 global symbols\n"
              "x\n"
              "\xc8 1 areas\n"
              "H 0 areas 0 global symbols\n"
              "M kept\n"
              "  ;M renamed\n"
              "T 00 00 01 02\n"
              "R 00 00 00 00\n");
    // The pass is started by hand, since run_pass would not give access to the scanner's radix
    // afterwards.
    PassState pass = start_pass(lk_, 0);
    run_pass_on(lk_, pass);
    ASSERT_EQ(lk_.modules.size(), 1u);
    EXPECT_EQ(lk_.modules[0].name, "kept");
    EXPECT_EQ(pass.scanner.radix, 10) << "a lower-case x is no radix record";
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(lk_.diag.error_count, 0);
}

// Both errors here are counted and the pass goes on, unlike the fatal ones in other tests. Of the
// 130 characters the module keeps 127, while the message shows 128. A name ends at the first
// blank, and both counts of the second header are the largest a uint32_t can hold.
TEST_F(Reading, ModuleRecords) {
    std::string long_name(130, 'm');
    std::string path = add_input("mods.o",
                                 "M orphan\n"
                                 "H 2 areas 3 global symbols\n"
                                 "M " + long_name + "\n"
                                 "H 4294967295 areas 4294967295 global symbols\n"
                                 "M x.y_$1 trailing words\n");
    run_pass(lk_, 0);
    EXPECT_EQ(err_.str(), "!E " + path + "(1): {linker} no header defined\n"
                          "!E " + path + "(3): {linker} Module \"" + std::string(128, 'm') + "\" name too long\n");
    EXPECT_EQ(lk_.diag.error_count, 2);
    ASSERT_EQ(lk_.modules.size(), 2u);
    EXPECT_EQ(lk_.modules[0].name, std::string(127, 'm'));
    EXPECT_EQ(lk_.modules[0].announced_areas, 2u);
    EXPECT_EQ(lk_.modules[0].announced_symbols, 3u);
    EXPECT_EQ(lk_.modules[0].index, 0u);
    EXPECT_EQ(lk_.modules[1].name, "x.y_$1");
    EXPECT_EQ(lk_.modules[1].index, 1u);
    // Announced counts are a limit, not an allocation.
    EXPECT_EQ(lk_.modules[1].announced_areas, 4294967295u);
    EXPECT_EQ(lk_.modules[1].announced_symbols, 4294967295u);
    EXPECT_LE(lk_.modules[1].areas.capacity() + lk_.modules[1].symbols.capacity(), 64u);
}

TEST_F(Reading, ModuleTablesFillInOrderUpToTheAnnouncedCount) {
    Module m;
    m.announced_symbols = 2;
    Symbol a, b, c;
    EXPECT_TRUE(m.add_symbol(&a));
    EXPECT_TRUE(m.add_symbol(&b));
    EXPECT_FALSE(m.add_symbol(&c));
    EXPECT_EQ(m.symbol_count(), 2u);
    EXPECT_EQ(m.symbol_at(0), &a);
    EXPECT_EQ(m.symbol_at(1), &b);
    EXPECT_EQ(m.symbol_at(2), nullptr);
    // The low 32 bits of this index are zero, so a lookup that narrowed it to 32 bits would
    // wrongly return slot 0.
    EXPECT_EQ(m.symbol_at(size_t{1} << 40), nullptr);

    // A module without announced counts has room for nothing, so even the first add is refused.
    Module none;
    AreaSection s;
    EXPECT_FALSE(none.add_section(&s)) << "a module announced with 0 areas has no slot";
    EXPECT_EQ(none.section_at(0), nullptr);
}

TEST_F(Reading, SymbolRecordsFillTheSlotsOfTheCurrentModule) {
    add_input("syms.o",
              "H 0 areas 2 global symbols\n"
              "S one Ref0000\n"
              "S two Def0004\n"
              "H 0 areas 1 global symbols\n"
              "S one Def0002\n");
    run_pass(lk_, 0);
    ASSERT_EQ(lk_.modules.size(), 2u);
    // Both modules name "one", as a reference and as a definition, and both must hold the same
    // Symbol. Its value 2 comes from the Def0002 of the second module.
    Symbol* one = symbol_lookup(lk_, "one", false);
    Symbol* two = symbol_lookup(lk_, "two", false);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(lk_.modules[0].symbols, (std::vector<Symbol*>{one, two}));
    EXPECT_EQ(lk_.modules[1].symbols, (std::vector<Symbol*>{one}));
    EXPECT_EQ(one->value, 2u);

    // The second pass reads no S records.
    run_pass(lk_, 1);
    // Reading the S records again would push the first module past its announced 2 symbols, which
    // is fatal, so a quiet second pass matters as much as the size.
    EXPECT_EQ(lk_.modules[0].symbols.size(), 2u);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(Reading, RecordsPastTheAnnouncedCountsAreFatal) {
    struct Case {
        const char* text;
        const char* message;
        // The line of the first record beyond the limit. These messages name no file or line, so
        // the position is checked through the Link's diagnostics.
        int line;
    } cases[] = {
        {"H 0 areas 1 global symbols\nS a Ref0\nS b Ref0\n", "!E {linker} header symbol list overflow\n", 3},
        {"H 0 areas 0 global symbols\nA text size 2 flags 0\n", "!E {linker} header area list overflow\n", 2},
        {"H 1 areas 0 global symbols\nA text size 2 flags 0\nA data size 2 flags 0\n",
         "!E {linker} header area list overflow\n", 3},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        Link lk(out_, err);
        lk.inputs.push_back(InputFile{dir_.write("over.o", c.text)});
        EXPECT_EQ(status_of_pass(lk, 0), -1) << c.text;
        EXPECT_EQ(err.str(), c.message) << c.text;
        EXPECT_EQ(lk.diag.line_number, c.line) << c.text;
    }
}

// Stricter than for an M record in the same place, which is reported and skipped: a symbol has no
// module table to go into, so dispatch_record itself throws.
TEST_F(Reading, ASymbolRecordBeforeAnyHeaderIsFatal) {
    add_input("nohead.o", "S a Def0000\n");
    PassState pass = start_pass(lk_, 0);
    ASSERT_TRUE(read_line(lk_, pass.reader));
    EXPECT_THROW(dispatch_record(lk_, pass), RunExit);
    EXPECT_EQ(err_.str(), "!E {linker} no header defined\n");
}

// Records before the first H record of the second pass belong to no
// module, even though the first pass ended inside one whose slot 0 they
// would find.
TEST_F(Reading, ANewPassForgetsTheModuleOfTheLastOne) {
    add_input("a.o",
              "T 00 00 01 02\nR 00 00 00 00\n"
              "H 0 areas 0 global symbols\nM first\nH 1 areas 0 global symbols\nM second\n"
              "A text size 2 flags 0\n");
    run_pass(lk_, 0);
    allocate_areas(lk_);
    create_memory_maps(lk_, 0xFF, 0x10000);
    EXPECT_EQ(status_of_pass(lk_, 1), -1);
    EXPECT_NE(err_.str().find("{internal message} R0 max areas is 0\n"), std::string::npos) << err_.str();
    // The walk starts from a null module and ends with one. A pass that begins without a current
    // module therefore selects the first module at its first H record.
    EXPECT_EQ(next_module(lk_, nullptr), &lk_.modules[0]);
    EXPECT_EQ(next_module(lk_, &lk_.modules[0]), &lk_.modules[1]);
    EXPECT_EQ(next_module(lk_, &lk_.modules[1]), nullptr);
}

// An H record clears the paging state and the next A record sets it, always to the first area of
// the link and that area's first section. The A record for data therefore shows "text/first", and
// so does the last one, although it adds a second section to text. The current section, in
// contrast, follows the latest A record.
TEST_F(Reading, PagingFollowsTheFirstAreaOfTheLinkFromTheFirstARecordOfEachModule) {
    add_input("pages.o",
              "H 1 areas 0 global symbols\n"
              "A text size 2 flags 0\n"
              "H 2 areas 0 global symbols\n"
              "A data size 2 flags 0\n"
              "A text size 4 flags 0\n");
    PassState pass = start_pass(lk_, 0);
    std::vector<std::string> states;
    while (read_line(lk_, pass.reader)) {
        dispatch_record(lk_, pass);
        const Dispatcher& d = pass.dispatcher;
        states.push_back(d.page_area ? d.page_area->name + (d.page_section == d.page_area->sections.front() ? "/first" : "/other")
                                     : "none");
    }
    EXPECT_EQ(states, (std::vector<std::string>{"none", "text/first", "none", "text/first", "text/first"}));
    EXPECT_EQ(pass.dispatcher.page_offset, 0u);
    EXPECT_EQ(pass.dispatcher.current_section, lk_.modules[1].areas[1]);
}

// The second pass relocates each module against its own tables, so the n-th
// H record of the pass must select the n-th module of the first.
TEST_F(Reading, TheSecondPassRelocatesEachModuleWithItsOwnTables) {
    // The two address bytes of the T record count in the positions of the R record, so 04 points
    // at the pair 00 00 after 16 18. The 01 00 names symbol slot 1 of main, which is ext. The
    // sections of main and mid take 4 + 2 bytes, so ext lies at 6 and the pair becomes 6, 0, low
    // byte first. Slot 1 does not exist in the other two modules.
    add_input("a.o",
              "H 1 areas 2 global symbols\n"
              "M main\n"
              "A text size 4 flags 0\n"
              "S start Def0000\n"
              "S ext Ref0000\n"
              "T 00 00 16 18 00 00\n"
              "R 00 00 00 00 02 04 01 00\n"
              "H 1 areas 1 global symbols\n"
              "M mid\n"
              "A text size 2 flags 0\n"
              "S mid_sym Def0000\n"
              "T 00 00 01 02\n"
              "R 00 00 00 00\n");
    add_input("b.o",
              "H 1 areas 1 global symbols\n"
              "M other\n"
              "A text size 2 flags 0\n"
              "S ext Def0000\n"
              "T 00 00 205 171\n"
              "R 00 00 00 00\n");
    run_pass(lk_, 0);
    allocate_areas(lk_);
    create_memory_maps(lk_, 0xFF, 0x10000);
    run_pass(lk_, 1);
    ASSERT_EQ(err_.str(), "");
    ASSERT_EQ(lk_.modules.size(), 3u);
    EXPECT_EQ(lk_.modules[2].areas[0]->address, 6u);
    const Image& image = find_memory_map(lk_, 0);
    // One byte more than the 8 that the records write: the ninth must still be the 0xFF passed to
    // create_memory_maps. 205 and 171 are read as decimal and appear as 0xCD and 0xAB.
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 9);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{16, 18, 6, 0, 1, 2, 0xCD, 0xAB, 0xFF}));
}

// Relocation names sections by slot; a record before any H record, or one
// naming a slot that no A record filled, is out of range and ends the run
// cleanly.
TEST_F(Reading, RelocationWithoutAModuleOrItsSlotIsOutOfRange) {
    // The limit in the message is the number of filled slots, not the announced one: the second
    // case announces 2 areas and fills 1, so slot 1 is refused with a maximum of 1.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"T 00 00 01\nR 00 00 00 00\nH 0 areas 0 global symbols\n", "R0 max areas is 0"},
        {"H 2 areas 0 global symbols\nA text size 2 flags 0\nT 00 00 01 02\nR 00 00 01 00\n",
         "R0x1 max areas is 1"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        Link lk(out_, err);
        lk.inputs.push_back(InputFile{dir_.write("early.o", c.text)});
        // Not wrapped in status_of_pass, so a fatal error in this pass would escape and fail the
        // test; the expected one must come from pass 1.
        run_pass(lk, 0);
        allocate_areas(lk);
        create_memory_maps(lk, 0xFF, 0x10000);
        EXPECT_EQ(status_of_pass(lk, 1), -1) << c.text;
        EXPECT_NE(err.str().find(std::string("{internal message} ") + c.message + "\n"), std::string::npos)
            << err.str();
    }
}

// Whole links: the reader and dispatcher as the driver runs them.
class ReadingLinks : public ::testing::Test {
protected:
    // Object i is written as m<i>.o and passed in that order, which decides the order of its bytes
    // in the output. The text area is placed at 0x4000, and the result is read back by hex() once
    // the link has run.
    testing::LinkResult link(const std::vector<std::string>& objects) {
        std::vector<std::string> args{"-R", "-btext:0x4000.0xFFDF", "-o", dir_.file("out")};
        for (size_t i = 0; i < objects.size(); ++i)
            args.push_back(dir_.write("m" + std::to_string(i) + ".o", objects[i]));
        return testing::run_link_in_process(args);
    }
    std::string hex() const { return testing::read_file(dir_.file("out.hex")); }

    TempDir dir_;
};

std::string with_line_ends(std::string text, const std::string& end) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += end;
        else out += c;
    }
    return out;
}

// The first file ends with a radix record, so the second is read in
// hexadecimal; the second pass starts again in decimal.
TEST_F(ReadingLinks, EachPassStartsInDecimalWhateverTheLineEnds) {
    // The trailing X matters twice: AB in the second file is a number only in hexadecimal, and 16
    // 18 in the first must still be decimal when the second pass returns to it.
    const std::string first =
        "H 1 areas 0 global symbols\nM first\nA text size 2 flags 0\nT 00 00 16 18\nR 00 00 00 00\nX\n";
    const std::string second = "H 1 areas 0 global symbols\nM second\nA text size 1 flags 0\nT 00 00 AB\nR 00 00 00 00\n";
    struct Case {
        const char* name;
        std::string first, second;
    } cases[] = {
        {"line feeds", first, second},
        {"carriage return and line feed", with_line_ends(first, "\r\n"), with_line_ends(second, "\r\n")},
        {"no line end on the last lines", first.substr(0, first.size() - 1), second.substr(0, second.size() - 1)},
    };
    for (const auto& c : cases) {
        testing::LinkResult r = link({c.first, c.second});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // Three bytes at 0x4000: decimal 16 and 18 are 10 and 12, followed by AB. Had the second
        // pass started in hexadecimal, they would read 16 and 18. The bytes before the checksum
        // add up to 0x110, and F0 brings the low byte of the sum to zero.
        EXPECT_EQ(hex(), ":034000001012ABF0\n:00000001FF\n") << c.name;
    }
}

// Two modules refer to missing, but it is reported once, for the earlier one. The message uses the
// module name, with prog.c shown as prog.o, and not the name of the file it was read from. The
// status is 1, whereas a pass that hits a fatal error ends with -1.
TEST_F(ReadingLinks, UndefinedSymbolsFailTheLinkNamingTheirFirstModule) {
    testing::LinkResult r = link({
        "H 1 areas 1 global symbols\nM start\nA text size 2 flags 0\nS main Def0000\nT 00 00 00 00\nR 00 00 00 00\n",
        "H 1 areas 2 global symbols\nM prog.c\nA text size 2 flags 0\nS missing Ref0000\nS main Ref0000\n"
        "T 00 00 00 00\nR 00 00 00 00 02 02 00 00\n",
        "H 1 areas 1 global symbols\nM lib\nA text size 0 flags 0\nS missing Ref0000\n",
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "!ERROR {linker} file 'prog.o': undefined symbol 'missing'\n");
}

}  // namespace
}  // namespace lodex
