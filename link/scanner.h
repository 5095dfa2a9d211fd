// The line scanner: one cursor into a NUL-terminated line, character
// classes, and the name and number readers every record parser uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lodex {

enum CharClass : uint8_t {
    LETTER = 0x01,
    DIGIT = 0x02,
    BINOP = 0x04,
    RAD2 = 0x08,
    RAD8 = 0x10,
    RAD10 = 0x20,
    RAD16 = 0x40,
};

namespace scanner_detail {

// All 256 byte values, so that a line byte indexes the table unchecked.
constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= LETTER;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= LETTER;
    t['$'] |= LETTER;
    t['.'] |= LETTER;
    t['_'] |= LETTER;
    for (int c = '0'; c <= '9'; ++c) t[c] |= DIGIT | RAD10 | RAD16;
    for (int c = '0'; c <= '7'; ++c) t[c] |= RAD8;
    t['0'] |= RAD2;
    t['1'] |= RAD2;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= RAD16;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= RAD16;
    for (char c : {'%', '&', '*', '+', '-', '/', '<', '>', '^', '|'}) t[static_cast<uint8_t>(c)] |= BINOP;
    return t;
}

inline constexpr std::array<uint8_t, 256> kClasses = make_classes();

// The value of every digit up to radix 16; 0xFF for any other byte, so one
// comparison with the radix tells a digit.
constexpr std::array<uint8_t, 256> make_digit_values() {
    std::array<uint8_t, 256> t{};
    t.fill(0xFF);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
    return t;
}

inline constexpr std::array<uint8_t, 256> kDigitValues = make_digit_values();

}  // namespace scanner_detail

// Class bits of a character; 128..255 and the end of line belong to none.
inline uint8_t char_class(int ch) {
    return (ch >= 0 && ch < 256) ? scanner_detail::kClasses[static_cast<size_t>(ch)] : 0;
}

// The value of ch as a digit of radix 2, 8, 10 or 16, or -1.
inline int digit_value(int ch, int radix) {
    if (radix != 2 && radix != 8 && radix != 10 && radix != 16) return -1;
    int v = (ch >= 0 && ch < 256) ? scanner_detail::kDigitValues[static_cast<size_t>(ch)] : 0xFF;
    return v < radix ? v : -1;
}

inline constexpr size_t NAME_BUFFER = 128;  // read_name keeps at most this many

struct Scanner {
    // Points the cursor at a NUL-terminated text (a record line or an
    // option text). The text must outlive the scan.
    void point_at(const char* text) { line_ = text; pos_ = 0; }

    // The record readers run these for every item of every line, so they
    // are defined here, where the compiler can inline them.
    int get_char() {
        int ch = static_cast<unsigned char>(line_[pos_]);
        if (ch != 0) ++pos_;
        return ch;
    }
    void unget_char(int ch) {
        if (ch != 0 && pos_ > 0) --pos_;
    }
    int get_nonblank() {
        int ch;
        do ch = get_char(); while (ch == ' ' || ch == '\t');
        return ch;
    }
    bool more_items() {
        int ch = get_nonblank();
        unget_char(ch);
        return ch != 0 && ch != ';';
    }
    int next_item_char() {
        int ch = get_nonblank();
        return (ch == ';') ? 0 : ch;
    }

    // Skips a label word without checking it: ch (or the next non-blank when
    // ch is negative), whatever it is, and the name characters after it.
    void skip_word(int ch);
    // Reads a name starting with ch (or the next non-blank when ch is -1);
    // keeps at most NAME_BUFFER characters, reads and drops the rest.
    std::string read_name(int ch);
    // read_name(-1) without the copy: the kept characters where they stand
    // in the text, valid as long as the text is.
    std::string_view read_name_in_place();
    // Blanks, then digits of the radix (32-bit, wrapping); 0 without any.
    uint32_t read_number() {
        uint32_t value = 0;
        read_digits(value);
        return value;
    }
    // As read_number, and false when no digit followed the blanks (the
    // cursor then stands after them), for readers that must tell a missing
    // number from a 0. The cursor moves through a local pointer: stores to
    // pos_ could alias the line's bytes and would be made for every digit.
    bool read_digits(uint32_t& value) {
        const char* p = line_ + pos_;
        while (*p == ' ' || *p == '\t') ++p;
        const char* first = p;
        const unsigned base = radix > 0 ? static_cast<unsigned>(radix) : 0;
        value = 0;
        for (unsigned d; (d = scanner_detail::kDigitValues[static_cast<unsigned char>(*p)]) < base; ++p)
            value = value * base + d;
        pos_ = static_cast<size_t>(p - line_);
        return p != first;
    }
    // Reads the remaining items of the line (up to its end or a ";") as
    // numbers into values, at most capacity of them, and gives how many it
    // read. It stops early, the cursor before the item, at an item that
    // does not begin with a digit of the radix, or at an item beyond
    // capacity; more_items() then tells that one was left. One loop over
    // the line, for the records that are nothing but numbers.
    size_t read_number_items(uint32_t* values, size_t capacity) {
        const char* p = line_ + pos_;
        const unsigned base = radix > 0 ? static_cast<unsigned>(radix) : 0;
        size_t n = 0;
        const auto digit = [](const char* at) { return scanner_detail::kDigitValues[static_cast<unsigned char>(*at)]; };
        for (;;) {
            while (*p == ' ' || *p == '\t') ++p;
            unsigned d = digit(p);
            if (n == capacity || d >= base) break;
            uint32_t value = d;
            // Items are mostly two digits long (a byte in hexadecimal).
            if ((d = digit(p + 1)) < base) {
                value = value * base + d;
                p += 2;
                while ((d = digit(p)) < base) {
                    value = value * base + d;
                    ++p;
                }
            } else {
                ++p;
            }
            values[n++] = value;
        }
        pos_ = static_cast<size_t>(p - line_);
        return n;
    }
    int char_value(int delimiter);

    const char* rest() const { return line_ + pos_; }  // text from the cursor on
    size_t position() const { return pos_; }

    int radix = 10;

private:
    // Moves the cursor past the name characters at it; gives how many.
    size_t skip_name_characters();

    const char* line_ = "";
    size_t pos_ = 0;
};

}  // namespace lodex
