/*
 * Checks the linker's expression evaluator from three sides: bare expressions read through a
 * scanner, command-line definitions applied to a Link, and whole links run with -d options. The
 * first group compares the value, the unread text and the diagnostics, because bad input still
 * yields a value. The definition tests share a fixture whose Link may first be given module
 * symbols. That order matters: a symbol already defined by a module meets the command line either
 * as a redefinition or as an address that is not known yet.
 */
#include "link/expr.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "link/link.h"
#include "link/scanner.h"
#include "support/object_text.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

struct Evaluation {
    uint32_t value;
    std::string rest;    // the text after the expression
    std::string errors;  // what went to the diagnostic stream
};

// Every call builds its own Link, so no symbol or error carries over from one case to the next.
// The third argument of eval_expression is the lowest priority to accept; 0 takes the whole
// expression.
Evaluation evaluate(const std::string& text, bool msb_first = false) {
    std::ostringstream out, err;
    Link lk(out, err);
    lk.msb_first = msb_first;
    Scanner sc;
    // The scanner is handed a bare character pointer, so the string behind it has to stay alive
    // until rest() has been read.
    sc.point_at(text.c_str());
    uint32_t v = eval_expression(lk, sc, 0);
    return {v, sc.rest(), err.str()};
}

// The order differs from C in that ^ binds tighter than &: "6&3^1" is 6&(3^1) = 6&2 = 2, where C
// gives 3. Equal priorities group from the left, so "10-2-3" is 5. Arithmetic wraps at 32 bits,
// and a shift count is taken modulo 32: "1<<33" shifts by 1 and gives 2.
TEST(Expression, PrioritiesAndGrouping) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"2+3*4", 14},        {"(2+3)*4", 20},   {"16>>2<<1", 8},    {"1|2&3", 3},
        {"10-2-3", 5},        {"100/7%4", 2},    {"7^2|8", 13},      {"6&3^1", 2},
        {"1+2<<3", 24},       {"2*3+4*5", 26},   {"1<<33", 2},       {"0x80000000>>31", 1},
        {"-2+3", 1},          {"3*-2", 0xFFFFFFFA}, {"~1&0xF", 14}, {" 2 + 3 ", 5},
        {"((1+2)*(3+4))", 21}, {"#5+1", 6},      {"0xFFFFFFFF+2", 1},
        {"2*(3", 6},  // missing delimiter, reported below
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.text).value, c.value) << c.text;
}

// A leading zero alone does not mean octal: "010" is ten. Digits end at the first one outside the
// radix, so "0b12" is 1, and a prefix with no digits is 0. As prefixes, > and < select the high
// and the low byte. A missing operand gives 0 without a diagnostic.
TEST(Expression, OperandForms) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0x10", 16},  {"0X1f", 31}, {"0h10", 16},  {"0H10", 16}, {"0q17", 15}, {"0o17", 15},
        {"0@17", 15},  {"0Q17", 15}, {"0b11", 3},   {"0B101", 5}, {"0d19", 19}, {"010", 10},
        {"017", 17},   {"0", 0},     {"0x", 0},     {"0b12", 1},  {"-1", 0xFFFFFFFF}, {"~0", 0xFFFFFFFF},
        {">0x1234", 0x12}, {"<0x1234", 0x34}, {"'A", 65}, {"'\\n", 10}, {"'\\101", 65}, {"'", 0xFF},
        {"\"AB", 0x4241}, {"--5", 5}, {";", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        Evaluation e = evaluate(c.text);
        EXPECT_EQ(e.value, c.value) << c.text;
        EXPECT_EQ(e.errors, "") << c.text;
    }
    // Byte order decides a character pair: A (0x41) is the low byte by default and the high byte
    // with msb_first.
    EXPECT_EQ(evaluate("\"AB", true).value, 0x4142u);
}

// The look-ahead that ends an expression takes blanks and puts back only
// the character after them; a malformed shift or a missing ")" uses up the
// character that was found instead.
TEST(Expression, TheCursorStopsOnTheFirstCharacterAfterTheExpression) {
    // A blank counts as the character used up by a malformed shift: "5>3;x" loses the 3, but "5 <
    // 3;x" loses only the blank after < and leaves the 3 unread.
    struct Case {
        const char* text;
        const char* rest;
    } cases[] = {
        {"0x100.0x1FF", ".0x1FF"},
        {"0x100 0x200", "0x200"},
        {"1 + 2 ;x", ";x"},
        {"0b1012", "2"},
        {"12)", ")"},
        {"3 ", ""},
        {"5>3;x", ";x"},
        {"5 < 3;x", "3;x"},
        {"(1+2;x", "x"},
        {"(1+2 .5", "5"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.text).rest, c.rest) << c.text;
}

