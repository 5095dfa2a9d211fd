// The fields of a binary file, little-endian as the target stores them:
// appended to a byte vector (with the variable-length numbers of DWARF), or
// stored into and loaded from a table that is filled in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lodex {

inline void store_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    store_le16(p, v);
    store_le16(p + 2, v >> 16);
}
inline uint32_t load_le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t load_le32(const uint8_t* p) { return load_le16(p) | (load_le16(p + 2) << 16); }

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

    void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint64_t v) {
        u16(static_cast<uint32_t>(v & 0xFFFF));
        u16(static_cast<uint32_t>((v >> 16) & 0xFFFF));
    }
    void uleb(uint64_t v) {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            u8(v ? b | 0x80 : b);
        } while (v);
    }
    void sleb(int64_t v) {
        for (;;) {
            uint8_t b = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;  // arithmetic: the sign stays
            bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
            u8(done ? b : b | 0x80);
            if (done) return;
        }
    }
    // The text and its terminating NUL.
    void string(const std::string& s) {
        out_.insert(out_.end(), s.begin(), s.end());
        u8(0);
    }
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    void align(size_t n) {
        while (out_.size() % n) out_.push_back(0);
    }
    size_t size() const { return out_.size(); }
    // Overwrites the 32-bit field at offset, for a length known only later.
    void patch32(size_t offset, uint32_t v) { store_le32(out_.data() + offset, v); }

private:
    std::vector<uint8_t>& out_;
};

}  // namespace lodex
