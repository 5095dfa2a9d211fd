// The COFF writer: whole files read back and compared field by field with
// golden listings, the type texts, the text extent, and the limits of the
// format's fields.
#include "link/coff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "link/link.h"
#include "support/coff_reader.h"
#include "support/debug_program.h"
#include "support/golden.h"
#include "support/link_fixture.h"
#include "support/object_text.h"
#include "support/working_directory.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::CoffFile;
using testing::contains;
using testing::describe_coff;
using testing::LinkResult;
using testing::read_coff_file;
using testing::read_file;
using testing::TempDir;

using testing::expect_golden;
using testing::golden_path;

// The output is checked in two ways: its parsed form against the golden listing, and its raw bytes
// against a second link. That link runs in a different directory, so equal bytes also show that
// the directory's path does not get into the file.
TEST(CoffFile, TheDebugProgramMatchesItsGoldenListingAndIsTheSameFromRunToRun) {
    TempDir dir;
    LinkResult r = testing::link_debug_program(dir, {"-g", "-fihx_coff"});
    ASSERT_EQ(r.status, 0) << r.err;
    // head's tag belongs to a file written later; cube has five dimensions.
    EXPECT_TRUE(contains(r.err, "  File \\src\\app\\io.c \n"
                                "warning: COFF no struct tag 'node' found for symbol (66) [head]\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "!W {linker} COFF debug format does not support more than 4 dimensions in array type\n"))
        << r.err;
    std::string bytes = read_file(dir.file("out.cof"));
    CoffFile coff = read_coff_file(dir.file("out.cof"));
    EXPECT_EQ(coff.file_size, bytes.size());
    expect_golden(describe_coff(coff), "debug-program.cof.txt");
    // The debug file is the same as without COFF, and the HEX file is written.
    EXPECT_EQ(read_file(dir.file("out.dbg")), read_file(golden_path("debug-program.dbg")));
    EXPECT_TRUE(dir.exists("out.hex"));

    TempDir again;
    ASSERT_EQ(testing::link_debug_program(again, {"-g", "-fihx_coff"}).status, 0);
    EXPECT_EQ(read_file(again.file("out.cof")), bytes);
}

// The link runs inside the temporary directory with the relative base name "out", so the name the
// file records for itself does not vary with the directory and can be compared with a golden
// listing. With -fcoff alone no HEX file is expected.
TEST(CoffFile, WithoutDebugOutputTheFileNamesItselfAndHoldsTheSectionSymbols) {
    TempDir dir;
    testing::WorkingDirectory cwd(dir.path());
    LinkResult r = testing::link_debug_program(dir, {"-fcoff"}, "out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(dir.exists("out.hex"));
    EXPECT_FALSE(dir.exists("out.dbg"));
    expect_golden(describe_coff(read_coff_file(dir.file("out.cof"))), "no-debug.cof.txt");
}


// The writer driven through its hooks, over a 64 KiB image.
class CoffWriterHooks : public ::testing::Test {
protected:
    // Sets up by hand what the hooks need: the options, one image of 0x10000 bytes filled with
    // 0xFF, and the open output file. The base name must be set before create_output_file is given
    // it.
    CoffWriterHooks() : lk_(out_, err_) {
        lk_.options.base_name = dir_.file("out");
        lk_.options.debug_level = 1;
        lk_.options.output_format = FORMAT_COFF;
        create_memory_maps(lk_, 0xFF, 0x10000);
        lk_.outputs.coff = create_output_file(lk_, lk_.options.base_name, "cof", true);
    }
    // Places bytes in the image and marks them as written. Both arrays must change together: the
    // text extent follows the written marks, not the values, as a written 0xFF looks just like
    // fill. The tests store their bytes before coff_begin.
    void store(uint32_t address, std::initializer_list<uint8_t> bytes) {
        Image& map = find_memory_map(lk_, 0);
        for (uint8_t b : bytes) {
            map.bytes[address] = b;
            map.written[address++] = 1;
        }
    }
    // Completes the file, commits it under its final name and only then reads it back. It ends the
    // writer's work, so a test calls it at most once, after its last hook.
    CoffFile finish() {
        coff_finish(lk_);
        commit_output_files(lk_);
        return read_coff_file(dir_.file("out.cof"));
    }
    // The consistency text a failed check ends the run with.
    template <typename F>
    std::string failure(F&& f) {
        try {
            f();
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, 1);
            return e.message;
        }
        // Returned rather than reported here, so that the caller's search for the check's text
        // fails and prints this instead.
        return "no failure";
    }

    TempDir dir_;
    // Declared before lk_, whose constructor receives both streams: members are constructed in the
    // order of their declaration.
    std::ostringstream out_, err_;
    Link lk_;
};

// The size is rounded up to a multiple of four: five bytes become eight, the last three taking the
// fill value. The section header and the auxiliary entry of .text must give the same size.
TEST_F(CoffWriterHooks, TheTextExtentCoversTheWrittenBytesRoundedUpWithTheFillByte) {
    store(0x4400, {1, 2, 3, 4, 5});
    coff_begin(lk_);
    CoffFile coff = finish();
    EXPECT_EQ(coff.sections[0].physical, 0x4400u);
    EXPECT_EQ(coff.sections[0].size, 8u);
    EXPECT_EQ(coff.text, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(coff.find(".text")->value, 0x4400u);
    EXPECT_EQ(testing::aux32(coff.find(".text")->aux[0], 0), 8u);
}

// With nothing written there is no lowest address to report, so address and size are both 0, while
// the offset of the line table is still set.
TEST_F(CoffWriterHooks, AnImageWithoutWrittenBytesGivesAnEmptyText) {
    coff_begin(lk_);
    CoffFile coff = finish();
    EXPECT_EQ(coff.sections[0].physical, 0u);
    EXPECT_EQ(coff.sections[0].size, 0u);
    EXPECT_EQ(coff.sections[0].line_offset, 128u);
    EXPECT_TRUE(coff.text.empty());
}

// Two bytes at 0xFFFE round up to four, which would end at 0x10002, two bytes past the 64 KiB map.
// Those two cannot be read from the image and come from options.fill_byte. It is set to 0x3F,
// unlike the map's own 0xFF, to show which source was used.
TEST_F(CoffWriterHooks, TheRoundedTextPastTheEndOfTheMapIsFilled) {
    store(0xFFFE, {0x30, 0x41});
    lk_.options.fill_byte = 0x3F;
    coff_begin(lk_);
    CoffFile coff = finish();
    EXPECT_EQ(coff.sections[0].physical, 0xFFFEu);
    EXPECT_EQ(coff.text, (std::vector<uint8_t>{0x30, 0x41, 0x3F, 0x3F}));
}

// A .file entry's value is the index of the next one, filled in later. Here no file was begun, and
// entry 0 is .text itself: filling in a link regardless would overwrite its address 0x4400.
TEST_F(CoffWriterHooks, WithoutAFileEntryTheSectionSymbolsPatchNothing) {
    store(0x4400, {1, 2, 3, 4});
    coff_begin(lk_);
    CoffFile coff = finish();
    ASSERT_EQ(coff.symbols.size(), 2u);
    EXPECT_EQ(coff.symbols[0].name, ".text");
    EXPECT_EQ(coff.symbols[0].value, 0x4400u);
    EXPECT_EQ(coff.symbols[1].value, 0x60u);
}

// The string table starts with its own four-byte length, so the first long name is at offset 4.
// "ninechars" takes 9 characters and a NUL, which puts the next name at 4 + 10 = 14. A name of
// exactly eight characters stays in the symbol entry, without a terminator.
TEST_F(CoffWriterHooks, ShortNamesFillTheFieldAndLongOnesGoToAGrowingStringTable) {
    coff_begin(lk_);
    std::string thousand(1000, 'n');
    for (const std::string& name : {std::string("exactly8"), std::string("ninechars"), thousand})
        coff_add_symbol(lk_, name, 'e', 0, "i", 2);
    // More entries than the symbol table starts with.
    for (int k = 0; k < 600; ++k) coff_add_symbol(lk_, "s" + std::to_string(k), 'l', 0, "i", -1);
    CoffFile coff = finish();
    EXPECT_EQ(coff.symbols[0].name, "exactly8");
    EXPECT_FALSE(coff.symbols[0].long_name);
    EXPECT_EQ(coff.symbols[1].string_offset, 4u);
    EXPECT_EQ(coff.symbols[1].name, "ninechars");
    EXPECT_EQ(coff.symbols[2].string_offset, 14u);
    EXPECT_EQ(coff.symbols[2].name, thousand);
    EXPECT_EQ(coff.strings.size(), 4u + 10u + 1001u);
    // The last four entries are the two section symbols with one auxiliary entry each.
    EXPECT_EQ(coff.symbol_count, 3u + 600u + 4u);
    EXPECT_EQ(coff.symbols[602].name, "s599");
}

struct TypeCase {
    const char* type;
    int section;  // passed in
    uint16_t expected_type;
    int16_t expected_section;
    // Empty means that the symbol must have no auxiliary entry at all.
    std::vector<uint16_t> array;  // size and four dimensions, when an array
};

// The base type fills the low four bits and each derivation two bits above it: p is 1, f is 2, A
// is 3, the one nearest the base type lowest. So "pA[8:2:2]i" is 0xE, plus 3 << 4, plus 1 << 6,
// which gives 0x7E. A k on the object itself turns section 2 into 1, but a k behind a pointer does
// not, and a plain object passed with -1 keeps it.
TEST_F(CoffWriterHooks, TypeTextsMapToDerivationsAndBaseTypes) {
    const TypeCase cases[] = {
        {"C", 2, 0x2, 2, {}},     {"S", 2, 0x3, 2, {}},    {"I", 2, 0x4, 2, {}},   {"L", 2, 0x5, 2, {}},
        {"D", 2, 0x6, 2, {}},     {"X", 2, 0x8, 2, {}},    {"c", 2, 0xC, 2, {}},   {"s", 2, 0xD, 2, {}},
        {"i", 2, 0xE, 2, {}},     {"l", 2, 0xF, 2, {}},    {"V", 2, 0xC, 2, {}},   {"pC", 2, 0x12, 2, {}},
        {"pc", 2, 0x1C, 2, {}},   {"fV", 2, 0x2C, 2, {}},  {"pkC", 2, 0x12, 2, {}}, {"fkV", 2, 0x2C, 2, {}},
        {"kC", 2, 0x2, 1, {}},    {"kC", -1, 0x2, -1, {}}, {"ppppppC", 2, 0x5552, 2, {}},
        {"A[20:10]c", -1, 0x3C, 2, {20, 10, 0, 0, 0}},    {"A[20:10]kc", 2, 0x3C, 1, {20, 10, 0, 0, 0}},
        {"pA[8:2:2]i", 2, 0x7E, 2, {8, 2, 2, 0, 0}},
    };
    coff_begin(lk_);
    for (const TypeCase& c : cases) coff_add_symbol(lk_, "v", 'e', 0, c.type, c.section);
    CoffFile coff = finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const TypeCase& c = cases[k];
        const testing::CoffSymbol& s = coff.symbols[k];
        EXPECT_EQ(s.type, c.expected_type) << c.type;
        EXPECT_EQ(s.section, c.expected_section) << c.type;
        ASSERT_EQ(s.aux.size(), c.array.empty() ? 0u : 1u) << c.type;
        if (c.array.empty()) continue;
        // The array's size is at byte 6 of the auxiliary entry and four 16-bit dimensions follow
        // from byte 8; unused dimensions must be 0.
        EXPECT_EQ(testing::aux16(s.aux[0], 6), c.array[0]) << c.type;
        for (size_t d = 0; d < 4; ++d) EXPECT_EQ(testing::aux16(s.aux[0], 8 + 2 * d), c.array[1 + d]) << c.type;
    }
    EXPECT_EQ(lk_.diag.error_count, 0);
}

// The value of a bit field counts bits from the start of the structure: byte offset 2 and bit 3
// give 2 * 8 + 3 = 19.
TEST_F(CoffWriterHooks, ABitFieldMemberTakesItsBitOffset) {
    coff_begin(lk_);
    coff_begin_file(lk_, "m.c");
    DebugStruct st;
    st.text = "4 bits";
    st.tag = "bits";
    st.fields = {"2 f F[3:5]"};
    coff_add_struct(lk_, st);
    CoffFile coff = finish();
    const testing::CoffSymbol* f = coff.find("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->storage_class, C_FIELD);
    EXPECT_EQ(f->value, 19u);
    EXPECT_EQ(f->type, 14u);
    EXPECT_EQ(st.coff_index, 2);  // after the file entry and its auxiliary entry
    EXPECT_TRUE(coff.optional_flags & 0x0002);
}

// Each text breaks the grammar at one point, and the second string is the condition that must fail
// there. "A[3:2", for example, has its size and one dimension but no closing bracket. All cases
// run through the same writer, and its file is never finished.
TEST_F(CoffWriterHooks, MalformedTypeTextsFailTheirChecks) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "tymapper[i]"},     {"k", "tymapper[i]"},  {"p", "tymapper[i]"},     {"Q", "tymapper[i]"},
        {"-", "tymapper[i]"},    {"A", "*p == '['"},    {"A[", "*p == ':'"},      {"A[3", "*p == ':'"},
        {"A[3:2", "*p == ']'"},  {"A[3:2:", "*p == ']'"}, {"S[foo", "*p == ']'"}, {"F", "val == 2"},
        {"F[3]", "val == 2"},    {"F[3:", "val == 2"},  {"F[3:5", "*p == ']'"},   {"iX", "*p == 0"},
        {"S[a]b", "*p == 0"},
    };
    coff_begin(lk_);
    for (const auto& [type, check] : cases) {
        // clang 14 cannot capture a structured binding.
        const char* const text = type;
        std::string message = failure([&] { coff_add_symbol(lk_, "v", 'e', 0, text, 2); });
        EXPECT_TRUE(contains(message, std::string(check) + " at coff(")) << type << ": " << message;
    }
    EXPECT_TRUE(contains(err_.str(), "type == Q\n")) << err_.str();
}

