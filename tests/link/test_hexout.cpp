/*
 * Checks the HEX and S-record writers twice over: against lines worked out by hand, and against
 * the linked image as the srecord tools read it back. The first fixture stores bytes straight into
 * memory map 0 or fills in a text record, calls the writer, and reads the file once it is closed
 * and committed. HEX is written in one go from the finished image, while S-records go out one text
 * record at a time, so those tests open the file first and write the end record themselves. The
 * second fixture runs a whole link of two small modules and compares the file with the image that
 * the link left in memory.
 */
#include "link/hexout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/driver.h"
#include "link/pass.h"
#include "support/link_fixture.h"
#include "support/srecord_check.h"
#include "support/tools.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::load_with_srec_cat;
using testing::srec_info_ranges;
using testing::written_ranges;

// getline drops the newline, and a final newline adds no empty last entry, so the sizes checked
// below count records exactly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string repeat(const char* digits, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += digits;
    return s;
}

#define REQUIRE_SRECORD_TOOLS() LODEX_REQUIRE_TOOLS("srec_cat", "srec_info")

// The file read back by srec_cat must be the image, byte for byte, and
// srec_info must see the image's written stretches as its data ranges.
void expect_loads_as(const Image& map, const std::string& path, const char* format) {
    // The ASSERTs here end only this helper, not the test that called it; they also require it to
    // return void.
    std::string error;
    auto loaded = load_with_srec_cat(path, format, map.size, &error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_EQ(loaded->written.size(), map.size);
    // Comparing the flags both ways catches a lost byte as well as an extra one, and tells a
    // written zero from a hole.
    EXPECT_EQ(loaded->written, std::vector<uint8_t>(map.written.begin(), map.written.end()));
    for (uint32_t a = 0; a < map.size; ++a) {
        // An unwritten address holds only the image's fill, which the file does not carry, so
        // there is nothing to compare.
        if (!map.written[a]) continue;
        ASSERT_EQ(loaded->bytes[a], map.bytes[a]) << "address " << a;
    }
    EXPECT_EQ(srec_info_ranges(path, format), written_ranges(map.written));
}

// Each test starts with a fresh Link whose image is 0x20000 bytes, filled with 0xFF, so that
// addresses on both sides of 64 KiB exist. Tests needing another size or fill call
// create_memory_maps again before they put bytes.
class HexOut : public ::testing::Test {
protected:
    void SetUp() override { create_memory_maps(lk_, 0xFF, 0x20000); }

    // Looked up on each call and not kept, because tests create the maps anew after SetUp.
    Image& map() { return find_memory_map(lk_, 0); }

    // Stores bytes into map 0 as relocation would.
    void put(uint32_t address, const std::vector<uint8_t>& bytes) {
        // The address plus the number of bytes must stay within the image size. Both arrays are
        // set: a value without its written flag would count as a hole.
        for (size_t i = 0; i < bytes.size(); ++i) {
            map().bytes[address + i] = bytes[i];
            map().written[address + i] = 1;
        }
    }
    // Byte i is seed + 7 * i modulo 256: seed 0x10 gives 10 17 1E 25 2C. As 7 is odd, no value
    // recurs within 256 bytes, so a shifted or swapped byte shows up in the comparison.
    void put_pattern(uint32_t address, uint32_t n, uint8_t seed) {
        std::vector<uint8_t> bytes(n);
        for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
        put(address, bytes);
    }

    std::string hex_path() const { return dir_.file("out.hex"); }
    std::string s19_path() const { return dir_.file("out.s19"); }

    // Runs the file's whole life in order: create, write, close, commit, read back. A test may
    // call it again after putting more bytes; the same out.hex is then written afresh from the
    // current image.
    std::string hex() {
        lk_.outputs.hex = create_output_file(lk_, dir_.file("out"), "hex", false);
        write_hex(lk_);
        close_output_file(lk_, lk_.outputs.hex);
        commit_output_files(lk_);
        return testing::read_file(hex_path());
    }

    // Opening and closing are separate because the tests write their records one by one in
    // between.
    void open_s19() { lk_.outputs.s19 = create_output_file(lk_, dir_.file("out"), "s19", false); }
    std::string close_s19() {
        close_output_file(lk_, lk_.outputs.s19);
        commit_output_files(lk_);
        return testing::read_file(s19_path());
    }

    // The current text record: a 16-bit address in the given byte order.
    void record(uint32_t address, std::initializer_list<uint32_t> data, bool msb_first = false) {
        // Slots 0 and 1 hold the low 16 address bits and the data starts at slot 2. For 0x1234 the
        // slots are 34 12 with the low byte first and 12 34 with msb_first; bits 16 and up go to
        // address_high.
        TextRecord& r = pass_.record;
        r = TextRecord{};
        lk_.msb_first = msb_first;
        r.text_values[msb_first ? 1 : 0] = address & 0xFF;
        r.text_values[msb_first ? 0 : 1] = (address >> 8) & 0xFF;
        r.address_high = static_cast<uint8_t>(address >> 16);
        r.rtcnt = 2;
        for (uint32_t v : data) r.text_values[r.rtcnt++] = v;
        // Everything counts as kept at first; a test clears a single flag afterwards to act as a
        // relocation that drops a byte.
        for (int i = 0; i < r.rtcnt; ++i) r.text_kept[i] = true;
    }

    // The order of these members matters: lk_ is built on the two streams, and pass_ on lk_.
    std::ostringstream out_, err_;
    Link lk_{out_, err_};
    PassState pass_ = start_pass(lk_, 1);
    testing::TempDir dir_;
};

// Bytes written into an image of a size, and the lines of the HEX file.
struct HexLayout {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    uint32_t image_size;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    // The complete file, end record included.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const HexLayout& c, std::ostream* os) { *os << c.name; }

// A line holds count, 16-bit offset, type, data and a checksum that brings the byte sum to 0
// modulo 256: 03+12+34+00+01+02+03 = 4F, so B1. A type 02 record gives the segment, address / 16:
// 1000 stands for 0x10000. The 45 bytes from 0xFFF0 split into 16 up to the 64 KiB boundary, then
// 20 and 9 behind a segment record. Two runs in the same segment each get their own segment
// record.
const HexLayout kHexLayouts[] = {
    {"NothingWrittenGivesTheEndRecordAlone", 0x20000, {}, {":00000001FF"}},
    {"DataRecordLayout", 0x20000, {{0x1234, {0x01, 0x02, 0x03}}}, {":03123400010203B1", ":00000001FF"}},
    {"RunAcrossTheFirst64KiBBoundary",
     0x20000,
     {{0xFFF0, std::vector<uint8_t>(45, 0x00)}},
     {":10FFF000" + repeat("00", 16) + "01", ":020000021000EC", ":14000000" + repeat("00", 20) + "EC",
      ":09001400" + repeat("00", 9) + "E3", ":00000001FF"}},
    {"RecordsHoldTwentyBytes",
     0x20000,
     {{0x0200, std::vector<uint8_t>(20, 0x11)}, {0x0300, std::vector<uint8_t>(21, 0x22)}},
     {":14020000" + repeat("11", 20) + "96", ":14030000" + repeat("22", 20) + "41", ":01031400" "22" "C6",
      ":00000001FF"}},
    {"EveryRunAbove64KiBStartsWithItsSegmentRecord",
     0x20000,
     {{0x10000, {0xAA, 0xBB}}, {0x10010, {0xCC}}, {0x1FFFF, {0x01}}},  // the last address of the image
     {":020000021000EC", ":02000000AABB99", ":020000021000EC", ":01001000CC23", ":020000021000EC", ":01FFFF000100",
      ":00000001FF"}},
    {"SegmentRecordsUpToTheTopMegabyte",
     0x100000,
     {{0x20000, {0x01}}, {0xFFFFF, {0x02}}},
     {":020000022000DC", ":0100000001FE", ":02000002F0000C", ":01FFFF0002FF", ":00000001FF"}},
};

class HexRecords : public HexOut, public ::testing::WithParamInterface<HexLayout> {};

TEST_P(HexRecords, Layout) {
    const HexLayout& c = GetParam();
    // Replaces the image made by SetUp with one of the row's size; it has to come before the bytes
    // are put.
    create_memory_maps(lk_, 0xFF, c.image_size);
    for (const auto& [address, bytes] : c.writes) put(address, bytes);
    const std::vector<std::string> lines = lines_of(hex());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(err_.str(), "");
}

INSTANTIATE_TEST_SUITE_P(HexOut, HexRecords, ::testing::ValuesIn(kHexLayouts),
                         [](const ::testing::TestParamInfo<HexLayout>& p) { return std::string(p.param.name); });

TEST_F(HexOut, FillImageCoversTheWholeImageWithoutSegmentRecords) {
    create_memory_maps(lk_, 0xFF, 0x10000);
    lk_.options.fill_image = true;
    put(0x0000, {0x12});
    std::vector<std::string> lines = lines_of(hex());
    // 0x10000 bytes are 3276 records of 20 and one of 16, and the end record makes 3278. Record
    // 3275 therefore starts at 3275 * 20 = 0xFFDC.
    ASSERT_EQ(lines.size(), 3278u);
    EXPECT_EQ(lines[0], ":14000000" "12" + repeat("FF", 19) + "ED");
    EXPECT_EQ(lines[3275].substr(0, 9), ":14FFDC00");
    EXPECT_EQ(lines[3276], ":10FFF000" + repeat("FF", 16) + "11");
    EXPECT_EQ(lines[3277], ":00000001FF");
    // Characters 7 and 8 are the record type, after the colon, two count digits and four offset
    // digits; 02 would be a segment record.
    for (const std::string& line : lines) EXPECT_NE(line.substr(7, 2), "02") << line;
}

TEST_F(HexOut, WithACompressorOptionBytesAtOrAboveTheRomEndAreReported) {
    create_memory_maps(lk_, 0xFF, 0x18000);  // half as large again as the ROM
    lk_.images.output_end = 0x10000;
    lk_.options.compress = COMPRESS_ELIM;
    lk_.options.rom_end = 0x10000;
    put(0xFFFE, {0x00, 0x44});
    EXPECT_EQ(hex(), ":02FFFE000044BD\n:00000001FF\n");
    EXPECT_EQ(err_.str(), "");

    // Both bytes lie past the end, but only the lower address is reported, once, and the HEX text
    // stays as it was.
    put(0x10004, {0x01});
    put(0x10010, {0x02});
    EXPECT_EQ(hex(), ":02FFFE000044BD\n:00000001FF\n");
    EXPECT_EQ(err_.str(),
              "!ERROR {linker} Code address 0x10004 lies at or above the end 0x10000 of the linked image and is not "
              "written to the HEX file\n");
    EXPECT_EQ(lk_.diag.error_count, 1);
}

TEST_F(HexOut, BytesBeyondTheReachOfSegmentRecordsAreReported) {
    // The highest segment, F000, with offset FFFF reaches 0xFFFFF. The image is 16 bytes larger,
    // so one byte can sit on the last reachable address and one beyond it.
    create_memory_maps(lk_, 0xFF, 0x100010);
    put(0xFFFFF, {0x02});
    put(0x100002, {0x03});
    std::vector<std::string> lines = lines_of(hex());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], ":01FFFF0002FF");
    EXPECT_EQ(err_.str(),
              "!ERROR {linker} Code address 0x100002 lies beyond the 0x100000 bytes that HEX segment records reach "
              "and is not written\n");
    EXPECT_EQ(lk_.diag.error_count, 1);
}