// Evaluation goes on after an error with a substitute value. A malformed shift keeps its left
// operand, division or remainder by zero gives 0, and an undefined symbol counts as 0, so
// "1+4/0+2" is 1+0+2 = 3. Messages are compared whole, including the header, which is punctuated
// differently for a missing delimiter.
TEST(Expression, ErrorsAreCountedAndGiveTheStatedValues) {
    struct Case {
        const char* text;
        uint32_t value;
        const char* errors;
    } cases[] = {
        {"5>3", 5, "!E (command input(0): {linker} invalid expression\n"},
        {"5<3+1", 5, "!E (command input(0): {linker} invalid expression\n"},
        {"(1+2", 3, "!E (command input)(0): {linker} missing delimiter\n"},
        {"4/0", 0, "!E (command input(0): {linker} invalid expression\n"},
        {"4%0", 0, "!E (command input(0): {linker} invalid expression\n"},
        {"1+4/0+2", 3, "!E (command input(0): {linker} invalid expression\n"},
        {"nosuch+1", 1, "!E (command input(0): {linker} undefined symbol 'nosuch'\n"},
    };
    for (const Case& c : cases) {
        Evaluation e = evaluate(c.text);
        EXPECT_EQ(e.value, c.value) << c.text;
        EXPECT_EQ(e.errors, c.errors) << c.text;
    }
}

TEST(Expression, SymbolsGiveTheirValues) {
    std::ostringstream out, err;
    Link lk(out, err);
    // Passing true creates the symbol when it is absent. The name shows that $ and . belong to a
    // symbol, so the scan ends only at the +.
    Symbol* s = symbol_lookup(lk, "$base.1", true);
    s->flags = SYM_DEFINED | SYM_ABSOLUTE;
    s->value = 0x1200;
    std::string text = "$base.1+0x34";
    Scanner sc;
    sc.point_at(text.c_str());
    EXPECT_EQ(eval_expression(lk, sc, 0), 0x1234u);
    EXPECT_EQ(err.str(), "");
}

// digit_value returns -1 for a character outside the radix, the terminating 0 included. Priority 0
// marks what cannot continue an expression as a binary operator, such as ~ and (.
TEST(Digits, ValuesAndPriorities) {
    struct Digit {
        int ch, radix, value;
    } digits[] = {
        {'0', 2, 0}, {'1', 2, 1}, {'2', 2, -1}, {'7', 8, 7}, {'8', 8, -1}, {'9', 10, 9},
        {'a', 10, -1}, {'a', 16, 10}, {'F', 16, 15}, {'g', 16, -1}, {'5', 7, -1}, {0, 16, -1},
    };
    for (const Digit& d : digits) EXPECT_EQ(digit_value(d.ch, d.radix), d.value) << char(d.ch) << " " << d.radix;

    struct Priority {
        int ch, priority;
    } priorities[] = {
        {'*', 10}, {'/', 10}, {'%', 10}, {'+', 7}, {'-', 7}, {'<', 5}, {'>', 5},
        {'^', 4},  {'&', 3},  {'|', 1},  {'~', 0}, {'(', 0}, {0, 0},
    };
    for (const Priority& p : priorities) EXPECT_EQ(operator_priority(p.ch), p.priority) << char(p.ch);
}

// The Link keeps using the two streams, so they are declared before it and outlive it.
class Definitions : public ::testing::Test {
protected:
    // Texts are appended to the options before being applied, and each test calls this once, after
    // any module input.
    void define(std::initializer_list<const char*> texts) {
        for (const char* t : texts) lk_.options.global_definitions.push_back(t);
        apply_global_definitions(lk_);
    }
    // Passing false looks up without creating, so a name never defined comes back as null.
    const Symbol* symbol(const char* name) { return symbol_lookup(lk_, name, false); }

    std::ostringstream out_, err_;
    Link lk_{out_, err_};
};

// Each definition can use the ones before it: a is 0x10, b is 0x10*2 = 0x20, c is 0x20+1 = 0x21.
// Reordering the texts would leave a name undefined when it is needed.
TEST_F(Definitions, DefineAbsoluteSymbolsInOrder) {
    define({"a=0x10", "b:a*2", "c = b + 1 trailing words are ignored"});
    EXPECT_EQ(err_.str(), "");
    for (auto [name, value] : {std::pair{"a", 0x10u}, std::pair{"b", 0x20u}, std::pair{"c", 0x21u}}) {
        const Symbol* s = symbol(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->value, value) << name;
        EXPECT_EQ(s->flags, SYM_DEFINED | SYM_ABSOLUTE) << name;
        EXPECT_EQ(s->section, nullptr) << name;
    }
    EXPECT_FALSE(lk_.symbols.evaluating_command_line);
}

