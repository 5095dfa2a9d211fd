/*
 * Steps the cursor over names and decodes escaped characters. The name readers take one character
 * and push it back if it cannot start a name, so a failed read gives an empty name with the cursor
 * before that character.
 */
#include "link/scanner.h"

#include <algorithm>

namespace lodex {

namespace {

constexpr uint8_t NAME_CHARACTER = LETTER | DIGIT;

}  // namespace

// The closing NUL belongs to no class, so the loop stops there without a length check.
size_t Scanner::skip_name_characters() {
    const char* start = line_ + pos_;
    const char* p = start;
    while (char_class(static_cast<unsigned char>(*p)) & NAME_CHARACTER) ++p;
    pos_ += static_cast<size_t>(p - start);
    return static_cast<size_t>(p - start);
}

void Scanner::skip_word(int ch) {
    if (ch < 0) ch = get_nonblank();
    if (ch != 0) skip_name_characters();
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
    // ch already fills one of the 128 places, so 127 remain; the cursor still passes the whole
    // name.
    name.append(rest, std::min(skip_name_characters(), NAME_BUFFER - 1));
    return name;
}

std::string_view Scanner::read_name_in_place() {
    int ch = get_nonblank();
    if (!(char_class(ch) & NAME_CHARACTER)) {
        unget_char(ch);
        return {};
    }
    // get_nonblank has already moved past the first character.
    const char* first = line_ + pos_ - 1;
    size_t length = 1 + skip_name_characters();
    return std::string_view(first, std::min(length, NAME_BUFFER));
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
        // The loop has read one character beyond the digits: \1012 gives 65 and leaves the 2
        // unread.
        unget_char(ch);
        return value & 0xFF;
    }
    return ch;  // "\" before anything else, or at the end of the line (0)
}

}  // namespace lodex
