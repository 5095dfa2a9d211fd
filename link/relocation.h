// Relocation of T records by the R and P records that follow them.
#pragma once

#include <array>
#include <cstdint>

namespace lodex {

struct Module;
struct Link;
struct PassState;
struct Scanner;

inline constexpr unsigned REL_BYTE = 0x01;
inline constexpr unsigned REL_SYMBOL = 0x02;
inline constexpr unsigned REL_PCREL = 0x04;
inline constexpr unsigned REL_EXT_INDEX = 0x08;
inline constexpr unsigned REL_HI4_AT_8 = 0x10;
inline constexpr unsigned REL_HI4_AT_0 = 0x20;
inline constexpr unsigned REL_LONG = 0x38;
inline constexpr unsigned REL_HIBYTE = 0x40;
inline constexpr unsigned REL_JUMP10 = 0x80;

inline constexpr int MAX_TEXT_VALUES = 16;

// The current T record of the second pass. Values 0 and 1 are the record's
// address, the rest its data bytes; a relocation may leave values above 255,
// of which only the low byte reaches the image.
struct TextRecord {
    std::array<uint32_t, MAX_TEXT_VALUES> text_values{};
    std::array<bool, MAX_TEXT_VALUES> text_kept{};
    int rtcnt = 0;
    uint8_t address_high = 0;  // bits 16..23 of the relocated address
    int ext_position = 0;      // kept across records until the next mode-8 entry
    int position_base = 2;     // 2 plus the bytes dropped so far by byte entries
    // A T record that could not be read whole, or that its R record
    // abandoned: the R and P records after it are skipped, so that no part
    // of it reaches the image or the output.
    bool rejected = false;
    // The module whose section the R record relocated the record into.
    const Module* module = nullptr;

    // The values at position p as 8, 16 or 32-bit fields (the caller makes
    // sure they lie in the record). read16 masks the value that holds the
    // low byte but takes the high one whole, so bits above its byte carry on
    // into the sum; write16 stores two clean bytes; write8 keeps the whole
    // value, of which the image takes the low byte. The 32-bit field is
    // little-endian whatever the module's byte order.
    uint32_t read8(int p) const { return text_values[p] & 0xFF; }
    void write8(int p, uint32_t v) { text_values[p] = v; }
    uint32_t read16(int p, bool msb_first) const {
        return msb_first ? text_values[p] * 256 + (text_values[p + 1] & 0xFF)
                         : (text_values[p] & 0xFF) + text_values[p + 1] * 256;
    }
    void write16(int p, uint32_t v, bool msb_first) {
        text_values[p + (msb_first ? 0 : 1)] = (v >> 8) & 0xFF;
        text_values[p + (msb_first ? 1 : 0)] = v & 0xFF;
    }
    uint32_t read32(int p) const {
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k) n |= read8(p + k) << (8 * k);
        return n;
    }
    void write32(int p, uint32_t v) {
        for (int k = 0; k < 4; ++k) text_values[p + k] = (v >> (8 * k)) & 0xFF;
    }

    // The 16-bit address in values 0 and 1, in the module's byte order.
    uint32_t address16(bool msb_first) const {
        uint32_t first = read8(0), second = read8(1);
        return msb_first ? (first << 8) | second : (second << 8) | first;
    }
};

void dispatch_relocation(Link& lk, PassState& pass, int letter, Module* module);
void read_text_record(Link& lk, PassState& pass);
void relocate_record(Link& lk, PassState& pass, Module* module);
void check_page_record(Link& lk, PassState& pass, Module* module);
unsigned read_index_pair(Scanner& sc, bool msb_first);

// The field operations work on the record at position p; the caller makes
// sure the field lies inside the record.
uint32_t add_word(TextRecord& r, bool msb_first, uint32_t v, int p);
uint32_t add_byte(TextRecord& r, bool msb_first, uint32_t v, int p, bool hibyte);
// The jump, 20-bit and 32-bit fields are instruction fields, little-endian
// whatever the module's byte order.
// Returns false on a 10-bit overflow (the field still gets the cut value).
bool add_jump10(TextRecord& r, int32_t d, int p);
void add_addr20(TextRecord& r, uint32_t v, int p, unsigned which);
void add_long(TextRecord& r, uint32_t v, int p);

}  // namespace lodex
