// Reads an Intel HEX file back into bytes by address, for tests that check
// what a link placed where without external tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lodex::testing {

// Data records (type 00) under extended segment (02) and linear (04)
// addresses; an unreadable line ends the reading. Gives address -> byte.
std::map<uint32_t, uint8_t> read_intel_hex(const std::string& text);

// The little-endian word at address, or -1 when either byte is missing.
int32_t word_at(const std::map<uint32_t, uint8_t>& image, uint32_t address);

}  // namespace lodex::testing
