// The line scanner: one cursor into a NUL-terminated line, character
// classes, and the name and number readers every record parser uses.
#pragma once

#include <cstdint>
#include <string>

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

// Class bits of a character; 128..255 and the end of line belong to none.
uint8_t char_class(int ch);

inline constexpr size_t NAME_BUFFER = 128;  // read_name keeps at most this many

struct Scanner {
    // Points the cursor at a NUL-terminated text (a record line or an
    // option text). The text must outlive the scan.
    void point_at(const char* text) { line_ = text; pos_ = 0; }

    int get_char();
    void unget_char(int ch);
    int get_nonblank();
    void skip_word(int ch);
    // Reads a name starting with ch (or the next non-blank when ch is -1);
    // keeps at most NAME_BUFFER characters, reads and drops the rest.
    std::string read_name(int ch);
    bool more_items();
    int next_item_char();
    uint32_t read_number();
    int char_value(int delimiter);

    const char* rest() const { return line_ + pos_; }  // text from the cursor on
    size_t position() const { return pos_; }
    const char* line() const { return line_; }

    int radix = 10;

private:
    const char* line_ = "";
    size_t pos_ = 0;
};

}  // namespace lodex
