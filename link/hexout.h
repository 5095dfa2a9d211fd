// Intel HEX and Motorola S-record writers.
#pragma once

#include <cstdint>
#include <ostream>

namespace lodex {

struct Link;
struct TextRecord;

inline constexpr uint32_t HEX_RECORD_BYTES = 20;      // data bytes per Intel HEX record
inline constexpr uint32_t HEX_SEGMENT_REACH = 0x100000;  // what extended segment records address

// The whole HEX file from memory map 0, to lk.outputs.hex.
void write_hex(Link& lk);
// A relocated text record as one S-record line: S1 when all its bytes lie
// below 64 KiB, else S2 (24-bit address).
void write_srecord(const TextRecord& r, bool msb_first, std::ostream& stream);
// Every written byte of memory map 0 as S-records, in address order: S1
// below 64 KiB, S2 above, runs cut at SRECORD_IMAGE_BYTES and at 64 KiB.
inline constexpr uint32_t SRECORD_IMAGE_BYTES = 16;
void write_srecords_from_image(Link& lk);
// The S9 end record, with the address of "__start" when it exists.
void write_srecord_end(Link& lk);

}  // namespace lodex