TEST_F(HexOut, SrecCatLoadsTheHexFileAsTheImage) {
    REQUIRE_SRECORD_TOOLS();
    put_pattern(0x0200, 5, 0x10);
    put(0x4000, {0x00});  // a written zero is not a hole
    put_pattern(0xFFF0, 45, 0x80);
    // An odd start and 61 bytes, three full records and one byte over; the next pattern ends on
    // the image's last address, 0x1FFFF.
    put_pattern(0x1234F, 61, 0x33);
    put_pattern(0x1FFF0, 16, 0xC0);
    hex();
    expect_loads_as(map(), hex_path(), "-intel");
}

TEST_F(HexOut, SrecCatLoadsAFilledHexFileAsTheWholeImage) {
    REQUIRE_SRECORD_TOOLS();
    // A fill other than SetUp's 0xFF shows that the padding in the file comes from this image.
    create_memory_maps(lk_, 0x5A, 0x20000);
    lk_.options.fill_image = true;
    put_pattern(0xFFF8, 16, 0x01);
    hex();
    std::string error;
    auto loaded = load_with_srec_cat(hex_path(), "-intel", 0x20000, &error);
    ASSERT_TRUE(loaded) << error;
    // Only 16 bytes were put, yet every address must come back as present. That is why the flags
    // are compared with all ones here and not through expect_loads_as, which takes map().written.
    EXPECT_EQ(loaded->written, std::vector<uint8_t>(0x20000, 1));
    EXPECT_EQ(loaded->bytes, std::vector<uint8_t>(map().bytes.begin(), map().bytes.end()));
}

