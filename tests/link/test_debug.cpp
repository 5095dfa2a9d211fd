// The debug records and the debug file: a whole file against its golden
// copy, the static symbols, the records that are ignored or stop the link,
// and the addresses after compression.
#include "link/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "link/compressor/codeblock.h"
#include "link/link.h"
#include "support/code_words.h"
#include "support/coff_reader.h"
#include "support/debug_program.h"
#include "support/golden.h"
#include "support/link_fixture.h"
#include "support/object_text.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::read_file;
using testing::TempDir;

using testing::expect_golden;
using testing::golden_path;

TEST(DebugFile, TheWholeProgramMatchesItsGoldenFileAndIsTheSameFromRunToRun) {
    TempDir dir;
    LinkResult r = testing::link_debug_program(dir, {"-g"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string first = read_file(dir.file("out.dbg"));
    expect_golden(first, "debug-program.dbg");

    TempDir again;
    ASSERT_EQ(testing::link_debug_program(again, {"-g"}).status, 0);
    EXPECT_EQ(read_file(again.file("out.dbg")), first);
}

TEST(DebugFile, StaticsAndFileLocalFunctionsBecomeSymbolsNamedByTheirFile) {
    TempDir dir;
    LinkResult r = testing::link_debug_program(dir, {"-g"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string map = read_file(dir.file("out.mp"));
    // main.o's text starts at 4400, io.o's at 441C; bss follows at 4428.
    for (const char* line : {"\n       4410  main.c:helper", "\n       4418  main.c:count",
                             "\n       4422  io.c:count", "\n       4424  io.c:head",
                             "\n       441E  main.c:count:1", "\n       4428  main.c:total"})
        EXPECT_TRUE(contains(map, line)) << line << "\n" << map;
}

TEST(DebugFile, WithoutGOrWithG0ThereIsNoDebugFileAndNoStaticSymbols) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-g0"}}) {
        TempDir dir;
        LinkResult r = testing::link_debug_program(dir, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(dir.exists("out.dbg"));
        EXPECT_FALSE(contains(read_file(dir.file("out.mp")), "main.c:"));
    }
}

TEST(DebugFile, ACountedErrorLeavesNoDebugFile) {
    TempDir dir;
    std::string bad = "XL\nH 1 areas 1 global symbols\nM bad\nA text size 0 flags 0\nS missing Ref0000\n";
    LinkResult r = testing::link_objects(dir, {"-g"}, {testing::kDebugMainObject, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.exists("out.dbg"));
}

// A link that fails while it writes the debug file (a corrupt function)
// leaves no debug, COFF or HEX file: neither a partial one nor the older
// one of a link before it; a successful link's files are all there.
TEST(DebugFile, ALinkThatFailsWhileWritingDebugInformationLeavesNoOutput) {
    TempDir dir;

    // A function without its start marker stops the debug walk; a type
    // text no COFF type has stops the COFF writer in the same walk.
    const std::string head = "XL\nH 1 areas 1 global symbols\nM m\nA text size 4 flags 0\nS f Def0000\nd.file m.c\n";
    for (const std::string& bad : {head + "d.func e f 0 fV\nd.line 3 0\n", head + "d.sym e v 0 Q\n"}) {
        ASSERT_EQ(testing::link_objects(dir, {"-g", "-fihx_coff"}, {testing::kDebugMainObject}).status, 0);
        for (const char* name : {"out.dbg", "out.cof", "out.hex", "out.mp"}) EXPECT_TRUE(dir.exists(name)) << name;
        LinkResult r = testing::link_objects(dir, {"-g", "-fihx_coff"}, {testing::kDebugMainObject, bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_TRUE(contains(r.err, "!X The compiler has failed an internal consistency check")) << r.err;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"main.o", "second.o"})) << bad;
    }
}

// Records fed straight to the dispatcher, then laid out and resolved.
class DebugRecords : public ::testing::Test {
protected:
    DebugRecords() : lk_(out_, err_) {
        lk_.options.base_name = dir_.file("out");
        lk_.options.debug_level = 1;
    }
    void read(const std::string& text) {
        testing::dispatch_first_pass(lk_, text);
        testing::lay_out_areas(lk_);
        resolve_debug_addresses(lk_);
    }
    std::string write() {
        write_debug_file(lk_);
        commit_output_files(lk_);
        return read_file(dir_.file("out.dbg"));
    }
    // The debug file without its four header lines.
    std::string body() {
        std::string text = write();
        size_t at = 0;
        for (int k = 0; k < 4; ++k) at = text.find('\n', at) + 1;
        return text.substr(at);
    }

    TempDir dir_;
    std::ostringstream out_, err_;
    Link lk_;
};

TEST_F(DebugRecords, OnePathIsOneFileAndPathsDifferingInCaseAreTwo) {
    read("XL\nH 1 areas 0 global symbols\nA text size 10 flags 0\n"
         "d.file a/b.c\nd.sym e x 0 i\n"
         "d.file A/b.c\nd.sym e y 2 i\n"
         "d.file a/b.c\nd.sym e z 4 i\n");
    ASSERT_EQ(lk_.debug.files.size(), 2u);
    EXPECT_EQ(lk_.debug.files[0].path, "a\\b.c");
    EXPECT_EQ(lk_.debug.files[0].symbols.size(), 2u);
    EXPECT_EQ(lk_.debug.files[1].number, 1);
    // The directories differ only in case: one DIR line.
    EXPECT_EQ(body(), "DIR a\\\nFILE b.c\nDEFGLOBAL x 0 i\nDEFGLOBAL z 4 i\nFILE b.c\nDEFGLOBAL y 2 i\n");
}

TEST_F(DebugRecords, RecordsWithoutTheirOwnerAreIgnored) {
    read("XL\nH 1 areas 0 global symbols\n"
         "d.line 5 0\nd.field 0 x i\nd.struct 2 lost\nd.sym e nofile 0 i\nd.func e nofile 0 fV\n"
         "d.file m.c\n"
         // before the module's first A record: no section to be relative to
         "d.func e early 0 fV\nd.line FFFFFFFF 0\nd.line 3 0\nd.sym s early_static 0 i\n"
         "A text size 10 flags 0\n"
         "d.sym l nofunction 0 i\nd.sym q oddkind 0 i\n"
         "d.func e f 2 fV\nd.line FFFFFFFF 2\nd.line 7 2\nd.line 0 4\n"
         "d.line 8 6\nd.sym l after_end 0 i\n");
    EXPECT_EQ(body(), "FILE m.c\nFUNC f 2 fV\nBLOCK 7 2\nLINE 7 2\nFUNCEND 4\n");
}

TEST_F(DebugRecords, AStructureTagIsTheLastWordOfItsTextOrTheWholeText) {
    read("XL\nH 1 areas 0 global symbols\nA text size 10 flags 0\nd.file m.c\n"
         "d.struct point\nd.union 4 a  b\nd.field 0 x i\n");
    const std::deque<DebugStruct>& structs = lk_.debug.files[0].structs;
    ASSERT_EQ(structs.size(), 2u);
    EXPECT_EQ(structs[0].tag, "point");
    EXPECT_EQ(structs[1].tag, "b");
    EXPECT_EQ(structs[1].text, "4 a  b");
    EXPECT_FALSE(structs[1].is_struct);
    EXPECT_EQ(structs[1].fields, std::vector<std::string>{"0 x i"});
}

TEST_F(DebugRecords, StaticsTooLongForTheSymbolTableAreReportedNotNumberedForever) {
    std::string name(130, 'v');
    read("XL\nH 1 areas 0 global symbols\nA text size 10 flags 0\nd.file m.c\nd.sym s " + name + " 0 i\nd.sym s " +
         name + " 2 i\n");
    // The name is known by its first 127 characters, which no number added
    // after them changes: the second static is not numbered at all.
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_TRUE(contains(err_.str(), "name too long")) << err_.str();
}

TEST_F(DebugRecords, TypesAreCutTo131Characters) {
    std::string type(140, 'p');
    read("XL\nH 1 areas 0 global symbols\nA text size 10 flags 0\nd.file m.c\nd.sym e x 0 " + type + "\n");
    EXPECT_EQ(lk_.debug.files[0].symbols[0].type, std::string(131, 'p'));
}

// f, which nothing calls, then first, second and third: each 80 bytes of
// code of its own and the same 12-byte body, which -O turns into a created
// procedure called three times. Lines stand at the start of each body (the
// call that replaces it), inside it (deleted), after a block end inside it,
// and after it; a static of the text and a global of func_lit.
std::string compressible_program() {
    const std::vector<uint16_t> body = {0x5405, 0xE607, 0x8809, 0xFA0B, 0xDC0D, 0xCE0F};
    std::vector<uint16_t> text = {0x4130};  // f: ret
    for (unsigned k = 0; k < 3; ++k) {
        std::vector<uint16_t> own = testing::filler(40, 100 * k);
        text.insert(text.end(), own.begin(), own.end());
        text.insert(text.end(), body.begin(), body.end());
    }
    text.push_back(0x4130);
    std::string s = strprintf("XL\nH 3 areas 8 global symbols\nM m\nA text size %X flags 0\n",
                              static_cast<unsigned>(2 * text.size()));
    s += "S __text_start Def 0\nS $sb$f Def 0\nS $se$f Def 2\nS f Def 0\nS first Def 2\nS second Def 5E\n"
         "S third Def BA\n"
         "d.file /src/z.c\n"
         "d.func e f 0 fV\nd.line FFFFFFFF 0\nd.line 5 0\nd.line 0 2\n"
         "d.func e first 2 fV\nd.line FFFFFFFF 2\nd.line A 2\nd.line B 52\nd.line C 54\n"
         "d.line FFFFFFFE 58\nd.line D 58\nd.line 0 5E\n"
         "d.func s second 5E fV\nd.line FFFFFFFF 5E\nd.line 14 5E\nd.line 15 AE\nd.line 16 BA\nd.line 0 BA\n"
         "d.func e third BA fV\nd.line FFFFFFFF BA\nd.line 1E BA\nd.line 1F 10A\nd.line 20 116\nd.line 0 118\n"
         "d.sym s here 60 i\n"
         "A func_lit size 0 flags 0\nS __func_lit_start Def 0\nd.sym e table 0 pfV\n"
         "A vectors size 0 flags C\n";
    for (size_t i = 0; i < text.size(); i += 6) {
        s += strprintf("T %02X %02X", static_cast<unsigned>(2 * i) & 0xFF, static_cast<unsigned>(2 * i) >> 8);
        for (size_t k = i; k < text.size() && k < i + 6; ++k) s += strprintf(" %02X %02X", text[k] & 0xFF, text[k] >> 8);
        s += "\nR 00 00 00 00\n";
    }
    return s;
}

// -gc deletes what -elim does here: the same files.
TEST(DebugFile, AfterCompressionBothFilesMatchTheirGoldenCopies) {
    for (const char* deletion : {"-elim", "-gc"}) {
        SCOPED_TRACE(deletion);
        TempDir dir;
        std::vector<std::string> args = {"-R", "-btext:0xC000.0xFFDF", "-g", "-fihx_coff", "-O", deletion, "-o",
                                         dir.file("out"), dir.write("z.o", compressible_program())};
        LinkEnvironment env;
        env.source_date_epoch = "1700000000";
        LinkResult r = testing::run_link_in_process(args, env);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(contains(r.err, "symbol f is unused\n")) << r.err;
        ASSERT_TRUE(contains(r.err, "after Code Compression") || contains(r.err, "bytes before Code Compression"))
            << r.err;
        expect_golden(read_file(dir.file("out.dbg")), "compressed.dbg");
        expect_golden(testing::describe_coff(testing::read_coff_file(dir.file("out.cof"))), "compressed.cof.txt");
    }
}

// Function records the writer cannot use stop the link.
TEST(DebugFile, MalformedFunctionsStopTheLink) {
    const std::string head = "XL\nH 1 areas 1 global symbols\nM m\nA text size 4 flags 0\nS f Def0000\nd.file m.c\n";
    struct Case {
        const char* records;
        const char* message;
    } cases[] = {
        {"d.func e f 0 fV\nd.line 3 0\nd.line 0 2\n",
         "{linker} incorrect debug information file: \"m.c\" function: \"f\"\n"},
        {"d.func e f 0 fV\n", "{linker} incorrect debug information file: \"m.c\" function: \"f\"\n"},
        {"d.func e f 0 fV\nd.line FFFFFFFF 0\n", "dbfunc->dbline_head->next at debug("},
        {"d.func e f 0 fV\nd.line FFFFFFFF 0\nd.line 3 0\nd.line FFFFFFFE 2\n", "dbline->next at debug("},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LinkResult r = testing::link_objects(dir, {"-g"}, {head + c.records});
        EXPECT_EQ(r.status, 1) << c.records;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "!X The compiler has failed an internal consistency check")) << r.err;
    }
}

// Compression as the debug writer sees it: bytes marked deleted in the
// code block, and a translation of the addresses that remain.
class DebugAfterCompression : public DebugRecords {
protected:
    // f at 0x4400 keeps line 3, loses line 4 (its bytes at 0x4404 are
    // deleted) and ends at 0x4408; g starts at deleted 0x4408; the "?" code
    // at 0x440C keeps its first line. Every kept address moves down 0x100.
    void SetUp() override {
        lk_.options.compress = COMPRESS_CODE;
        parse_placement(lk_, "text:0x4400.0xFFDF", PLACE_AREA);
        read("XL\nH 2 areas 0 global symbols\nA text size 10 flags 0\n"
             "d.file m.c\n"
             "d.func e f 0 fV\nd.line FFFFFFFF 0\nd.line 3 0\nd.line FFFFFFFE 4\nd.line 4 4\nd.line 5 6\n"
             "d.line 0 8\n"
             "d.func s g 8 fV\nd.line FFFFFFFF 8\nd.line 9 8\nd.line 0 A\n"
             "d.func e ? C V\nd.line 20 C\nd.line 0 E\n"
             "d.sym e in_text 2 i\n"
             "A rom size 4 flags 0\nd.sym e in_rom 0 i\n");
        block_ = make_block(0x10, 0x4400, nullptr, nullptr, false);
        for (uint32_t a : {0x4404u, 0x4405u, 0x4408u, 0x4409u}) block_.info[a - 0x4400].deleted = true;
    }
    CodeBlock block_;
};

TEST_F(DebugAfterCompression, DeletedLinesAndFunctionsAreLeftOutAndEveryMarkerMoves) {
    mark_deleted_lines(lk_.debug, block_);
    lk_.debug.translate = [](uint32_t a) { return a - 0x100; };
    uint32_t rom = lk_.debug.files[0].symbols[1].value;
    EXPECT_EQ(body(),
              "FILE m.c\n"
              "FUNC f 4300 fV\nBLOCK 3 4300\nLINE 3 4300\nBLOCKEND 4 4304\nLINE 5 4306\nFUNCEND 4308\n"
              "LINE 32 430C\nFUNCEND 430E\n"
              "DEFGLOBAL in_text 4302 i\n" +
                  strprintf("DEFGLOBAL in_rom %X i\n", rom));
}

TEST_F(DebugAfterCompression, TheCoffFileAgreesWithTheDebugFile) {
    lk_.options.output_format |= FORMAT_COFF;
    create_memory_maps(lk_, 0xFF, 0x10000);
    lk_.outputs.coff = create_output_file(lk_, lk_.options.base_name, "cof", true);
    mark_deleted_lines(lk_.debug, block_);
    lk_.debug.translate = [](uint32_t a) { return a - 0x100; };
    coff_begin(lk_);
    write_debug_file(lk_);
    coff_finish(lk_);
    commit_output_files(lk_);
    testing::CoffFile coff = testing::read_coff_file(dir_.file("out.cof"));
    EXPECT_EQ(coff.find("g"), nullptr);
    const testing::CoffSymbol* f = coff.find("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value, 0x4300u);
    EXPECT_EQ(testing::aux32(f->aux[0], 4), 8u);  // up to its translated end
    const testing::CoffSymbol* eb = coff.find(".eb");
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(eb->value, 0x4304u);
    EXPECT_EQ(testing::aux32(eb->aux[0], 4), 4u);
    const testing::CoffSymbol* ef = coff.find(".ef");
    ASSERT_NE(ef, nullptr);
    EXPECT_EQ(testing::aux32(ef->aux[0], 4), 5u);  // the last line kept
    // f's entry, lines 3 and 5 (relative 1 and 3), the "?" code's entry and line.
    ASSERT_EQ(coff.lines.size(), 5u);
    EXPECT_EQ(coff.lines[1].line, 1u);
    EXPECT_EQ(coff.lines[1].address, 0x4300u);
    EXPECT_EQ(coff.lines[2].line, 3u);
    EXPECT_EQ(coff.lines[2].address, 0x4306u);
    EXPECT_EQ(coff.lines[4].address, 0x430Cu);
}

TEST_F(DebugAfterCompression, WithoutATargetMapNothingMovesAndOnlyDeletedLinesGo) {
    mark_deleted_lines(lk_.debug, block_);
    std::string text = body();
    EXPECT_TRUE(contains(text, "FUNC f 4400 fV\nBLOCK 3 4400\nLINE 3 4400\nBLOCKEND 4 4404\nLINE 5 4406\n")) << text;
    EXPECT_TRUE(contains(text, "DEFGLOBAL in_text 4402 i\n")) << text;
}

TEST_F(DebugAfterCompression, WithElimTheNamedAreaMovesToo) {
    lk_.options.compress = COMPRESS_ELIM;
    lk_.options.elim_area = "rom";
    uint32_t rom = lk_.debug.files[0].symbols[1].value;
    lk_.debug.translate = [](uint32_t a) { return a + 0x10; };
    std::string text = body();
    EXPECT_TRUE(contains(text, strprintf("DEFGLOBAL in_rom %X i\n", rom + 0x10))) << text;
    EXPECT_TRUE(contains(text, "DEFGLOBAL in_text 4412 i\n")) << text;
}

// A record that places its code in 'text' at an address outside it names
// nothing the compressor moved: the address stays as the plain link writes
// it, with a warning that names the record, and the link succeeds.
TEST(DebugFile, ARecordOutsideTheMovedCodeKeepsItsAddress) {
    const std::string object =
        "XL\nH 3 areas 6 global symbols\nM m\n"
        "A text size 8 flags 0\nS __text_start Def 0\nS $sb$f Def 0\nS $se$f Def 4\nS f Def 0\nS g Def 4\n"
        "d.file /src/m.c\n"
        "d.func e f 0 fV\nd.line FFFFFFFF 0\nd.line 3 0\nd.line 0 4\n"
        "d.func e g 4 fV\nd.line FFFFFFFF 4\nd.line 7 4\n"
        "d.line 8 100\n"       // past the text
        "d.line 9 FFFFFF00\n"  // below it
        "d.line A 6\nd.line 0 8\n"
        "d.sym e late 200 i\n"
        "A func_lit size 0 flags 0\nS __func_lit_start Def 0\nA vectors size 0 flags C\n"
        "T 00 00 03 43 30 41 03 43 30 41\nR 00 00 00 00\n"  // f: nop, ret (unused); g: nop, ret
        "T FE FF 04 C0\nR 00 00 02 00\n";                   // the reset vector names g
    struct Run {
        std::vector<std::string> options;
        const char* g;  // g's records in the debug file
        const char* late;
    } runs[] = {
        {{"-g"}, "FUNC g C004 fV\nBLOCK 7 C004\nLINE 7 C004\nLINE 8 C100\nLINE 9 BF00\nLINE 10 C006\nFUNCEND C008\n",
         "DEFGLOBAL late C200 i\n"},
        {{"-g", "-elim"},
         "FUNC g C000 fV\nBLOCK 7 C000\nLINE 7 C000\nLINE 8 C100\nLINE 9 BF00\nLINE 10 C002\nFUNCEND C004\n",
         "DEFGLOBAL late C200 i\n"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.options.back());
        TempDir dir;
        std::vector<std::string> options = run.options;
        options.push_back("-btext:0xC000.0xFFDF");
        LinkResult r = testing::link_objects(dir, options, {object});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string dbg = read_file(dir.file("out.dbg"));
        EXPECT_TRUE(contains(dbg, run.g)) << dbg;
        EXPECT_TRUE(contains(dbg, run.late)) << dbg;
        if (run.options.size() == 1) {
            EXPECT_FALSE(contains(r.err, "!W")) << r.err;
            continue;
        }
        EXPECT_TRUE(contains(r.err, "symbol f is unused\n4 bytes unused code deleted\n")) << r.err;
        for (const char* warning :
             {"!W {linker} debug line 8 of function 'g' of \\src\\m.c at 0xc100 lies outside the code Trimwise "
              "moved; its address is left as it is\n",
              "!W {linker} debug line 9 of function 'g' of \\src\\m.c at 0xbf00 lies outside the code Trimwise "
              "moved; its address is left as it is\n",
              "!W {linker} debug symbol 'late' of \\src\\m.c at 0xc200 lies outside the code Trimwise moved; its "
              "address is left as it is\n"})
            EXPECT_TRUE(contains(r.err, warning)) << r.err;
    }
}

}  // namespace
}  // namespace lodex
