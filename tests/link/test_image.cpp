/*
 * Records of code and data bytes are stored in the linker's memory images here, and the images are
 * then combined and compared byte for byte. The fixture's record() fills one shared text record,
 * write_record() stores it in map 0 or in map 2, and bytes() and written() read back the stored
 * values and the flag kept beside each byte. Map 2 takes absolute records and reaches map 0 only
 * through merge_absolute_map(), so the merge has to follow the writes it should copy. Messages
 * pile up in err_ during a test, so a check of err_ covers the calls before it too.
 */
#include "link/image.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <vector>

#include "link/link.h"
#include "link/driver.h"
#include "link/pass.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

class ImageTest : public ::testing::Test {
protected:
    // Later tests count on these numbers: an untouched byte of map 0 reads 0xFF, and overwrites
    // are checked from 0x1000 up to, but not including, 0x2000. A test may call
    // create_memory_maps() again, which replaces the two maps instead of adding more.
    void SetUp() override {
        create_memory_maps(lk_, 0xFF, 0x10000);
        lk_.areas.text_start = 0x1000;
        lk_.areas.max_address = 0x2000;
    }

    // Sets the current text record: a low-byte-first address and data bytes.
    void record(uint32_t address, std::initializer_list<uint32_t> data) {
        TextRecord& r = pass_.record;
        // The fresh record drops whatever was set before, so a test that changes a value, a kept
        // flag or the module must do it after calling record().
        r = TextRecord{};
        r.text_values[0] = address & 0xFF;
        r.text_values[1] = (address >> 8) & 0xFF;
        r.address_high = static_cast<uint8_t>(address >> 16);
        // The two low address bytes count as values, so data starts at index 2 and three data
        // bytes give an rtcnt of 5. Address 0x1FFFE is split into 0xFE, 0xFF and an address_high
        // of 1.
        r.rtcnt = 2;
        for (uint32_t v : data) r.text_values[r.rtcnt++] = v;
        r.text_kept.fill(false);
        for (int i = 0; i < r.rtcnt; ++i) r.text_kept[i] = true;
    }

    // Copies n bytes out of a map. There is no range check, so address + n must not exceed the
    // current size of the image.
    std::vector<uint8_t> bytes(int map, uint32_t address, size_t n) {
        const Image& image = find_memory_map(lk_, map);
        return {image.bytes.begin() + address, image.bytes.begin() + address + n};
    }
    // The same window over the flags: 1 where a record or the merge stored a byte, 0 where the
    // byte still holds its fill.
    std::vector<uint8_t> written(int map, uint32_t address, size_t n) {
        const Image& image = find_memory_map(lk_, map);
        return {image.written.begin() + address, image.written.begin() + address + n};
    }

    // lk_ is built from the two streams and pass_ from lk_, so the members must stay declared in
    // this order.
    std::ostringstream out_, err_;
    Link lk_{out_, err_};
    PassState pass_ = start_pass(lk_, 1);
};

TEST_F(ImageTest, MapsStartFilledAndUnwritten) {
    create_memory_maps(lk_, 0x3C, 0x300);
    ASSERT_EQ(lk_.images.maps.size(), 2u);
    // A map's number is not its index: map 2 sits at index 1.
    EXPECT_EQ(lk_.images.maps[0]->number, 0);
    EXPECT_EQ(lk_.images.maps[1]->number, 2);
    const Image& main = find_memory_map(lk_, 0);
    const Image& absolute = find_memory_map(lk_, 2);
    EXPECT_EQ(main.size, 0x300u);
    EXPECT_EQ(absolute.size, 0x300u);
    EXPECT_EQ(main.bytes, ImageBytes(0x300, 0x3C));
    // The fill argument applies to map 0 alone; map 2 starts out as zeros.
    EXPECT_EQ(absolute.bytes, ImageBytes(0x300, 0x00));
    EXPECT_EQ(main.written, ImageBytes(0x300, 0));
    EXPECT_EQ(absolute.written, ImageBytes(0x300, 0));
}