// The count covers address, data and checksum: 2 + 3 + 1 = 06. The checksum is the complement of
// the sum's low byte: 06+12+34+01+02+03 = 52, so AD. Either byte order must give the same line.
TEST_F(HexOut, SRecordLayout) {
    open_s19();
    record(0x1234, {0x01, 0x02, 0x03});
    write_srecord(pass_.record, lk_.msb_first, *lk_.outputs.s19);
    record(0x1234, {0x01, 0x02, 0x03}, true);
    write_srecord(pass_.record, lk_.msb_first, *lk_.outputs.s19);
    record(0x1234, {0x01, 0x102, 0x03});  // a relocated value above 255 goes out as its low byte
    pass_.record.text_kept[3] = false;    // dropped by a byte relocation
    write_srecord(pass_.record, lk_.msb_first, *lk_.outputs.s19);
    EXPECT_EQ(close_s19(), "S1061234010203AD\nS1061234010203AD\nS10512340103B0\n");
}

TEST_F(HexOut, SRecordAbove64KiBIsAnS2Line) {
    open_s19();
    record(0x12345, {0x01, 0x02, 0x03});
    write_srecord(pass_.record, lk_.msb_first, *lk_.outputs.s19);
    // The address of the last byte decides the type. One byte at 0xFFFF still fits an S1 line; two
    // bytes reach 0x10000, so the next record becomes S2 with a 24-bit address, though it starts
    // at 0xFFFF.
    record(0xFFFF, {0x04});
    write_srecord(pass_.record, lk_.msb_first, *lk_.outputs.s19);
    record(0xFFFF, {0x04, 0x05});
    write_srecord(pass_.record, lk_.msb_first, *lk_.outputs.s19);
    EXPECT_EQ(close_s19(), "S20701234501020389\nS104FFFF04F9\nS20600FFFF0405F2\n");
}

