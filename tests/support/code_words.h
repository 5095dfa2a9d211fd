// MSP430 instruction words for hand-made code that Trimwise compresses.
#pragma once

#include <cstdint>
#include <vector>

namespace lodex::testing {

// Register-to-register words that never repeat, as filler: index ranges
// below 576 that do not meet give distinct words.
inline std::vector<uint16_t> filler(size_t n, unsigned from = 0) {
    std::vector<uint16_t> words;
    for (unsigned i = from; words.size() < n; ++i) {
        const unsigned pair = i % 144, s = 4 + pair / 12, d = 4 + pair % 12;
        static constexpr unsigned kOps[] = {0x4, 0x9, 0xB, 0x7};  // mov, cmp, bit, subc
        const unsigned op = kOps[(i / 144) % 4];
        if (s != d) words.push_back(static_cast<uint16_t>((op << 12) | (s << 8) | d));
    }
    return words;
}

}  // namespace lodex::testing
