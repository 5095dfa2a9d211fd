#include "link/scanner.h"

#include <array>

namespace lodex {

namespace {

constexpr std::array<uint8_t, 128> make_classes() {
    std::array<uint8_t, 128> t{};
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

constexpr std::array<uint8_t, 128> kClasses = make_classes();

bool is_blank(int ch) { return ch == ' ' || ch == '\t'; }

int digit_in_radix(int ch, int radix) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else return -1;
    return v < radix ? v : -1;
}

}  // namespace

uint8_t char_class(int ch) {
    return (ch > 0 && ch < 128) ? kClasses[static_cast<size_t>(ch)] : 0;
}

int Scanner::get_char() {
    int ch = static_cast<unsigned char>(line_[pos_]);
    if (ch != 0) ++pos_;
    return ch;
}

void Scanner::unget_char(int ch) {
    if (ch != 0 && pos_ > 0) --pos_;
}

int Scanner::get_nonblank() {
    int ch;
    do ch = get_char(); while (is_blank(ch));
    return ch;
}

void Scanner::skip_word(int ch) {
    if (ch < 0) ch = get_nonblank();
    while (char_class(ch) & (LETTER | DIGIT)) ch = get_char();
    unget_char(ch);
}

std::string Scanner::read_name(int ch) {
    if (ch == -1) ch = get_nonblank();
    std::string name;
    while (char_class(ch) & (LETTER | DIGIT)) {
        if (name.size() < NAME_BUFFER) name.push_back(static_cast<char>(ch));
        ch = get_char();
    }
    unget_char(ch);
    return name;
}

bool Scanner::more_items() {
    int ch = get_nonblank();
    unget_char(ch);
    return ch != 0 && ch != ';';
}

int Scanner::next_item_char() {
    int ch = get_nonblank();
    return (ch == ';') ? 0 : ch;
}

uint32_t Scanner::read_number() {
    uint32_t value = 0;
    int ch = get_nonblank();
    int d;
    while ((d = digit_in_radix(ch, radix)) >= 0) {
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
        ch = get_char();
    }
    unget_char(ch);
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
