/*
 * Reads Intel HEX text into a map from address to byte, so gaps stay visible as missing keys, and
 * picks words out of it. Reading stops at the end record or the first malformed line and keeps
 * what came before.
 */
#include "support/hex_image.h"

#include <sstream>

namespace lodex::testing {

std::map<uint32_t, uint8_t> read_intel_hex(const std::string& text) {
    std::map<uint32_t, uint8_t> image;
    std::istringstream in(text);
    std::string line;
    uint32_t base = 0;
    auto byte = [](const std::string& l, size_t at) { return static_cast<uint32_t>(std::stoul(l.substr(at, 2), nullptr, 16)); };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Eleven characters make the shortest record: colon, count, address, type and checksum.
        if (line.size() < 11 || line[0] != ':') break;
        const uint32_t count = byte(line, 1);
        const uint32_t address = byte(line, 3) << 8 | byte(line, 5);
        const uint32_t type = byte(line, 7);
        if (line.size() < 11 + 2 * count) break;
        // Types 2 and 4 set the base for later data: 1000 shifted by 4 and 0001 shifted by 16 both
        // give 0x10000.
        if (type == 0)
            for (uint32_t i = 0; i < count; ++i) image[base + address + i] = static_cast<uint8_t>(byte(line, 9 + 2 * i));
        else if (type == 2)
            base = (byte(line, 9) << 8 | byte(line, 11)) << 4;
        else if (type == 4)
            base = (byte(line, 9) << 8 | byte(line, 11)) << 16;
        else if (type == 1)
            break;
    }
    return image;
}

int32_t word_at(const std::map<uint32_t, uint8_t>& image, uint32_t address) {
    auto lo = image.find(address), hi = image.find(address + 1);
    // A word never exceeds 0xFFFF, so -1 can only mean a missing byte.
    if (lo == image.end() || hi == image.end()) return -1;
    return lo->second | hi->second << 8;
}

}  // namespace lodex::testing
