// Relocation of T records by the R and P records that follow them.
#pragma once

#include <array>
#include <cstdint>

namespace lodex {

struct Module;
struct Link;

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

// The current T record, global to the second pass. Values 0 and 1 are the
// record's address, the rest its data bytes; a relocation may leave values
// above 255, of which only the low byte reaches the image.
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

    // The 16-bit address in values 0 and 1, in the module's byte order.
    uint32_t address16(bool msb_first) const {
        uint32_t first = text_values[0] & 0xFF, second = text_values[1] & 0xFF;
        return msb_first ? (first << 8) | second : (second << 8) | first;
    }
};

void dispatch_relocation(Link& lk, int letter, Module* module);
void read_text_record(Link& lk);
void relocate_record(Link& lk, Module* module);
void check_page_record(Link& lk, Module* module);
unsigned read_index_pair(Link& lk);

// The field operations work on lk.record at position p; the caller makes
// sure the field lies inside the record.
uint32_t add_word(Link& lk, uint32_t v, int p);
uint32_t add_byte(Link& lk, uint32_t v, int p, bool hibyte);
// Returns false on a 10-bit overflow (the field still gets the cut value).
bool add_jump10(Link& lk, int32_t d, int p);
void add_addr20(Link& lk, uint32_t v, int p, unsigned which);
void add_long(Link& lk, uint32_t v, int p);

}  // namespace lodex
