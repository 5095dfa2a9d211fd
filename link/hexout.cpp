#include "link/hexout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "link/link.h"
#include "link/relocation.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "hexout";

// One output line of bytes in upper-case hex with the running byte sum
// that both formats' checksums are made from. The longest line either
// format writes (a 20-byte HEX record) fits the fixed buffer.
class RecordLine {
public:
    explicit RecordLine(std::string_view start) : length_(start.size()) {
        start.copy(text_, start.size());
    }

    void add(uint32_t value) {
        uint8_t b = static_cast<uint8_t>(value);
        append_digits(b);
        sum_ = static_cast<uint8_t>(sum_ + b);
    }
    // The data bytes of a record, at most what the line has room for.
    void add_bytes(const uint8_t* bytes, uint32_t count) {
        LK_CHECK(kModule, length_ + 2 * size_t{count} <= sizeof text_);
        // Locals, as the stores into the text could alias the members.
        char* out = text_ + length_;
        unsigned sum = sum_;
        for (uint32_t i = 0; i < count; ++i) {
            unsigned b = bytes[i];
            std::memcpy(out + 2 * i, kDigitPairs.data() + 2 * b, 2);
            sum += b;
        }
        length_ += 2 * size_t{count};
        sum_ = static_cast<uint8_t>(sum);
    }