// A structure's text needs two items, a size and a tag, and a field needs three: offset, name and
// type.
TEST_F(CoffWriterHooks, StructureTextsWithTooFewItemsFailTheirChecks) {
    coff_begin(lk_);
    for (const char* text : {"", "4", "point", "4 "}) {
        DebugStruct st;
        st.text = text;
        EXPECT_TRUE(contains(failure([&] { coff_add_struct(lk_, st); }), "items == 2 at coff(")) << text;
    }
    // The text is valid this time, so the check on the structure passes and the one on its field
    // is reached.
    DebugStruct st;
    st.text = "4 point";
    st.fields = {"0 x"};
    EXPECT_TRUE(contains(failure([&] { coff_add_struct(lk_, st); }), "items == 3 at coff("));
}

// Six derivations of two bits and a four-bit base type fill the 16-bit type field. The seventh p
// is dropped with a counted error that does not stop the writer, leaving the value that "ppppppC"
// gives.
TEST_F(CoffWriterHooks, MoreThanSixDerivationsIsACountedError) {
    coff_begin(lk_);
    coff_add_symbol(lk_, "v", 'e', 0, "pppppppC", 2);
    CoffFile coff = finish();
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_TRUE(contains(err_.str(), "COFF type 'pppppppC' has more than 6 derivations")) << err_.str();
    EXPECT_EQ(coff.symbols[0].type, 0x5552u);
}

