/*
 * Checks how a Scanner walks one line of text. A test points it at a string, calls a reader, and
 * mostly compares the result and then the text left over. The remainder matters as much as the
 * value, because the next read starts there. A table-driven case gets its own Scanner, so neither
 * radix nor cursor carries over.
 */
#include "link/scanner.h"

#include <gtest/gtest.h>

namespace lodex {
namespace {

// A digit outside the radix ends the number: "19" in radix 8 gives 1 and leaves "9". Leading
// blanks are consumed even when no digit follows, and the value is then 0. "1aF" is 1*256 + 10*16
// + 15 = 431.
TEST(Scanner, ReadNumberInTheCurrentRadix) {
    struct Case {
        const char* text;
        int radix;
        uint32_t value;
        const char* rest;
    } cases[] = {
        {"1aF;", 16, 431, ";"},
        {"19", 8, 1, "9"},
        {"  x", 10, 0, "x"},
        {"\t 42 7", 10, 42, " 7"},
        {"4294967296", 10, 0, ""},  // wraps at 32 bits
        {"FFFFFFFF1", 16, 0xFFFFFFF1, ""},
    };
    for (const auto& c : cases) {
        Scanner s;
        s.radix = c.radix;
        s.point_at(c.text);
        EXPECT_EQ(s.read_number(), c.value) << c.text;
        EXPECT_STREQ(s.rest(), c.rest) << c.text;
    }
}

TEST(Scanner, NamesKeepAtMost128Characters) {
    std::string long_name(130, 'a');
    std::string text = "  " + long_name + " next";
    Scanner s;
    // All 130 letters are consumed although 128 are kept; otherwise "aa" would be left over and
    // read as the next item.
    s.point_at(text.c_str());
    EXPECT_EQ(s.read_name(-1), std::string(128, 'a'));
    EXPECT_STREQ(s.rest(), " next");

    s.point_at("$x.y_1+z");
    EXPECT_EQ(s.read_name(-1), "$x.y_1");
    EXPECT_EQ(s.get_char(), '+');
}

// A semicolon counts as the line end, so more_items gives false and next_item_char gives 0 even
// with text behind it.
TEST(Scanner, ItemsEndAtTheLineEndOrASemicolon) {
    Scanner s;
    s.point_at("  ; more text");
    EXPECT_FALSE(s.more_items());
    EXPECT_EQ(s.next_item_char(), 0);
    s.point_at("\t");
    EXPECT_FALSE(s.more_items());
    s.point_at(" T 00");
    EXPECT_TRUE(s.more_items());
    EXPECT_EQ(s.next_item_char(), 'T');
}

// A word is its first non-blank character, whatever it is, and the name
// characters after it.
TEST(Scanner, SkipWordLeavesTheCursorAtTheNextItem) {
    struct Case {
        const char* text;
        const char* rest;
    } cases[] = {
        {"  areas 3", " 3"}, {"areas", ""},     {"", ""},         {" \t", ""},
        {"3areas 5", " 5"},  {"a+b 1", "+b 1"}, {"-areas 3", " 3"}, {" ;x 3", " 3"},
        {"\xe9t 3", " 3"},   {"+ 3", " 3"},
    };
    for (const auto& c : cases) {
        Scanner s;
        s.point_at(c.text);
        s.skip_word(-1);
        EXPECT_STREQ(s.rest(), c.rest) << c.text;
    }
}

// An octal escape takes at most three digits: "\1234" is octal 123 = 83 and leaves "4", while
// "\18" stops before the 8. An unknown escape gives the character itself.
TEST(Scanner, CharValueEscapes) {
    struct Case {
        const char* text;
        int value;
        const char* rest;
    } cases[] = {
        {"\\101", 65, ""},   {"\\n", 10, ""},  {"\\q", 'q', ""},   {"", 0xFF, ""},
        {"\\777", 0xFF, ""}, {"\\18", 1, "8"}, {"\\1234", 83, "4"}, {"a", 'a', ""},
        {"\\b\\f", 8, "\\f"}, {"\\t", 9, ""},  {"\\r", 13, ""},
    };
    for (const auto& c : cases) {
        Scanner s;
        s.point_at(c.text);
        EXPECT_EQ(s.char_value(-1), c.value) << c.text;
        EXPECT_STREQ(s.rest(), c.rest) << c.text;
    }
    Scanner s;
    s.point_at("'x");
    // Meeting the character passed as argument gives 0xFF, the same result as an empty line or
    // "\777", so the value alone does not tell these apart.
    EXPECT_EQ(s.char_value('\''), 0xFF);
}

TEST(Scanner, BytesAbove127BelongToNoClass) {
    for (int ch = 128; ch < 256; ++ch) EXPECT_EQ(char_class(ch), 0) << ch;
    EXPECT_EQ(char_class('$'), LETTER);
    EXPECT_EQ(char_class('7'), DIGIT | RAD8 | RAD10 | RAD16);
    EXPECT_EQ(char_class('1'), DIGIT | RAD2 | RAD8 | RAD10 | RAD16);
    EXPECT_EQ(char_class('c'), LETTER | RAD16);
    EXPECT_EQ(char_class('|'), BINOP);

    // The literal is split because a hex escape takes as many hex digits as follow, and "cd" would
    // become part of it.
    std::string text = "ab\xC3\xA9" "cd";
    Scanner s;
    s.point_at(text.c_str());
    EXPECT_EQ(s.read_name(-1), "ab");
    EXPECT_EQ(s.get_char(), 0xC3);  // delivered as an unsigned byte
}

}  // namespace
}  // namespace lodex