TEST_F(HexOut, EndRecordCarriesStart) {
    open_s19();
    // No __start exists yet, so the end record carries address 0.
    write_srecord_end(lk_);
    Symbol* start = symbol_lookup(lk_, "__start", true);
    start->flags = SYM_DEFINED | SYM_ABSOLUTE;
    start->value = 0x1100;
    write_srecord_end(lk_);
    start->value = 0x12345;  // the 16-bit field keeps the low bits
    write_srecord_end(lk_);
    EXPECT_EQ(close_s19(), "S9030000FC\nS9031100EB\nS903234594\n");
}

// The records of a second pass, relocated and written as they come: they
// must load as exactly the image that relocation built.
TEST_F(HexOut, SrecCatLoadsTheSRecordsOfRelocatedRecordsAsTheImage) {
    REQUIRE_SRECORD_TOOLS();
    Area text;
    text.name = "text";
    AreaSection low, high;
    low.area = &text;
    low.address = 0xFF00;
    high.area = &text;
    high.address = 0x1FF00;
    Module& m = lk_.modules.emplace_back();
    m.name = "m";
    // The R lines name a section by its index in this list, low byte first: 00 00 is low, 01 00 is
    // high.
    m.areas = {&low, &high};
    low.module = high.module = &m;
    // With this format set, dispatch_relocation writes each relocated record to the open file as
    // well as storing it in the image.
    lk_.options.output_format = FORMAT_S19;
    pass_.scanner.radix = 16;
    open_s19();

    const char* records[] = {
        "T 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", "R 00 00 00 00",
        "T F8 00 11 22 33 44 55 66 77 88 99 AA", "R 00 00 00 00",  // from 0xFFF8 across 64 KiB
        "T 40 00 00 00 AA", "R 00 00 00 00 01 02 01 00",     // a byte relocation drops a value
        "T F0 00 00 00 00 00 00 00", "R 00 00 01 00 00 02 00 00 00 04 00 00",
    };
    std::deque<std::string> lines(std::begin(records), std::end(records));
    // Each T line must come directly before its R line: the R line relocates the record that the T
    // line loaded. The first letter, read by get_nonblank, tells dispatch_relocation which of the
    // two it has.
    for (const std::string& line : lines) {
        pass_.scanner.point_at(line.c_str());
        dispatch_relocation(lk_, pass_, pass_.scanner.get_nonblank(), &m);
    }
    write_srecord_end(lk_);
    std::string text_out = close_s19();
    ASSERT_EQ(err_.str(), "");
    std::vector<std::string> out = lines_of(text_out);
    // Four T and R pairs and the end record. The third has three data bytes and loses one, so its
    // count is 2 + 2 + 1 = 05.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].substr(0, 8), "S111FF00");
    EXPECT_EQ(out[1].substr(0, 10), "S20E00FFF8");  // its last bytes lie above 64 KiB
    EXPECT_EQ(out[2].substr(0, 8), "S105FF40");
    EXPECT_EQ(out[3].substr(0, 10), "S20A01FFF0");
    EXPECT_EQ(out[4], "S9030000FC");
    expect_loads_as(map(), s19_path(), "-motorola");
}