// The field has 16 bits, and 0 marks a function's entry, so only 1 to 65535 can be stored. In
// "gen" the rows 0, 65536 and 0 are dropped and share one warning that names the first; "one"
// loses a single row and gets the singular wording; "fine" gets none.
TEST_F(CoffWriterHooks, LineNumbersOutsideTheFieldAreLeftOutWithOneWarningPerFunction) {
    coff_begin(lk_);
    coff_begin_function(lk_, "gen", 1, 0x4400, "i", 8);
    coff_add_line(lk_, 0, 0x4400);
    coff_add_line(lk_, 65536, 0x4402);
    coff_add_line(lk_, 65535, 0x4404);
    coff_add_line(lk_, 0, 0x4406);
    coff_end_function(lk_, 2);
    coff_begin_function(lk_, "one", 1, 0x4408, "i", 4);
    coff_add_line(lk_, 0, 0x4408);
    coff_add_line(lk_, 1, 0x440A);
    coff_end_function(lk_, 2);
    coff_begin_function(lk_, "fine", 1, 0x440C, "i", 2);
    coff_add_line(lk_, 3, 0x440C);
    coff_end_function(lk_, 3);
    CoffFile coff = finish();
    std::vector<uint32_t> kept;
    for (const auto& l : coff.lines)
        if (l.line != 0) kept.push_back(l.line);
    EXPECT_EQ(kept, (std::vector<uint32_t>{65535, 1, 3}));
    EXPECT_EQ(err_.str(),
              "!W {linker} COFF line numbers of 3 rows of function 'gen' (the first 0 at 4400) do not fit their "
              "field and are left out\n"
              "!W {linker} COFF line number 0 at 4408 does not fit its field and is left out\n");
    EXPECT_EQ(lk_.diag.error_count, 0);
}

