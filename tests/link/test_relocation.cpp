/*
 * Tests the relocation step of the linker by feeding it object-file record lines and checking the
 * image bytes, the recorded fields and the diagnostics that result. A T line fills the pass's
 * record with an address and values; the R or P line fed after it patches or checks those values,
 * so the order of the two matters. A hand-built module gives the lines their sections and symbols
 * by index. Table-driven suites cover the field modes, dropped records, recorded fields and page
 * definitions, while single tests cover state carried between records, limits and errors that end
 * the run. The record's field helpers are also tested without a link, and one test runs a whole
 * link.
 */
#include "link/relocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/driver.h"
#include "link/pass.h"
#include "link/relocated_fields.h"
#include "support/link_fixture.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

// One module by hand: sections of a text, a data, an absolute, a paged and
// a high (above 64 KiB) area, and two symbols, read in hexadecimal.
class Reloc : public ::testing::Test {
protected:
    // Builds the module the record lines index into. A line's section index is a slot in m.areas
    // (0 text, 1 data, 2 vec, 3 page, 4 high) and its symbol index a slot in m.symbols (0 target,
    // 1 label), so reordering either list changes the meaning of the case tables.
    void SetUp() override {
        pass_.scanner.radix = 16;
        create_memory_maps(lk_, 0xFF, 0x20000);
        lk_.areas.text_start = 0x1000;
        lk_.areas.max_address = 0x1FFFF;

        area(text_, text_sec_, "text", 0, 0x1000);
        area(data_, data_sec_, "data", A_RAM, 0x0200);
        area(vec_, vec_sec_, "vec", A_ABS, 0);
        area(page_, page_sec_, "page", A_PAG, 0x0300);
        area(high_, high_sec_, "high", 0, 0x12000);

        target_.name = "target";
        target_.flags = SYM_DEFINED;
        label_.name = "label";
        label_.flags = SYM_DEFINED;
        // With a section, the symbol's value counts from that section's address: label resolves to
        // 0x1000 + 0x10 = 0x1010. target_ has no section, so the value a test gives it is used as
        // it stands.
        label_.section = &text_sec_;
        label_.value = 0x10;

        Module& m = lk_.modules.emplace_back();
        m.name = "main";
        m.areas = {&text_sec_, &data_sec_, &vec_sec_, &page_sec_, &high_sec_};
        m.symbols = {&target_, &label_};
        module_ = &m;
        // Relocation takes the name shown in its diagnostics from the module of the section in the
        // R line's header, so each section needs this link back.
        for (AreaSection* s : m.areas) s->module = module_;
    }

    // Ties an area and its only section together at one address. Some tests later move just one of
    // the two: the section's address decides where a record lands, the area's address is what the
    // page check looks at.
    void area(Area& a, AreaSection& s, const char* name, uint8_t flags, uint32_t address) {
        a.name = name;
        a.flags = flags;
        a.address = address;
        a.sections = {&s};
        s.area = &a;
        s.address = address;
    }

    // Hands one record line to relocation as the dispatcher does.
    void feed(const std::string& text, Module* module) {
        // The scanner is given a bare pointer to the characters, so the line is stored in the
        // fixture rather than left in the caller's temporary. lines_ is a deque because push_back
        // there does not move the strings already stored, which a growing vector would do.
        lines_.push_back(text);
        pass_.scanner.point_at(lines_.back().c_str());
        // Taking the letter here leaves the scanner just behind it, where the handler chosen by
        // dispatch_relocation reads its first number.
        int letter = pass_.scanner.get_nonblank();
        dispatch_relocation(lk_, pass_, letter, module);
    }
    void feed(const std::string& text) { feed(text, module_); }

    // Copies n bytes out without a range check, so address + n must stay within the map's bytes.
    std::vector<uint8_t> bytes_at(int map, uint32_t address, size_t n) {
        const Image& image = find_memory_map(lk_, map);
        return {image.bytes.begin() + address, image.bytes.begin() + address + n};
    }
    // Adding the marks up gives a count because a written byte is marked 1 and an untouched one 0.
    // Comparing it with the expected size shows stray writes that bytes_at alone would not.
    size_t written_count(int map) {
        const Image& image = find_memory_map(lk_, map);
        size_t n = 0;
        for (uint8_t w : image.written) n += w;
        return n;
    }

    // Runs f and gives the RunExit it ended with, with the diagnostic text.
    RunExit run_to_exit(const std::function<void()>& f) {
        // The link state outlives the exception, so the caller can still inspect err_ and the
        // image after the run has ended.
        try {
            f();
        } catch (const RunExit& e) {
            return e;
        }
        // ADD_FAILURE does not leave the function, so a value must still be returned; its status 0
        // differs from the nonzero statuses the callers expect.
        ADD_FAILURE() << "the run did not end";
        return RunExit(0);
    }

    // Members are initialised in the order they are declared: lk_ is built from the two streams
    // and pass_ from lk_, so these three lines cannot be swapped.
    std::ostringstream out_, err_;
    Link lk_{out_, err_};
    PassState pass_ = start_pass(lk_, 1);
    Area text_, data_, vec_, page_, high_;
    AreaSection text_sec_, data_sec_, vec_sec_, page_sec_, high_sec_;
    Symbol target_, label_;
    Module* module_ = nullptr;
    std::deque<std::string> lines_;
};