// The bad text is reported and passed over; the definition after it still takes effect.
TEST_F(Definitions, ATextWithoutAnEqualsSignDefinesNothing) {
    define({"c 5", "d=1"});
    EXPECT_EQ(err_.str(), "!ERROR {linker} no '=' or ':' in global expression\n");
    EXPECT_EQ(symbol("c"), nullptr);
    ASSERT_NE(symbol("d"), nullptr);
    EXPECT_EQ(symbol("d")->value, 1u);
}

TEST_F(Definitions, TheCommandLineWinsOverAModuleDefinition) {
    testing::dispatch_first_pass(lk_, "H 1 areas 2 global symbols\nA text size 4 flags 0\nS foo Def2\nS bar Ref0\n");
    define({"foo=7", "bar=9"});
    EXPECT_EQ(err_.str(), "!ERROR {linker} redefinition of symbol 'foo'\n");
    const Symbol* foo = symbol("foo");
    EXPECT_EQ(foo->value, 7u);
    // With the section cleared, symbol_value gives the plain 7 instead of an address relative to
    // area A.
    EXPECT_EQ(foo->section, nullptr);
    EXPECT_EQ(foo->flags & (SYM_DEFINED | SYM_ABSOLUTE), SYM_DEFINED | SYM_ABSOLUTE);
    EXPECT_EQ(symbol_value(lk_, *foo), 7u);
    // A reference only is no redefinition.
    EXPECT_EQ(symbol("bar")->value, 9u);
    EXPECT_EQ(lk_.diag.error_count, 1);
}

// start is only an offset of 2 into area A until areas are placed, so its use here throws RunExit
// rather than yielding a wrong number.
TEST_F(Definitions, ARelocatableSymbolHasNoAddressYet) {
    testing::dispatch_first_pass(lk_, "H 1 areas 1 global symbols\nA text size 4 flags 0\nS start Def2\n");
    try {
        define({"x=start+1"});
        FAIL() << "a relocatable symbol must end the run";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(err_.str(), "!E {linker} command line option: symbol 'start' address not yet known\n");
    // The flag must be cleared on the exception path too, not just after a normal return.
    EXPECT_FALSE(lk_.symbols.evaluating_command_line);
}

// The object refers to limit and defines main, so a failed definition of limit also surfaces as an
// undefined symbol. Status 1 is a link that reported errors, -1 a run that was ended early.
TEST(DefinitionOptions, ThroughTheCommandLine) {
    const std::string object = "XL\nH 1 areas 2 global symbols\nM main\nA text size 2 flags 0\n"
                               "S main Def0\nS limit Ref0\n";
    struct Case {
        std::vector<std::string> options;
        int status;
        // Fragments looked for anywhere in the error output; an empty list checks the status
        // alone.
        std::vector<std::string> messages;
    } cases[] = {
        {{"-dlimit=0x10+2"}, 0, {}},
        {{"-d", "limit:2*3"}, 0, {}},
        {{"-dlimit=1", "-dmain=1"}, 1, {"{linker} redefinition of symbol 'main'\n"}},
        {{"-dlimit"}, 1,
         {"{linker} no '=' or ':' in global expression\n", "{linker} file 'main.o': undefined symbol 'limit'\n"}},
        {{"-dlimit=1/0"}, 1, {"!E (command input(", "): {linker} invalid expression\n"}},
        {{"-dlimit=main"}, -1, {"!E {linker} command line option: symbol 'main' address not yet known\n"}},
        // Nesting is bounded: deep enough for any real expression, and a
        // runaway one is an error instead of exhausting the stack.
        {{"-dlimit=" + std::string(200, '(') + "1" + std::string(200, ')')}, 0, {}},
        {{"-dlimit=" + std::string(200000, '(') + "1"}, -1,
         {"): {linker} invalid expression\n", "{linker} Too many errors, exiting...\n"}},
        {{"-dlimit=" + std::string(200000, '-') + "1"}, -1,
         {"): {linker} invalid expression\n", "{linker} Too many errors, exiting...\n"}},
    };
    // Options and output are cut short in failure messages because the nesting cases are 200000
    // characters long.
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::LinkResult r = testing::link_objects(dir, c.options, {object});
        EXPECT_EQ(r.status, c.status) << c.options[0].substr(0, 40) << "\n" << r.err.substr(0, 2000);
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err.substr(0, 2000);
    }
}

}  // namespace
}  // namespace lodex
