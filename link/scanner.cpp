#include "link/scanner.h"

#include <algorithm>

namespace lodex {

namespace {

constexpr uint8_t NAME_CHARACTER = LETTER | DIGIT;

// The value of a digit in a radix up to 16, or -1; a table, because the
// passes read every number of every record through it.
constexpr std::array<int8_t, 256> make_digit_values() {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
    return t;
}

constexpr std::array<int8_t, 256> kDigitValues = make_digit_values();

}  // namespace

size_t Scanner::skip_name_characters() {
    size_t start = pos_;
    while (char_class(static_cast<unsigned char>(line_[pos_])) & NAME_CHARACTER) ++pos_;
    return pos_ - start;
}

void Scanner::skip_word(int ch) {
    if (ch < 0) ch = get_nonblank();
    if (char_class(ch) & NAME_CHARACTER) skip_name_characters();
    else unget_char(ch);
}

std::string Scanner::read_name(int ch) {
    if (ch == -1) return std::string(read_name_in_place());
    std::string name;
    if (!(char_class(ch) & NAME_CHARACTER)) {
        unget_char(ch);
        return name;
    }
    name.push_back(static_cast<char>(ch));
    const char* rest = line_ + pos_;
    name.append(rest, std::min(skip_name_characters(), NAME_BUFFER - 1));
    return name;
}

std::string_view Scanner::read_name_in_place() {
    int ch = get_nonblank();
    if (!(char_class(ch) & NAME_CHARACTER)) {
        unget_char(ch);
        return {};
    }
    const char* first = line_ + pos_ - 1;
    size_t length = 1 + skip_name_characters();
    return std::string_view(first, std::min(length, NAME_BUFFER));
}

uint32_t Scanner::read_number() {
    while (line_[pos_] == ' ' || line_[pos_] == '\t') ++pos_;
    uint32_t value = 0;
    const auto base = static_cast<uint32_t>(radix);
    for (;;) {
        int d = kDigitValues[static_cast<unsigned char>(line_[pos_])];
        if (d < 0 || d >= radix) break;
        value = value * base + static_cast<uint32_t>(d);
        ++pos_;
    }
    return value;
}

int Scanner::char_value(int delimiter) {
    int ch = get_char();
    if (ch == 0 || ch == delimiter) return 0xFF;
    if (ch != '\\') return ch;
    ch = get_char();
    switch (ch) {
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        default: break;
    }
    if (ch >= '0' && ch <= '7') {
        int value = 0;
        for (int n = 0; n < 3 && ch >= '0' && ch <= '7'; ++n) {
            value = value * 8 + (ch - '0');
            ch = get_char();
        }
        unget_char(ch);
        return value & 0xFF;
    }
    return ch;  // "\" before anything else, or at the end of the line (0)
}

}  // namespace lodex