// Ten rows more than fit are added, yet only one error is counted. The first rows are the ones
// kept, so the last address is that of row COFF_MAX_LINE_ENTRIES - 1. The numbers stay within 1 to
// 100, so that none is left out for its value instead.
TEST_F(CoffWriterHooks, AFullLineTableIsOneCountedErrorAndItsCountStaysRight) {
    coff_begin(lk_);
    for (uint32_t k = 0; k < COFF_MAX_LINE_ENTRIES + 10; ++k) coff_add_line(lk_, 1 + k % 100, 0x4400 + k);
    CoffFile coff = finish();
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_EQ(coff.sections[0].line_count, COFF_MAX_LINE_ENTRIES);
    EXPECT_EQ(testing::aux16(coff.find(".text")->aux[0], 6), COFF_MAX_LINE_ENTRIES);
    EXPECT_EQ(coff.lines.back().address, 0x4400u + COFF_MAX_LINE_ENTRIES - 1);
}

// An auxiliary entry holds 14 characters of the name, so 255 * 14 fills the limit exactly and one
// character more is the error; that name still keeps its 255 entries. The second .file entry has
// index 256, after the first and its 255 auxiliary entries.
TEST_F(CoffWriterHooks, AFileNameBeyond255AuxiliaryEntriesIsACountedError) {
    coff_begin(lk_);
    coff_begin_file(lk_, std::string(255 * 14, 'a'));
    coff_begin_file(lk_, std::string(255 * 14 + 1, 'b'));
    CoffFile coff = finish();
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_EQ(coff.symbols[0].aux.size(), 255u);
    EXPECT_EQ(coff.symbols[1].aux.size(), 255u);
    EXPECT_EQ(coff.symbols[0].value, 256u);  // the next .file entry
}

