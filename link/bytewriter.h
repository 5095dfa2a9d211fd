// Appending the fields of a binary file to a byte vector, little-endian as
// the target stores them, with the variable-length numbers of DWARF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lodex {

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
    void align(size_t n) {
        while (out_.size() % n) out_.push_back(0);
    }
    size_t size() const { return out_.size(); }
    // Overwrites the 32-bit field at offset, for a length known only later.
    void patch32(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    std::vector<uint8_t>& out_;
};

}  // namespace lodex