TEST_F(ImageTest, MissingMapIsAnInternalError) {
    try {
        // Index 1 exists but number 1 does not, so a lookup by index would wrongly succeed here.
        find_memory_map(lk_, 1);
        FAIL() << "map 1 was found";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_NE(err_.str().find("{internal message} Can't find matching memory map 1\n"), std::string::npos);
}

TEST_F(ImageTest, RecordLandsAtItsAddressInEitherByteOrder) {
    record(0x1234, {0x01, 0x102, 0x03});  // only the low byte of a value is stored
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(bytes(0, 0x1234, 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    // The window reaches one byte beyond the record on both sides, to show that the neighbours
    // stay unwritten.
    EXPECT_EQ(written(0, 0x1233, 5), (std::vector<uint8_t>{0, 1, 1, 1, 0}));

    lk_.msb_first = true;
    record(0x0000, {0xAA});
    // record() stores the address low byte first, so the two bytes are set again by hand to give
    // 0x0506.
    pass_.record.text_values[0] = 0x05;  // high byte first
    pass_.record.text_values[1] = 0x06;
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    EXPECT_EQ(bytes(2, 0x0506, 1), (std::vector<uint8_t>{0xAA}));
    EXPECT_EQ(written(0, 0x0506, 1), (std::vector<uint8_t>{0}));
}

TEST_F(ImageTest, HighAddressBitsSelectTheUpperImage) {
    create_memory_maps(lk_, 0xFF, 0x20000);
    record(0x1FFFE, {0x11, 0x22});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(bytes(0, 0x1FFFE, 2), (std::vector<uint8_t>{0x11, 0x22}));
    // If address_high were ignored, the two bytes would land here.
    EXPECT_EQ(bytes(0, 0xFFFE, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(ImageTest, OverwriteInTheTextRangeIsReportedPerDifferingByte) {
    record(0x1000, {0x01, 0x02, 0x03});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    write_record(lk_, pass_.record, lk_.msb_first, 0);  // the same values again: silent
    EXPECT_EQ(err_.str(), "");

    // 0x1001 gets the value it already has, 0x1002 changes from 0x03 to 0x07, and 0x1003 was never
    // written. Only the middle byte is a conflict.
    record(0x1001, {0x02, 0x07, 0x08});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(err_.str(),
              "!ERROR {linker} Code address 0:0x1002 already contains a value\n");
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_EQ(bytes(0, 0x1000, 4), (std::vector<uint8_t>{0x01, 0x02, 0x07, 0x08}));  // the later value wins
}

TEST_F(ImageTest, RecordStartingOutsideTheTextRangeIsNotChecked) {
    record(0x0FFE, {0x01, 0x02, 0x03, 0x04});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    // The record's start address decides whether it is checked. 0x0FFE lies below 0x1000, so even
    // the bytes that change at 0x1000 and 0x1001 are not reported.
    record(0x0FFE, {0x09, 0x09, 0x09, 0x09});  // reaches 0x1000..0x1001
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    record(0x2000, {0x01});  // max_address itself lies outside
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    record(0x2000, {0x02});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(bytes(0, 0x0FFE, 4), (std::vector<uint8_t>{0x09, 0x09, 0x09, 0x09}));

    lk_.areas.text_start = 0xFFFFFFFF;  // not yet known: nothing is checked
    record(0x1800, {0x01});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    record(0x1800, {0x02});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ImageTest, DroppedValuesTakeNoAddress) {
    record(0x1100, {0x34, 0x12, 0xAA, 0xBB});
    // Index 3 is the second data byte, 0x12. The bytes after it move down by one, so 0xAA lands at
    // 0x1101 and 0x1103 keeps its fill.
    pass_.record.text_kept[3] = false;
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(bytes(0, 0x1100, 4), (std::vector<uint8_t>{0x34, 0xAA, 0xBB, 0xFF}));
    EXPECT_EQ(written(0, 0x1100, 4), (std::vector<uint8_t>{1, 1, 1, 0}));
}

TEST_F(ImageTest, ARecordPastTheImageGrowsBothMapsAndOnePastTheAddressSpaceStops) {
    // Three bytes from 0xFFFD end exactly at the size 0x10000, so nothing has to grow.
    record(0xFFFD, {0x01, 0x02, 0x03});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(bytes(0, 0xFFFD, 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    EXPECT_EQ(find_memory_map(lk_, 0).size, 0x10000u);

    // An absolute record beyond the ROM end (vectors above a lower text
    // range): both maps grow to hold it, map 0 with its fill byte.
    record(0x1FFFE, {0x0A, 0x0B});
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    EXPECT_EQ(find_memory_map(lk_, 0).size, 0x20000u);
    EXPECT_EQ(find_memory_map(lk_, 2).size, 0x20000u);
    EXPECT_EQ(bytes(2, 0x1FFFE, 2), (std::vector<uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(written(2, 0x1FFFC, 4), (std::vector<uint8_t>{0, 0, 1, 1}));
    EXPECT_EQ(bytes(0, 0x1FFFE, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(written(0, 0x10000, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(bytes(0, 0xFFFD, 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));  // kept across the growth
    merge_absolute_map(lk_);
    EXPECT_EQ(bytes(0, 0x1FFFE, 2), (std::vector<uint8_t>{0x0A, 0x0B}));

    // The last byte of the 20-bit space is the last an image holds.
    record(0xFFFFE, {0x01, 0x02});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    EXPECT_EQ(find_memory_map(lk_, 0).size, 0x100000u);
    // One byte more than before: 0xFFFFE + (5 - 2) is 0x100001, just above the limit of 0x100000.
    record(0xFFFFE, {0x01, 0x02, 0x03});
    try {
        write_record(lk_, pass_.record, lk_.msb_first, 0);
        FAIL() << "the record past the address space was written";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(e.message.find("addr+(rtcnt-2) <= image->size at lksubs("), std::string::npos) << e.message;
    }
    // The numbers go to the error stream, while the failed condition travels in the exception's
    // message.
    EXPECT_EQ(err_.str(), "addr 0xffffe rtcnt 5 MAX 0x100000\n");
}

TEST_F(ImageTest, TwoAbsoluteRecordsWithTwoValuesForOneAddressAreNamedOnce) {
    Module first, second;
    first.name = "crt430";
    second.name = "timer_isr";
    record(0xFFF0, {0x00, 0xC0, 0x10, 0xC0});
    pass_.record.module = &first;
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    // The same value again (one handler named twice) is no conflict.
    record(0xFFF2, {0x10, 0xC0});
    pass_.record.module = &second;
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    EXPECT_EQ(err_.str(), "");
    // Both bytes of the vector differ: one message for the record.
    record(0xFFF0, {0x20, 0xC1});
    // The word at 0xFFF0 changes from 0xC000 to 0xC120. The message gives the record's first
    // differing address and the module that wrote it before.
    pass_.record.module = &second;
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    EXPECT_EQ(err_.str(),
              "!ERROR {linker} absolute address 0xfff0 is written by module 'crt430' and again, with another value, "
              "by module 'timer_isr'\n");
    EXPECT_EQ(lk_.diag.error_count, 1);
}

TEST_F(ImageTest, MergeCopiesAbsoluteBytesAndReportsEachOverlap) {
    record(0x1000, {0x01, 0x02});
    write_record(lk_, pass_.record, lk_.msb_first, 0);
    record(0xFFFE, {0x00, 0x10});  // a reset vector
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    record(0x0FFF, {0x0A, 0x0B, 0x0C, 0x00});  // overlaps the code at 0x1000 and 0x1001
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    // Code and absolute bytes are still in separate maps, so their overlap can only show in the
    // merge.
    EXPECT_EQ(err_.str(), "");

    merge_absolute_map(lk_);
    EXPECT_EQ(err_.str(),
              "!ERROR {linker} Trying to write to absolute address 0x1000 but it already contains a value\n"
              "!ERROR {linker} Trying to write to absolute address 0x1001 but it already contains a value\n");
    EXPECT_EQ(lk_.diag.error_count, 2);
    // On an overlap map 0 keeps its own value: 0x0A and the final 0x00 are copied, while 0x01 and
    // 0x02 stay.
    EXPECT_EQ(bytes(0, 0x0FFF, 4), (std::vector<uint8_t>{0x0A, 0x01, 0x02, 0x00}));
    EXPECT_EQ(written(0, 0x0FFF, 5), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    EXPECT_EQ(bytes(0, 0xFFFE, 2), (std::vector<uint8_t>{0x00, 0x10}));
    EXPECT_EQ(written(0, 0xFFFD, 3), (std::vector<uint8_t>{0, 1, 1}));
}

TEST_F(ImageTest, AbsoluteZeroByteIsStillWritten) {
    // Map 2 is filled with zeros anyway, so only the written flag tells the merge that this zero
    // was stored.
    record(0x0200, {0x00});
    write_record(lk_, pass_.record, lk_.msb_first, 2);
    merge_absolute_map(lk_);
    EXPECT_EQ(bytes(0, 0x0200, 1), (std::vector<uint8_t>{0x00}));  // not the fill byte
    EXPECT_EQ(written(0, 0x0200, 1), (std::vector<uint8_t>{1}));
}

// The run searches skip words and call the library: every run length and
// start around a word, against a plain byte search.
TEST(ImageFlags, FindFlagGivesTheFirstFlagOfEachKindAtAnyOffset) {
    // Ten starting offsets cover every position within an eight-byte word, and runs of up to 19
    // bytes reach across two whole words and into a third.
    for (size_t before = 0; before < 10; ++before) {
        for (size_t run = 0; run < 20; ++run) {
            for (uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
                // Every byte except the one at before + run holds the opposite flag, so the
                // expected distance from the start is run itself.
                std::vector<uint8_t> flags(before, static_cast<uint8_t>(!flag));
                flags.insert(flags.end(), run, static_cast<uint8_t>(!flag));
                flags.push_back(flag);
                flags.insert(flags.end(), 5, static_cast<uint8_t>(!flag));
                const uint8_t* from = flags.data() + before;
                const uint8_t* to = flags.data() + flags.size();
                EXPECT_EQ(find_flag(from, to, flag) - from, static_cast<ptrdiff_t>(run))
                    << "before " << before << " run " << run << " flag " << int{flag};
                // Cut before the flag: the end of the range.
                EXPECT_EQ(find_flag(from, from + run, flag), from + run);
            }
        }
    }
}

}  // namespace
}  // namespace lodex