    // Intel HEX: the two's complement of the sum.
    std::string_view finish_hex() { return finish(static_cast<uint8_t>(-sum_)); }
    // S-records: the one's complement of the sum.
    std::string_view finish_srecord() { return finish(static_cast<uint8_t>(~sum_)); }

private:
    std::string_view finish(uint8_t checksum) {
        append_digits(checksum);
        LK_CHECK(kModule, length_ < sizeof text_);
        text_[length_++] = '\n';
        return std::string_view(text_, length_);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The two digits of every byte value, side by side.
    static constexpr std::array<char, 512> kDigitPairs = [] {
        std::array<char, 512> pairs{};
        for (int b = 0; b < 256; ++b) {
            pairs[2 * b] = kDigits[b >> 4];
            pairs[2 * b + 1] = kDigits[b & 0xF];
        }
        return pairs;
    }();

    void append_digits(uint8_t b) {
        LK_CHECK(kModule, length_ + 2 <= sizeof text_);
        text_[length_++] = kDigits[b >> 4];
        text_[length_++] = kDigits[b & 0xF];
    }

    char text_[64];
    size_t length_;
    uint8_t sum_ = 0;
};

// The lines of one file, handed to the stream in large blocks: a stream
// write per line costs more than making the line.
class LineBuffer {
public:
    explicit LineBuffer(std::ostream& os) : os_(os) { text_.reserve(kBlock + 64); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { flush(); }

    void append(std::string_view line) {
        text_.append(line);
        if (text_.size() >= kBlock) flush();
    }
    void flush() {
        os_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::ostream& os_;
    std::string text_;
};

void write_segment_record(LineBuffer& out, uint32_t segment) {
    RecordLine line(":");
    for (uint32_t b : {0x02u, 0x00u, 0x00u, 0x02u}) line.add(b);
    uint32_t paragraph = segment >> 4;
    line.add(paragraph >> 8);
    line.add(paragraph);
    out.append(line.finish_hex());
}

void write_data_record(LineBuffer& out, uint32_t address, const uint8_t* bytes, uint32_t count) {
    RecordLine line(":");
    line.add(count);
    line.add(address >> 8);
    line.add(address);
    line.add(0x00);
    line.add_bytes(bytes, count);
    out.append(line.finish_hex());
}

// One run of consecutive bytes, with segment records at 64 KiB boundaries.
void write_run(uint32_t address, const uint8_t* bytes, uint32_t length, LineBuffer& out) {
    uint32_t a = address;
    uint32_t segment = a & ~0xFFFFu;
    if (segment != 0) write_segment_record(out, segment);
    while (length > 0) {
        uint32_t k = std::min(length, HEX_RECORD_BYTES);
        bool ends_at_boundary = false;
        if (((a + k) & ~0xFFFFu) != segment) {
            k = 0x10000 - (a & 0xFFFF);
            ends_at_boundary = true;
        }
        write_data_record(out, a & 0xFFFF, bytes, k);
        bytes += k;
        length -= k;
        a += k;
        if (ends_at_boundary && length > 0) {
            LODEX_CHECK_TEXT(kModule, "(addr & 0xffff) == 0", (a & 0xFFFF) == 0);
            segment = a;
            write_segment_record(out, segment);
        }
    }
}

// Bytes written in [from, to) that the HEX file cannot carry are reported
// once, naming the first of them.
void report_cut_bytes(Link& lk, const Image& map, uint32_t from, uint32_t to, const char* format, uint32_t limit) {
    auto begin = map.written.begin() + from;
    auto found = std::find(begin, map.written.begin() + to, 1);
    if (found == map.written.begin() + to) return;
    diag_set_source(lk.diag, std::nullopt);
    diag_error(lk.diag, format, static_cast<uint32_t>(found - map.written.begin()), limit);
}

std::ostream& output(std::unique_ptr<OutputFile>& stream) {
    LK_CHECK(kModule, stream != nullptr);
    return *stream;
}

}  // namespace

void write_hex(Link& lk) {
    std::ostream& os = output(lk.outputs.hex);
    const Image& map = find_memory_map(lk, 0);
    uint32_t end = output_end(lk.images, map);
    report_cut_bytes(lk, map, end, map.size,
                     "Code address %#x lies at or above the end %#x of the linked image and is not written to the "
                     "HEX file",
                     end);
    if (end > HEX_SEGMENT_REACH) {
        report_cut_bytes(lk, map, HEX_SEGMENT_REACH, end,
                         "Code address %#x lies beyond the %#x bytes that HEX segment records reach "
                         "and is not written",
                         HEX_SEGMENT_REACH);
        end = HEX_SEGMENT_REACH;
    }

    LineBuffer out(os);
    if (lk.options.fill_image) {
        if (end > 0) write_run(0, map.bytes.data(), end, out);
    } else {
        const uint8_t* written = map.written.data();
        uint32_t a = 0;
        while (a < end) {
            a = static_cast<uint32_t>(find_flag(written + a, written + end, 1) - written);
            uint32_t b = static_cast<uint32_t>(find_flag(written + a, written + end, 0) - written);
            if (b > a) write_run(a, map.bytes.data() + a, b - a, out);
            a = b;
        }
    }
    out.append(":00000001FF\n");
}

void write_srecord(const TextRecord& r, bool msb_first, std::ostream& os) {
    int data = 0;
    for (int i = 2; i < r.rtcnt; ++i) data += r.text_kept[i] ? 1 : 0;

    // An S1 address has 16 bits; a record with bytes above 64 KiB needs the
    // 24 of S2, or a loader could wrap them to the bottom of memory.
    uint32_t low16 = r.address16(msb_first);
    bool wide = r.address_high != 0 || low16 + static_cast<uint32_t>(data) > 0x10000;
    RecordLine line(wide ? "S2" : "S1");
    line.add(static_cast<uint32_t>((wide ? 4 : 3) + data));
    if (wide) line.add(r.address_high);
    line.add(low16 >> 8);
    line.add(low16);
    for (int i = 2; i < r.rtcnt; ++i)
        if (r.text_kept[i]) line.add(r.text_values[i]);
    std::string_view text = line.finish_srecord();
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void write_srecords_from_image(Link& lk) {
    std::ostream& os = output(lk.outputs.s19);
    const Image& map = find_memory_map(lk, 0);
    LineBuffer out(os);
    const uint8_t* written = map.written.data();
    uint32_t a = 0;
    while (a < map.size) {
        a = static_cast<uint32_t>(find_flag(written + a, written + map.size, 1) - written);
        if (a == map.size) break;
        uint32_t end = a;
        const uint32_t limit = std::min<uint32_t>(map.size, (a | 0xFFFF) + 1);
        while (end < limit && end - a < SRECORD_IMAGE_BYTES && map.written[end]) ++end;
        const bool wide = a >= 0x10000;
        RecordLine line(wide ? "S2" : "S1");
        line.add((wide ? 4 : 3) + (end - a));
        if (wide) line.add(a >> 16);
        line.add(a >> 8);
        line.add(a);
        line.add_bytes(map.bytes.data() + a, end - a);
        out.append(line.finish_srecord());
        a = end;
    }
}

void write_srecord_end(Link& lk) {
    std::ostream& os = output(lk.outputs.s19);
    uint32_t value;
    if (symbol_find_value(lk, "__start", value))
        oprintf(os, "S903%04X%02X\n", value & 0xFFFF, ~((value >> 8) + value + 3) & 0xFF);
    else
        os << "S9030000FC\n";
}

}  // namespace lodex