// One T line and one R line with the outcome expected. An R line is two header values, a section
// index pair, then entries of mode, position and index pair. Positions count the T line's values
// including its two address values, so position 2 is the first data byte. In the first case T
// gives address 0x0004 and the word 0x1234; the text section adds 0x1000 to both, which puts
// 0x2234 at 0x1004 as 34 22.
struct ModeCase {
    const char* name;
    bool msb_first;
    // PC-relative cases subtract the address just behind the field: the word at 0x1002 with target
    // 0x1100 gets 0x1100 - 0x1004 = 0xFC, the byte at 0x1000 with target 0x1010 gets 0x1010 -
    // 0x1001 = 0x0F. In the first 64 KiB the word wraps: 0x0100 - 0xF004 gives 0x10FC.
    uint32_t target;  // value of symbol 0
    const char* text;
    // Jumps count 16-bit words from the address after the jump: target 0x1400 from 0x1000 gives
    // (0x1400 - 0x1002) / 2 = 0x1FF, so 0x3C02 becomes 0x3DFF. A 20-bit field uses two entries,
    // the first giving only the position of the extension word. For 0x12345 the high digit 1 turns
    // 0x1800 into 0x1900 at bit 8 or 0x1801 at bit 0, and 0x2345 goes into the field.
    const char* reloc;
    uint32_t address;            // where the record's bytes land in map 0
    // The count matters as much as the values: a byte entry works on a two-byte field and drops
    // one of the two, so a T line with three data values writes two bytes.
    std::vector<uint8_t> bytes;  // exactly these are written, nothing else
    // A field that overflows is still patched and written. Jumps 1026 bytes after and 1022 before
    // both leave 0x3E00, since 0x200 and -0x200 have the same low ten bits; the message is all
    // that tells them apart.
    const char* message;         // the one error expected, or null
};

// Test listings show a case by its name, not as a dump of its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Text section at 0x1000, data section at 0x0200, symbol 1 at text+0x10.
const ModeCase kModeCases[] = {
    {"word_section_and_record_address", false, 0, "T 04 00 34 12", "R 00 00 00 00 00 02 00 00", 0x1004,
     {0x34, 0x22}, nullptr},
    {"word_other_section", false, 0, "T 00 00 10 00", "R 00 00 00 00 00 02 01 00", 0x1000, {0x10, 0x02}, nullptr},
    {"word_symbol", false, 0xBEEF, "T 00 00 00 00", "R 00 00 00 00 02 02 00 00", 0x1000, {0xEF, 0xBE}, nullptr},
    {"word_symbol_in_a_section", false, 0, "T 00 00 00 00", "R 00 00 00 00 02 02 01 00", 0x1000, {0x10, 0x10},
     nullptr},
    {"word_msb_first", true, 0xBEEF, "T 00 04 00 00", "R 00 00 00 00 02 02 00 00", 0x1004, {0xBE, 0xEF}, nullptr},
    {"pcrel_word", false, 0x1100, "T 00 00 00 00 00 00", "R 00 00 00 00 06 04 00 00", 0x1000,
     {0x00, 0x00, 0xFC, 0x00}, nullptr},
    {"pcrel_byte", false, 0x1010, "T 00 00 00 00", "R 00 00 00 00 07 02 00 00", 0x1000, {0x0F}, nullptr},
    {"byte_lsb_keeps_low_byte_first", false, 0x1234, "T 00 00 00 00 AA", "R 00 00 00 00 03 02 00 00", 0x1000,
     {0x34, 0xAA}, nullptr},
    {"byte_lsb_hibyte", false, 0x1234, "T 00 00 00 00 AA", "R 00 00 00 00 43 02 00 00", 0x1000, {0x12, 0xAA},
     nullptr},
    {"byte_msb_keeps_second", true, 0x1234, "T 00 00 00 00 AA", "R 00 00 00 00 03 02 00 00", 0x1000,
     {0x34, 0xAA}, nullptr},
    {"byte_msb_hibyte", true, 0x1234, "T 00 00 00 00 AA", "R 00 00 00 00 43 02 00 00", 0x1000, {0x12, 0xAA},
     nullptr},
    // Without the two dropped bytes the field would be at 0x1004 and get 0x022E.
    {"two_byte_entries_lower_a_later_pcrel_field", false, 0x1234, "T 00 00 00 00 00 00 00 00",
     "R 00 00 00 00 03 02 00 00 03 04 00 00 06 06 00 00", 0x1000, {0x34, 0x34, 0x30, 0x02}, nullptr},
    // A JMP whose 10-bit field holds 2 before relocation.
    {"jump_to_itself", false, 0x1000, "T 00 00 02 3C", "R 00 00 00 00 82 02 00 00", 0x1000, {0xFF, 0x3F}, nullptr},
    {"jump_1024_after_is_511", false, 0x1400, "T 00 00 02 3C", "R 00 00 00 00 82 02 00 00", 0x1000, {0xFF, 0x3D},
     nullptr},
    {"jump_1026_after_overflows", false, 0x1402, "T 00 00 02 3C", "R 00 00 00 00 82 02 00 00", 0x1000,
     {0x00, 0x3E}, "PC relative offset larger than 10 bits to 'target'"},
    {"jump_1022_before_is_minus_512", false, 0x0C02, "T 00 00 02 3C", "R 00 00 00 00 82 02 00 00", 0x1000,
     {0x00, 0x3E}, nullptr},
    {"jump_1024_before_overflows", false, 0x0C00, "T 00 00 02 3C", "R 00 00 00 00 82 02 00 00", 0x1000,
     {0xFF, 0x3D}, "PC relative offset larger than 10 bits to 'target'"},
    {"jump_to_a_section_names_its_area", false, 0, "T 00 00 02 3C", "R 00 00 00 00 80 02 01 00", 0x1000,
     {0xFF, 0x3C}, "PC relative offset larger than 10 bits to 'data'"},
    // An extension word 0x1800 before a 20-bit field.
    {"addr20_high_bits_at_8", false, 0x12345, "T 00 00 00 18 00 00", "R 00 00 00 00 08 02 12 04 00 00", 0x1000,
     {0x00, 0x19, 0x45, 0x23}, nullptr},
    {"addr20_high_bits_at_0", false, 0x12345, "T 00 00 00 18 00 00", "R 00 00 00 00 08 02 22 04 00 00", 0x1000,
     {0x01, 0x18, 0x45, 0x23}, nullptr},
    {"addr20_ignores_byte_order", true, 0x12345, "T 00 00 00 18 00 00", "R 00 00 00 00 08 02 12 04 00 00",
     0x1000, {0x00, 0x19, 0x45, 0x23}, nullptr},
    // A 16-bit field takes -0x8000..0xFFFF, its addend (held in 16 bits)
    // read as negative or not; a value beyond is named, never cut short.
    {"word_above_16_bits_is_an_error", false, 0x1CF08, "T 00 00 00 00", "R 00 00 00 00 02 02 00 00", 0x1000,
     {0x08, 0xCF}, "value 0x1cf08 of 'target' does not fit the 16-bit field at 0x1000"},
    {"word_at_the_top_of_16_bits", false, 0xFFFF, "T 00 00 00 00", "R 00 00 00 00 02 02 00 00", 0x1000,
     {0xFF, 0xFF}, nullptr},
    {"word_with_a_negative_addend", false, 0x0200, "T 00 00 FE FF", "R 00 00 00 00 02 02 00 00", 0x1000,
     {0xFE, 0x01}, nullptr},
    {"word_with_a_negative_addend_above_16_bits", false, 0x10010, "T 00 00 FE FF", "R 00 00 00 00 02 02 00 00",
     0x1000, {0x0E, 0x00}, "value 0x1000e of 'target' does not fit the 16-bit field at 0x1000"},
    {"word_msb_first_above_16_bits", true, 0x10000, "T 00 00 00 01", "R 00 00 00 00 02 02 00 00", 0x1000,
     {0x00, 0x01}, "value 0x10001 of 'target' does not fit the 16-bit field at 0x1000"},
    {"pcrel_word_out_of_reach", false, 0x20000, "T 00 00 00 00 00 00", "R 00 00 00 00 06 04 00 00", 0x1000,
     {0x00, 0x00, 0xFC, 0xEF}, "value 0x1effc of 'target' does not fit the 16-bit field at 0x1002"},
    // Field and target in the first 64 KiB: the offset wraps there.
    {"pcrel_word_wraps_in_the_first_64k", false, 0x0100, "T 00 E0 00 00 00 00", "R 00 00 00 00 06 04 00 00", 0xF000,
     {0x00, 0x00, 0xFC, 0x10}, nullptr},
    // A PC-relative byte is a whole value; other bytes keep a byte of one.
    {"pcrel_byte_out_of_range", false, 0x1200, "T 00 00 00 00", "R 00 00 00 00 07 02 00 00", 0x1000, {0xFF},
     "value 0x1ff of 'target' does not fit the byte field at 0x1000"},
    {"pcrel_byte_backwards", false, 0x0F81, "T 00 00 00 00", "R 00 00 00 00 07 02 00 00", 0x1000, {0x80}, nullptr},
    {"long", false, 0x12345678, "T 00 00 01 00 00 00", "R 00 00 00 00 3A 02 00 00", 0x1000,
     {0x79, 0x56, 0x34, 0x12}, nullptr},
    {"long_carries_into_the_top_bytes", false, 0x00000001, "T 00 00 FF FF FF 00", "R 00 00 00 00 3A 02 00 00",
     0x1000, {0x00, 0x00, 0x00, 0x01}, nullptr},
};