// Two small modules: code in text, a table of addresses in an area placed
// above 64 KiB, a reset vector in an absolute (overlaid) area, a word in RAM.
constexpr const char* kStartModule =
    "XL\n"
    "H 3 areas 4 global symbols\n"
    "M start\n"
    "A text size 8 flags 0\n"
    "S __start Def 0\n"
    "S helper Ref 0\n"
    "S table Ref 0\n"
    "A far size 4 flags 0\n"
    "A vec size 2 flags C\n"
    "S __reset Equ FFFE\n"
    "T 00 00 B0 12 00 00 3C 40 00 00\n"
    "R 00 00 00 00 02 04 01 00 02 08 02 00\n"
    "T 00 00 00 00 00 00\n"
    "R 00 00 01 00 02 02 00 00 02 04 01 00\n"
    "T FE FF 00 00\n"
    "R 00 00 02 00 02 02 00 00\n";

// Defines the two symbols that the start module refers to: helper in text and table at the start
// of ram. The ram area has a size but no T line, so it adds nothing to the output file.
constexpr const char* kHelperModule =
    "XL\n"
    "H 2 areas 2 global symbols\n"
    "M helper\n"
    "A text size 4 flags 0\n"
    "S helper Def 0\n"
    "A ram size 2 flags 20\n"
    "S table Def 0\n"
    "T 00 00 30 41 03 43\n"
    "R 00 00 00 00\n";

// Creates no memory maps beforehand; the tests look at map 0 only after link_main has run.
class LinkedOutput : public ::testing::Test {
protected:
    // Links both modules in-process on a Link of our own, so that the
    // image it built can be compared with the file it wrote.
    void link(const std::string& format) {
        std::vector<std::string> argv{"lodex",
                                      "-R",
                                      "-btext:0x1100.0xffdf",
                                      "-bram:0x200.0x2ff",
                                      "-bfar:0x10000.0x1ffff",
                                      "-e:0x20000",
                                      "-f",
                                      format,
                                      "-o",
                                      dir_.file("prog"),
                                      dir_.write("start.o", kStartModule),
                                      dir_.write("helper.o", kHelperModule)};
        try {
            link_main(lk_, argv);
        } catch (const RunExit& e) {
            // FAIL returns from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
            // to stop before they read an image that was not finished.
            FAIL() << "link ended with " << e.status << ": " << e.message << err_.str();
        }
    }

    // An unknown name fails the test without stopping it.
    uint32_t address_of(const char* name) {
        uint32_t value = 0;
        EXPECT_TRUE(symbol_find_value(lk_, name, value)) << name;
        return value;
    }

    std::ostringstream out_, err_;
    Link lk_{out_, err_};
    testing::TempDir dir_;
};

TEST_F(LinkedOutput, HexFileLoadsAsTheLinkedImage) {
    ASSERT_NO_FATAL_FAILURE(link("intelhex"));
    const Image& map = find_memory_map(lk_, 0);
    // The reset vector came from the absolute map, the table from above 64 KiB.
    EXPECT_EQ(address_of("__start"), 0x1100u);
    // Words are stored low byte first: 00 | 11 << 8 = 0x1100.
    EXPECT_EQ(map.bytes[0xFFFE] | map.bytes[0xFFFF] << 8, 0x1100);
    EXPECT_EQ(map.bytes[0x1106] | map.bytes[0x1107] << 8, 0x0200);  // mov #table, r12
    // Offsets in an R line count the two address bytes of its T line, so the entry at offset 4
    // patches the word two bytes into the area, at 0x10002.
    EXPECT_EQ(map.bytes[0x10002] | map.bytes[0x10003] << 8, address_of("helper"));
    std::string hex = testing::read_file(dir_.file("prog.hex"));
    EXPECT_NE(hex.find(":020000021000EC\n"), std::string::npos) << hex;
    // The checks above need no outside tool, so they come before this requirement.
    REQUIRE_SRECORD_TOOLS();
    expect_loads_as(map, dir_.file("prog.hex"), "-intel");
}

TEST_F(LinkedOutput, SRecordFileLoadsAsTheLinkedImage) {
    ASSERT_NO_FATAL_FAILURE(link("mots19"));
    std::vector<std::string> lines = lines_of(testing::read_file(dir_.file("prog.s19")));
    // One line for each T record in link order, three from start.o and one from helper.o, then the
    // end record.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 8), "S10B1100");
    EXPECT_EQ(lines[1].substr(0, 10), "S20801" "0000");  // the address table above 64 KiB
    EXPECT_EQ(lines[2], "S105FFFE0011EC");
    EXPECT_EQ(lines[4], "S9031100EB");
    REQUIRE_SRECORD_TOOLS();
    expect_loads_as(find_memory_map(lk_, 0), dir_.file("prog.s19"), "-motorola");
}

}  // namespace
}  // namespace lodex