// A tag that is known but has no index yet leaves its symbol pending until coff_end_file, which
// warns if the tag is still not written.
TEST_F(CoffWriterHooks, TagsNotWrittenYetArePendedAndTheTableHasALimit) {
    coff_begin(lk_);
    std::deque<DebugStruct> structs(1);
    structs[0].tag = "later";  // read, but its layout is not written yet
    // The scope holds a pointer to the local deque, which must therefore live as long as the hooks
    // may look tags up.
    lk_.debug.scopes[SCOPE_FILE] = StructScope{&structs, "m.c"};
    EXPECT_EQ(find_struct_tag(lk_, "later", false), -1);
    coff_add_symbol(lk_, "a_rather_long_name", 'e', 0, "S[later]", 2);
    coff_end_file(lk_);
    EXPECT_TRUE(contains(err_.str(), "  File m.c \nwarning: COFF no struct tag 'later' found for symbol (0) "
                                     "a_rather_long_name\n"))
        << err_.str();

    // A full table's worth of pending tags fits again, so coff_end_file must have emptied it; an
    // entry left over would end the run inside this loop, outside the try block.
    for (size_t k = 0; k < COFF_MAX_PENDING_TAGS; ++k) coff_add_symbol(lk_, "v", 'e', 0, "S[x]", 2);
    try {
        coff_add_symbol(lk_, "v", 'e', 0, "S[x]", 2);
        ADD_FAILURE() << "no overflow";
    } catch (const RunExit& e) {
        // An overflow exits with -1, unlike a failed consistency check, which exits with 1.
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_TRUE(contains(err_.str(), "COFF backpatch table overflowed\n")) << err_.str();
}

}  // namespace
}  // namespace lodex
