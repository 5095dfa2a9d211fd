// Intel HEX and Motorola S-record writers.
#pragma once

#include <cstdint>
#include <ostream>

namespace lodex {

struct Link;

void write_hex(Link& lk);
void write_hex_run(Link& lk, uint32_t address, const uint8_t* bytes, uint32_t length, std::ostream& stream);
void write_srecord(Link& lk);
void write_srecord_end(Link& lk);

}  // namespace lodex
