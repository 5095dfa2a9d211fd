/*
 * Hashes a name eight bytes at a time, folding each word into a running value by xor, multiply and
 * shift.
 */
#include "util/name_index.h"

#include <cstring>

namespace lodex {

uint64_t name_index_hash(std::string_view name) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    // Starting from the length keeps "a" apart from "a" followed by a zero byte, whose packed
    // tails are equal.
    uint64_t h = name.size() * kMultiplier;
    const char* p = name.data();
    size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    if (n != 0 && name.size() >= 8) {
        // The last eight bytes, overlapping the words before: one load.
        std::memcpy(&tail, name.data() + name.size() - 8, 8);
    } else {
        for (size_t i = 0; i < n; ++i) tail |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    h = (h ^ tail) * kMultiplier;
    return h ^ (h >> 29);
}

}  // namespace lodex