class RelocMode : public Reloc, public ::testing::WithParamInterface<ModeCase> {};

// Feeds the pair of lines and checks the result from three sides: the bytes at the expected
// address, the number of bytes written in map 0 with none in map 2, and the diagnostics.
TEST_P(RelocMode, PatchesTheFieldAndWritesTheKeptBytes) {
    const ModeCase& c = GetParam();
    lk_.msb_first = c.msb_first;
    target_.value = c.target;
    feed(c.text);
    feed(c.reloc);
    EXPECT_EQ(bytes_at(0, c.address, c.bytes.size()), c.bytes);
    EXPECT_EQ(written_count(0), c.bytes.size());
    EXPECT_EQ(written_count(2), 0u);
    if (c.message) {
        // The text is searched for rather than compared whole, as a source name and line number
        // stand before the {linker} tag.
        EXPECT_NE(err_.str().find(std::string("{linker} ") + c.message + "\n"), std::string::npos) << err_.str();
        EXPECT_EQ(lk_.diag.error_count, 1);
    } else {
        EXPECT_EQ(err_.str(), "");
    }
}

// GoogleTest builds the test's name from this string, so case names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, RelocMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pair of lines whose R entry cannot be applied. A field must start at position 2 or later,
// behind the address, and end within the T line's values: a word at 2 needs four values, a 32-bit
// field six. The huge position guards the range check itself, since 0xFFFFFFFF + 2 in 32 bits
// wraps to 1 and would look like a position in range.
struct DropCase {
    const char* name;
    const char* text;
    const char* reloc;
    const char* message;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

const DropCase kDropCases[] = {
    {"symbol_index_beyond_the_module", "T 00 00 00 00", "R 00 00 00 00 02 02 05 00", "R symbol error"},
    {"position_inside_the_address", "T 00 00 00 00", "R 00 00 00 00 00 01 00 00", "R input error"},
    {"word_past_the_record_end", "T 00 00 00", "R 00 00 00 00 00 02 00 00", "R input error"},
    {"long_past_the_record_end", "T 00 00 00 00 00", "R 00 00 00 00 3A 02 00 00", "R input error"},
    {"huge_position", "T 00 00 00 00", "R 00 00 00 00 00 FFFFFFFF 00 00", "R input error"},
    {"ext_position_past_the_record", "T 00 00 00 00", "R 00 00 00 00 08 03", "R input error"},
    {"entry_without_a_position", "T 00 00 00 00", "R 00 00 00 00 02", "R input error"},
    {"entry_item_not_a_number", "T 00 00 00 00", "R 00 00 00 00 zz 02 00 00", "R input error"},
    {"index_pair_cut_short", "T 00 00 00 00", "R 00 00 00 00 02 02 00", "R input error"},
    {"record_without_an_address", "T 05", "R 00 00 00 00", "R input error"},
    // A bad entry after a good one: the good one's work is dropped too.
    {"bad_entry_after_a_good_one", "T 00 00 00 00 00 00", "R 00 00 00 00 00 02 00 00 00 05 00 00",
     "R input error"},
};

class RelocDrop : public Reloc, public ::testing::WithParamInterface<DropCase> {};

// Checks that a faulty entry costs the whole record, and is reported once. With a good entry
// first, nothing may reach the image before the last entry has been read.
TEST_P(RelocDrop, ReportsAndWritesNothing) {
    const DropCase& c = GetParam();
    lk_.options.output_format = FORMAT_IHX;
    feed(c.text);
    feed(c.reloc);
    EXPECT_EQ(written_count(0), 0u);
    EXPECT_EQ(written_count(2), 0u);
    EXPECT_NE(err_.str().find(std::string("{linker} ") + c.message + "\n"), std::string::npos) << err_.str();
    EXPECT_EQ(lk_.diag.error_count, 1);
    // The mark stays on the record after the R line is done, so later steps can tell it was given
    // up.
    EXPECT_TRUE(pass_.record.rejected);
}

INSTANTIATE_TEST_SUITE_P(Faults, RelocDrop, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The position of the extension word is kept in the record state and outlives the T line that came
// with it. A mode-12 entry may therefore rely on an earlier record's mode-08 entry, but the
// position has to be checked again against the length of the current record.
TEST_F(Reloc, ExtPositionCarriesOverToTheNextRecordButMustFitIt) {
    target_.value = 0x30000;
    feed("T 00 00 00 18 00 00");
    feed("R 00 00 00 00 08 02 12 04 00 00");
    feed("T 06 00 00 14 00 00");
    feed("R 00 00 00 00 12 04 00 00");  // no mode-8 entry: the extension word is still at 2
    // The second record starts at 0x1000 + 6. Its extension word 0x1400 takes the high digit 3 of
    // 0x30000 at bit 8 and becomes 0x1700, stored as 00 17; the low 16 bits of the target are
    // zero.
    EXPECT_EQ(bytes_at(0, 0x1006, 4), (std::vector<uint8_t>{0x00, 0x17, 0x00, 0x00}));
    EXPECT_EQ(err_.str(), "");

    feed("T 00 02 00 00 00 00");
    feed("R 00 00 00 00 08 04 12 02 00 00");  // ext word at 4, field at 2
    EXPECT_EQ(bytes_at(0, 0x1200, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x03}));
    feed("T 00 03 00 00");
    feed("R 00 00 00 00 12 02 00 00");  // position 4 lies past this shorter record
    // Twelve bytes are the three good records of four bytes each. The last record has four values,
    // so a word at position 4 would lie behind them and the record is dropped.
    EXPECT_EQ(written_count(0), 12u);
    EXPECT_NE(err_.str().find("{linker} R input error\n"), std::string::npos);
}

// The record of fields that touch the code Trimwise may change: with the
// stretch 0x1000..0x1FFF, each field as the processor reads it, with its
// place, kind and what it names.
struct FieldCase {
    const char* name;
    const char* text;
    const char* reloc;
    uint32_t target;  // value of symbol 0
    // A field is recorded if it lies in the stretch or its value does. The word at 0x1020 naming
    // 0x0200 counts through its place, the word at 0x0200 naming 0x1004 through its value, and a
    // word in data naming data is left out.
    bool recorded;
    // Where the patched field itself lies. For the 20-bit case that is 0x0202, not the extension
    // word at 0x0200.
    uint32_t address;
    FieldKind kind;
    // The full address the field stands for, not the bits stored in it: the high-byte case stores
    // 0x12 but records 0x1234. The PC-relative word at 0x1002 stores 0xFC, which read from its own
    // address gives 0x1002 + 0xFC = 0x10FE, two below the target 0x1100.
    uint32_t value;
    bool names_symbol;  // else the section of the entry
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

const FieldCase kFieldCases[] = {
    {"word_naming_code", "T 00 00 04 00", "R 00 00 01 00 00 02 00 00", 0, true, 0x0200, FieldKind::Word16, 0x1004,
     false},
    {"word_symbol_plus_offset", "T 00 00 03 00", "R 00 00 01 00 02 02 00 00", 0x1100, true, 0x0200,
     FieldKind::Word16, 0x1103, true},
    {"word_in_code_naming_data", "T 20 00 00 00", "R 00 00 00 00 00 02 01 00", 0, true, 0x1020, FieldKind::Word16,
     0x0200, false},
    {"word_naming_data_from_data", "T 00 00 00 00", "R 00 00 01 00 00 02 01 00", 0, false, 0, FieldKind::Word16, 0,
     false},
    // The processor reads a symbolic operand from the extension word's address.
    {"pc_relative", "T 00 00 00 00 00 00", "R 00 00 00 00 06 04 00 00", 0x1100, true, 0x1002, FieldKind::PcRelative,
     0x10FE, true},
    {"jump", "T 00 00 02 3C", "R 00 00 00 00 82 02 00 00", 0x1400, true, 0x1000, FieldKind::Jump10, 0x1400, true},
    {"byte_high", "T 00 00 00 00 AA", "R 00 00 01 00 43 02 00 00", 0x1234, true, 0x0200, FieldKind::Byte, 0x1234,
     true},
    {"addr20", "T 00 00 00 18 00 00", "R 00 00 01 00 08 02 12 04 00 00", 0x1234, true, 0x0202, FieldKind::Addr20,
     0x1234, true},
    {"long", "T 00 00 00 00 00 00", "R 00 00 01 00 3A 02 00 00", 0x1010, true, 0x0200, FieldKind::Long32, 0x1010,
     true},
    {"absolute_area", "T FE FF 00 00", "R 00 00 02 00 02 02 00 00", 0x1010, true, 0xFFFE, FieldKind::Word16, 0x1010,
     true},
};

class RelocField : public Reloc, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RelocField, RecordsFieldsThatTouchTheStretch) {
    const FieldCase& c = GetParam();
    // The second number is one past the end. Without a stretch no fields are recorded, so it has
    // to be set before the R line is fed.
    lk_.fields.stretches = {{0x1000, 0x2000}};
    target_.value = c.target;
    feed(c.text);
    feed(c.reloc);
    EXPECT_EQ(err_.str(), "");
    // ASSERT ends the test on a wrong count, which keeps the access to element 0 below within
    // range.
    ASSERT_EQ(lk_.fields.fields.size(), c.recorded ? 1u : 0u);
    if (!c.recorded) return;
    const RelocatedField& f = lk_.fields.fields[0];
    EXPECT_EQ(f.address, c.address);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.value, c.value);
    // 0xFFFE occurs only in the case placed in the absolute area, so the address is enough to tell
    // which map to expect.
    EXPECT_EQ(f.map, c.address == 0xFFFE ? 2 : 0);
    EXPECT_EQ(f.symbol, c.names_symbol ? &target_ : nullptr);
    // The section is the one the entry names, not the one holding the field: the word at 0x1020
    // lies in text but must give data_sec_. The section cases have the values 0x1004 and 0x0200,
    // so 0x1000 separates them.
    EXPECT_EQ(f.section, c.names_symbol ? nullptr : (c.value < 0x1000 ? &data_sec_ : &text_sec_));
    EXPECT_EQ(f.describe(), c.names_symbol ? "module 'main', symbol 'target'"
                                           : (c.value < 0x1000 ? "module 'main', area 'data'" : "module 'main', area 'text'"));
}

INSTANTIATE_TEST_SUITE_P(Fields, RelocField, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Recording has two conditions: a stretch must exist and the record must survive to its last
// entry. Here the first entry would be recorded by itself, but the word at position 5 needs seven
// values and there are six, so the first field must not stay behind in lk_.fields.
TEST_F(Reloc, FieldsOfADroppedRecordAndWithoutAStretchAreNotRecorded) {
    target_.value = 0x1010;
    feed("T 00 00 00 00");
    feed("R 00 00 01 00 02 02 00 00");
    EXPECT_TRUE(lk_.fields.fields.empty());  // no compressor option: no stretch
    lk_.fields.stretches = {{0x1000, 0x2000}};
    feed("T 00 00 00 00 00 00");
    feed("R 00 00 01 00 02 02 00 00 00 05 00 00");  // the second entry abandons the record
    EXPECT_TRUE(lk_.fields.fields.empty());
}

// The absolute area starts at 0, so the record's own address 0xFFFE is final. An R line without
// entries copies the values unpatched.
TEST_F(Reloc, RecordOfAnAbsoluteAreaLandsInMapTwo) {
    feed("T FE FF 00 F0");
    feed("R 00 00 02 00");
    EXPECT_EQ(bytes_at(2, 0xFFFE, 2), (std::vector<uint8_t>{0x00, 0xF0}));
    EXPECT_EQ(written_count(2), 2u);
    EXPECT_EQ(written_count(0), 0u);
}

// A T line's address holds only 16 bits, so the part above them comes from the section: 0x12000 +
// 0x0010 = 0x12010, of which 0x01 is kept apart in address_high.
TEST_F(Reloc, SectionAbove64KiBCarriesTheHighAddressBits) {
    feed("T 10 00 AA BB");
    feed("R 00 00 04 00");
    EXPECT_EQ(pass_.record.address_high, 0x01);
    EXPECT_EQ(bytes_at(0, 0x12010, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
}

// The image and the S-records carry 24 address bits: a record above them,
// or one whose address passes 32 bits, is reported and dropped rather than
// stored at its address cut short.
TEST_F(Reloc, RecordBeyond24AddressBitsIsDroppedNotWrapped) {
    lk_.diag.line_number = 3;
    // 0xFFFF00 + 0x0100 is 0x1000000, the first address that needs a 25th bit.
    high_sec_.address = 0xFFFF00;
    feed("T 00 01 AA BB");
    feed("R 00 00 04 00");
    // 0xFFFFFF00 + 0x0110 is 0x100000010. In 32 bits that sum would come out as 0x10 and the byte
    // would land at the bottom of the image, so the sum has to be wider than the section's
    // address.
    high_sec_.address = 0xFFFFFF00;
    feed("T 10 01 CC");
    feed("R 00 00 04 00");
    EXPECT_EQ(err_.str(),
              "!E main(3): {linker} Record at 0x1000000 in area 'high' lies beyond address 0xffffff\n"
              "!E main(3): {linker} Record at 0x100000010 in area 'high' lies beyond address 0xffffff\n");
    EXPECT_EQ(lk_.diag.error_count, 2);
    EXPECT_EQ(written_count(0), 0u);

    // The last address the record can start at reaches the image intact.
    high_sec_.address = 0xFFFF00;
    feed("T FF 00 DD");
    // 0xFFFF00 + 0xFF = 0xFFFFFF passes the 24-bit check. Storing it then ends the run, as SetUp
    // made the map with size 0x20000, and that message shows the address uncut. The count of 3 is
    // the two address values and one data value.
    RunExit e = run_to_exit([&] { feed("R 00 00 04 00"); });
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(err_.str().find("addr 0xffffff rtcnt 3 MAX 0x20000\n"), std::string::npos) << err_.str();
}

// Unlike a bad entry, a bad header value does not reject the record: the error is counted and the
// word still becomes 0x1234 + 0x1000 = 0x2234.
TEST_F(Reloc, NonZeroHeaderIsReportedButTheRecordIsKept) {
    feed("T 00 00 34 12");
    feed("R 01 00 00 00 00 02 00 00");
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_NE(err_.str().find("{linker} R input error\n"), std::string::npos);
    EXPECT_EQ(bytes_at(0, 0x1000, 2), (std::vector<uint8_t>{0x34, 0x22}));
}

TEST_F(Reloc, SourceBecomesTheModuleOfTheSection) {
    // The source name is not set here, so main in the expected text can only come from handling
    // the R line.
    lk_.diag.line_number = 9;
    feed("T 00 00 02 3C");
    feed("R 00 00 00 00 82 02 00 00");  // target 0 is far behind 0x1000
    EXPECT_EQ(err_.str(), "!E main(9): {linker} PC relative offset larger than 10 bits to 'target'\n");
}

// An out-of-range section index in an R line ends the run with status -1, whether it stands in the
// header or in an entry. An out-of-range symbol index is milder: it is reported and only its
// record is dropped.
TEST_F(Reloc, IndexesOutOfRangeEndTheRun) {
    feed("T 00 00 00 00");
    RunExit slot = run_to_exit([&] { feed("R 00 00 07 00"); });
    EXPECT_EQ(slot.status, -1);
    EXPECT_NE(err_.str().find("{internal message} R0x7 max areas is 5\n"), std::string::npos) << err_.str();

    feed("T 00 00 00 00");
    RunExit entry = run_to_exit([&] { feed("R 00 00 00 00 00 02 09 00"); });
    EXPECT_EQ(entry.status, -1);
    EXPECT_NE(err_.str().find("{internal message} relocation mode 0 area 0x9, max 5\n"), std::string::npos);

    // Before any H record there is no module: every index is out of range.
    feed("T 00 00 00 00", nullptr);
    // The null module is treated as one with no areas, so even index 0 fails. Zero is printed
    // without the 0x prefix, hence R0 here against R0x7 above.
    RunExit none = run_to_exit([&] { feed("R 00 00 00 00", nullptr); });
    EXPECT_EQ(none.status, -1);
    EXPECT_NE(err_.str().find("{internal message} R0 max areas is 0\n"), std::string::npos);
    EXPECT_EQ(written_count(0), 0u);
}

// Mode 42 asks for the high byte but lacks the byte bit that 43 carries. This is taken as an
// internal inconsistency and ends the run, and its text is looked up in the exception rather than
// in err_.
TEST_F(Reloc, HighByteWithoutByteModeFailsTheConsistencyCheck) {
    feed("T 00 00 00 00");
    RunExit e = run_to_exit([&] { feed("R 00 00 00 00 42 02 00 00"); });
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("has_hibyte == 0 at lkrloc("), std::string::npos) << e.message;
}

TEST_F(Reloc, UnknownOperationIsCounted) {
    dispatch_relocation(lk_, pass_, 'Q', module_);
    // Neither a source nor a line number has been set here, so the message starts with !ERROR
    // instead of !E and a place.
    EXPECT_EQ(err_.str(), "!ERROR {linker} undefined relocation operation\n");
    EXPECT_EQ(lk_.diag.error_count, 1);
}

TEST_F(Reloc, IndexPairFollowsTheByteOrder) {
    lines_.push_back("01 02");
    pass_.scanner.point_at(lines_.back().c_str());
    EXPECT_EQ(read_index_pair(pass_.scanner, lk_.msb_first), 0x0201u);
    lk_.msb_first = true;
    // The first read moved the scanner on, so it is pointed at the start of the same stored line
    // again.
    pass_.scanner.point_at(lines_.back().c_str());
    EXPECT_EQ(read_index_pair(pass_.scanner, lk_.msb_first), 0x0102u);
}

// The record's field access, apart from any relocation: both byte orders of
// a 16-bit field, the little-endian 32-bit field, and a value above 255
// where each helper meets one.
TEST(TextRecordFields, ReadAndWriteInTheByteOrder) {
    TextRecord r;
    // Different values at each position make a wrong offset or byte order visible: positions 2 and
    // 3 hold 0x33 and 0x44, giving 0x4433 or 0x3344.
    for (int i = 0; i < 8; ++i) r.text_values[i] = static_cast<uint32_t>(0x11 * (i + 1));  // 11 22 33 ...
    EXPECT_EQ(r.read8(3), 0x44u);
    EXPECT_EQ(r.read16(2, false), 0x4433u);
    EXPECT_EQ(r.read16(2, true), 0x3344u);
    EXPECT_EQ(r.read32(4), 0x88776655u);
    EXPECT_EQ(r.address16(false), 0x2211u);
    EXPECT_EQ(r.address16(true), 0x1122u);

    r.write16(2, 0x1ABCD, false);  // bits above 16 do not reach the record
    EXPECT_EQ(r.text_values[2], 0xCDu);
    EXPECT_EQ(r.text_values[3], 0xABu);
    r.write16(2, 0xABCD, true);
    EXPECT_EQ(r.text_values[2], 0xABu);
    EXPECT_EQ(r.text_values[3], 0xCDu);
    r.write32(4, 0x01020304);
    EXPECT_EQ(r.text_values[4], 0x04u);
    EXPECT_EQ(r.text_values[7], 0x01u);
    EXPECT_EQ(r.read32(4), 0x01020304u);

    // A value above 255 (left by a byte relocation, or read so from a T
    // record): the low-byte position gives only its byte, the high-byte
    // position carries its upper bits into the word.
    r.text_values[0] = 0x1FF;
    r.text_values[1] = 0x102;
    EXPECT_EQ(r.read8(0), 0xFFu);
    // Low part 0xFF plus 0x102 shifted up by eight bits gives 0x102FF. address16 builds the same
    // word but cuts it to 16 bits, so it returns 0x02FF.
    EXPECT_EQ(r.read16(0, false), 0x102FFu);
    EXPECT_EQ(r.read16(0, true), 0x1FF02u);
    EXPECT_EQ(r.address16(false), 0x02FFu);
    r.write8(0, 0x1AB);
    EXPECT_EQ(r.text_values[0], 0x1ABu) << "the whole value is kept; the image takes its low byte";
}

// The field operations on a record alone, in both byte orders.
TEST(TextRecordFields, FieldOperationsPatchInPlace) {
    // One call on a prepared record. The result is the patched value for words and bytes, and for
    // add_jump10 whether the offset fits: -4 bytes is -2 words, stored as 0x3FE, and gives 1; 1024
    // bytes is 512 words, which gives 0 although the field is patched all the same.
    struct Case {
        const char* name;
        std::function<uint32_t(TextRecord&)> patch;
        std::vector<uint32_t> before, after;
        uint32_t result;
        // -1 matches no position, so cases that leave it out expect all values kept. In byte_lsb
        // 0xF8 + 0x0F = 0x107 stays whole at position 2 and position 3 is dropped; in hibyte_msb
        // the kept byte is the second one, so position 2 goes.
        int dropped = -1;  // the value a byte entry takes out of the record
    } cases[] = {
        {"word_lsb",
         [](TextRecord& r) { return add_word(r, false, 0x0102, 2); },
         {0, 0, 0xFF, 0x10}, {0, 0, 0x01, 0x12}, 0x1201},
        {"word_msb",
         [](TextRecord& r) { return add_word(r, true, 0x0102, 2); },
         {0, 0, 0x10, 0xFF}, {0, 0, 0x12, 0x01}, 0x1201},
        {"byte_lsb",
         [](TextRecord& r) { return add_byte(r, false, 0x0F, 2, false); },
         {0, 0, 0xF8, 0x00}, {0, 0, 0x107, 0x00}, 0x107, 3},
        {"hibyte_msb",
         [](TextRecord& r) { return add_byte(r, true, 0x1234, 2, true); },
         {0, 0, 0x00, 0x00}, {0, 0, 0x00, 0x12}, 0x12, 2},
        {"jump_back",
         [](TextRecord& r) { return uint32_t{add_jump10(r, -4, 2)}; },
         {0, 0, 0x00, 0x3C}, {0, 0, 0xFE, 0x3F}, 1},
        {"jump_too_far",
         [](TextRecord& r) { return uint32_t{add_jump10(r, 1024, 2)}; },
         {0, 0, 0x00, 0x3C}, {0, 0, 0x00, 0x3E}, 0},
        {"addr20_high_bits_at_8",
         [](TextRecord& r) { r.ext_position = 4; add_addr20(r, 0x21234, 2, REL_HI4_AT_8); return 0u; },
         {0, 0, 0x00, 0x00, 0x01, 0x00}, {0, 0, 0x34, 0x12, 0x01, 0x02}, 0},
        {"long",
         [](TextRecord& r) { add_long(r, 0x01000001, 2); return 0u; },
         {0, 0, 0xFF, 0, 0, 0}, {0, 0, 0x00, 0x01, 0x00, 0x01}, 0},
    };
    for (const auto& c : cases) {
        TextRecord r;
        r.rtcnt = static_cast<int>(c.before.size());
        std::copy(c.before.begin(), c.before.end(), r.text_values.begin());
        // Starting with all marks set means that a cleared one can only be the work of the patch.
        r.text_kept.fill(true);
        EXPECT_EQ(c.patch(r), c.result) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(r.text_values.begin(), r.text_values.begin() + r.rtcnt), c.after) << c.name;
        for (int i = 0; i < r.rtcnt; ++i) EXPECT_EQ(r.text_kept[i], i != c.dropped) << c.name << " value " << i;
    }
}

// T records that cannot be held whole are reported against the file being
// read, and neither they nor their R record reach the image.
class RelocText : public Reloc {
protected:
    void SetUp() override {
        Reloc::SetUp();
        lk_.inputs.push_back(InputFile{"prog.o", INPUT_NAMED});
        // Taken after the push so that it refers to prog.o, the entry whose name and kind decide
        // how a T line's error names its source.
        pass_.reader.entry = lk_.inputs.begin();
        pass_.reader.has_entry = true;
        lk_.diag.line_number = 7;
        diag_set_source(lk_.diag, "main");  // as an earlier R record leaves it
    }
};

// The limit of 16 includes the two address values, which leaves 14 data bytes; the last lands at
// 0x1000 + 13 = 0x100D.
TEST_F(RelocText, SixteenValuesFit) {
    feed("T 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E");
    feed("R 00 00 00 00");
    EXPECT_EQ(pass_.record.rtcnt, 16);
    EXPECT_EQ(written_count(0), 14u);
    EXPECT_EQ(bytes_at(0, 0x100D, 1), (std::vector<uint8_t>{0x0E}));
    EXPECT_EQ(err_.str(), "");
}

TEST_F(RelocText, SeventeenValuesAreAnErrorNamingTheFile) {
    feed("T 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    feed("R 00 00 00 00");
    feed("P 00 00 00 00");
    // Comparing the whole text also shows that the R and P lines after the rejected T line stay
    // silent instead of adding errors of their own.
    EXPECT_EQ(err_.str(), "!E prog.o(7): {linker} T record holds more than 16 values\n");
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_EQ(written_count(0), 0u);
}

TEST_F(RelocText, ItemThatIsNotANumberIsAnError) {
    feed("T 00 00 12 g5 34");
    feed("R 00 00 00 00");
    EXPECT_EQ(err_.str(), "!E prog.o(7): {linker} T record item 'g5' is not a number\n");
    EXPECT_EQ(written_count(0), 0u);

    // The next good record is relocated again.
    feed("T 00 00 12 ; a comment");
    // This R line writes its byte only if the new T line has cleared the rejection left by the bad
    // one. The text after the semicolon must end the values, not count as an item that is no
    // number.
    feed("R 00 00 00 00");
    EXPECT_EQ(bytes_at(0, 0x1000, 1), (std::vector<uint8_t>{0x12}));
    EXPECT_EQ(lk_.diag.error_count, 1);
}

// No R line is fed: the T line reports its error as soon as it is read. For an extracted library
// member the placeholder <library> takes the place of the file name.
TEST_F(RelocText, LibraryModulesAreNamedAsTheLibrary) {
    lk_.inputs.front().kind = INPUT_EXTRACT;
    feed("T 00 00 x");
    EXPECT_EQ(err_.str(), "!E <library>(7): {linker} T record item 'x' is not a number\n");
}

// In a whole link the T record's error names the object file and its line,
// although the R record before it left the module name as the source, and
// the link fails before any output is written.
TEST(RelocLink, BadTextRecordNamesTheFileAndLineAndFailsTheLink) {
    testing::TempDir dir;
    std::string object = dir.write("bad.o",
                                   "XL\n"
                                   "H 1 areas 0 global symbols\n"
                                   "M bad\n"
                                   "A text size 20 flags 0\n"
                                   "T 00 00 01 02\n"
                                   "R 00 00 00 00\n"
                                   "T 02 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
                                   "R 00 00 00 00\n");
    testing::LinkResult r = testing::run_link_in_process({"-R", "-o", dir.file("bad"), object});
    EXPECT_EQ(r.status, 1);
    // The T line with 17 values is the seventh line of the object. The good record before it has
    // been relocated by then, which sets the source to the module name that must not appear here.
    EXPECT_NE(r.err.find("!E " + object + "(7): {linker} T record holds more than 16 values\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(testing::read_file(dir.file("bad.hex")), "");
}

// A T line and the P line that checks it. Behind the address, the T line holds a section slot at
// position 2 and an offset at position 4, so it needs six values. P entries patch these two words
// first: adding symbol 0 turns offset 0 into 0x10, which is off the page boundary, and adding the
// page section to slot 0 gives 0x0300, which is no valid slot.
struct PageCase {
    const char* name;
    uint32_t page_address;  // address of the paged area
    const char* text;
    const char* page;
    const char* message;  // null when the page is fine
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Slot 3 is the paged section; symbol 0 has the value 0x10.
const PageCase kPageCases[] = {
    {"aligned_page", 0x0300, "T 00 00 03 00 00 00", "P 00 00 00 00", nullptr},
    {"area_off_a_page_boundary", 0x0310, "T 00 00 03 00 00 00", "P 00 00 00 00",
     "Page Definition Boundary Error in 'main' area 'page'"},
    {"offset_off_a_page_boundary", 0x0300, "T 00 00 03 00 10 00", "P 00 00 00 00",
     "Page Definition Boundary Error in 'main' area 'page'"},
    {"entry_adds_a_symbol_to_the_offset", 0x0300, "T 00 00 03 00 00 00", "P 00 00 00 00 02 04 00 00",
     "Page Definition Boundary Error in 'main' area 'page'"},
    {"entry_adds_a_section_to_the_slot", 0x0300, "T 00 00 00 00 00 00", "P 00 00 00 00 00 02 03 00",
     "P area error"},
    {"header_not_zero", 0x0300, "T 00 00 03 00 00 00", "P 01 00 00 00", "P input error"},
    {"header_section_out_of_range", 0x0300, "T 00 00 03 00 00 00", "P 00 00 09 00", "P area error"},
    {"slot_out_of_range", 0x0300, "T 00 00 09 00 00 00", "P 00 00 00 00", "P area error"},
    {"entry_symbol_out_of_range", 0x0300, "T 00 00 03 00 00 00", "P 00 00 00 00 02 04 07 00", "P symbol error"},
    {"entry_section_out_of_range", 0x0300, "T 00 00 03 00 00 00", "P 00 00 00 00 00 04 07 00", "P area error"},
    {"entry_past_the_record", 0x0300, "T 00 00 03 00 00 00", "P 00 00 00 00 00 05 00 00", "P input error"},
    {"entry_not_a_number", 0x0300, "T 00 00 03 00 00 00", "P 00 00 00 00 00 x", "P input error"},
    {"record_too_short_for_slot_and_offset", 0x0300, "T 00 00 03 00", "P 00 00 00 00", "P input error"},
};

class RelocPage : public Reloc, public ::testing::WithParamInterface<PageCase> {};

// Bad indexes in a P line are reported as errors and the run goes on, where an R line with a bad
// section index would end it.
TEST_P(RelocPage, ChecksThePageDefinition) {
    const PageCase& c = GetParam();
    // Only the area moves; page_sec_ stays at 0x0300. The case with 0x0310 therefore fails as
    // expected only if the check goes by the area's address.
    page_.address = c.page_address;
    target_.value = 0x10;
    feed(c.text);
    feed(c.page);
    if (c.message) {
        EXPECT_NE(err_.str().find(std::string("{linker} ") + c.message + "\n"), std::string::npos) << err_.str();
        EXPECT_EQ(lk_.diag.error_count, 1) << err_.str();
    } else {
        EXPECT_EQ(err_.str(), "");
    }
    // A P line only checks: even a correct page definition puts no bytes into the image.
    EXPECT_EQ(written_count(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pages, RelocPage, ::testing::ValuesIn(kPageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a module there are no sections to index, which a P line reports as an ordinary error
// while an R line ends the run.
TEST_F(Reloc, PageRecordWithoutAModuleIsAnAreaError) {
    feed("T 00 00 03 00 00 00", nullptr);
    feed("P 00 00 00 00", nullptr);
    EXPECT_EQ(err_.str(), "!ERROR {linker} P area error\n");
}

}  // namespace
}  // namespace lodex
