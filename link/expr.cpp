#include "link/expr.h"

#include "link/link.h"
#include "link/scanner.h"

namespace lodex {

namespace {

// Errors inside an expression name the command line as their source; the
// unbalanced parenthesis is the message format users know.
constexpr const char* kCommandInput = "(command input";
constexpr const char* kCommandInputClosed = "(command input)";

void expression_error(Link& lk, const char* source, const char* message) {
    diag_set_source(lk.diag, std::string(source));
    diag_error(lk.diag, "%s", message);
}

// Operands nest through recursion; the text comes from the command line or
// a response file and may nest without end, so past this depth an operand
// is an error instead of a stack overflow. Real expressions stay far below.
constexpr int kMaxNesting = 256;

// The radix that the character after a leading "0" selects, or 0 when it
// selects none.
int radix_prefix(int ch) {
    switch (ch) {
        case 'b': case 'B': return 2;
        case 'o': case 'O': case 'q': case 'Q': case '@': return 8;
        case 'd': case 'D': return 10;
        case 'x': case 'X': case 'h': case 'H': return 16;
        default: return 0;
    }
}

uint32_t read_constant(Link& lk, Scanner& sc, int first_digit) {
    const size_t start = sc.position() - 1;  // at the first digit
    int radix = 10;
    if (first_digit == '0') {
        int next = sc.get_char();
        radix = radix_prefix(next);
        if (radix == 0) {
            sc.unget_char(next);
            radix = 10;
        }
    }
    uint64_t v = static_cast<uint64_t>(digit_value(first_digit, 10));
    bool too_wide = false;
    int ch = sc.get_char();
    for (int d; (d = digit_value(ch, radix)) >= 0; ch = sc.get_char()) {
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        too_wide = too_wide || v > 0xFFFFFFFFu;
        v &= 0xFFFFFFFFu;
    }
    sc.unget_char(ch);
    // Arithmetic wraps at 32 bits, but a number written wider is a
    // malformed option, not an address to wrap into the space.
    if (too_wide) {
        const char* line = sc.rest() - sc.position();
        std::string digits(line + start, sc.position() - start);
        diag_error(lk.diag, "number %s in '%s' does not fit in 32 bits", digits.c_str(), line);
        print_usage(lk);
    }
    return static_cast<uint32_t>(v);
}

uint32_t symbol_operand(Link& lk, Scanner& sc, int first) {
    std::string name = sc.read_name(first);
    if (const Symbol* s = symbol_lookup(lk, name, false)) return symbol_value(lk, *s);
    diag_set_source(lk.diag, std::string(kCommandInput));
    diag_error(lk.diag, "undefined symbol '%s'", name.c_str());
    return 0;
}

uint32_t apply_operator(Link& lk, int op, uint32_t v, uint32_t r) {
    switch (op) {
        case '+': return v + r;
        case '-': return v - r;
        case '*': return v * r;
        case '/':
        case '%':
            // Integer division by zero is undefined in C++, so it is caught before either operator
            // runs.
            if (r == 0) {
                expression_error(lk, kCommandInput, "invalid expression");
                return 0;
            }
            return op == '/' ? v / r : v % r;
        case '&': return v & r;
        case '|': return v | r;
        case '^': return v ^ r;
        // A shift by 32 or more is undefined for a 32-bit operand, so the count is masked: 33
        // shifts by 1.
        case '<': return v << (r & 31);
        case '>': return v >> (r & 31);
        default: return v;
    }
}

uint32_t expression(Link& lk, Scanner& sc, int level, int depth);

uint32_t term(Link& lk, Scanner& sc, int depth) {
    int ch = sc.get_nonblank();
    if (ch == '#') ch = sc.get_nonblank();
    switch (ch) {
        case '(': {
            uint32_t v = expression(lk, sc, 0, depth + 1);
            if (sc.get_nonblank() != ')') expression_error(lk, kCommandInputClosed, "missing delimiter");
            return v;
        }
        // Level 100 is above every operator priority, so a prefix takes just the next operand:
        // -2+3 is 1, and >0x1234+1 is 0x12 plus 1.
        case '-': return 0u - expression(lk, sc, 100, depth + 1);
        case '~': return ~expression(lk, sc, 100, depth + 1);
        case '\'': return static_cast<uint32_t>(sc.char_value(-1) & 0xFF);
        case '"': {
            uint32_t c1 = static_cast<uint32_t>(sc.char_value(-1) & 0xFF);
            uint32_t c2 = static_cast<uint32_t>(sc.char_value(-1) & 0xFF);
            return lk.msb_first ? c1 * 256 + c2 : c1 + c2 * 256;
        }
        case '>': return (expression(lk, sc, 100, depth + 1) >> 8) & 0xFF;
        case '<': return expression(lk, sc, 100, depth + 1) & 0xFF;
        default: break;
    }
    if (char_class(ch) & DIGIT) return read_constant(lk, sc, ch);
    if (char_class(ch) & LETTER) return symbol_operand(lk, sc, ch);
    return 0;
}

// Takes operators with a priority strictly above level. In 2+3*4 the right side of + runs at level
// 7 and still takes *, giving 14; in 10-4-3 the second - is not above 7, so it goes back to the
// outer loop and the result is 3.
uint32_t expression(Link& lk, Scanner& sc, int level, int depth) {
    if (depth > kMaxNesting) {
        expression_error(lk, kCommandInput, "invalid expression");
        return 0;
    }
    uint32_t v = term(lk, sc, depth);
    for (;;) {
        int op = sc.get_nonblank();
        if (!(char_class(op) & BINOP) || operator_priority(op) <= level) {
            sc.unget_char(op);
            return v;
        }
        // Shifts are written doubled, and the second character is consumed here; apply_operator
        // sees just one.
        if ((op == '<' || op == '>') && sc.get_char() != op) {
            expression_error(lk, kCommandInput, "invalid expression");
            return v;
        }
        uint32_t r = expression(lk, sc, operator_priority(op), depth + 1);
        v = apply_operator(lk, op, v, r);
    }
}

// Marks the time while -d texts are evaluated, on every way out.
struct CommandLineEvaluation {
    // The destructor clears the flag instead of restoring it, so these objects must not be nested.
    explicit CommandLineEvaluation(Link& lk) : flag(lk.symbols.evaluating_command_line) { flag = true; }
    ~CommandLineEvaluation() { flag = false; }
    bool& flag;
};

}  // namespace

// Zero marks a non-operator, which even level 0 rejects. Unlike in C, ^ binds tighter than &:
// 4^1&1 is (4^1)&1, or 1.
int operator_priority(int ch) {
    switch (ch) {
        case '*': case '/': case '%': return 10;
        case '+': case '-': return 7;
        case '<': case '>': return 5;
        case '^': return 4;
        case '&': return 3;
        case '|': return 1;
        default: return 0;
    }
}

uint32_t eval_expression(Link& lk, Scanner& sc, int level) { return expression(lk, sc, level, 0); }

uint32_t eval_term(Link& lk, Scanner& sc) { return term(lk, sc, 0); }

void apply_global_definitions(Link& lk) {
    CommandLineEvaluation evaluating(lk);
    Scanner sc;
    for (const std::string& text : lk.options.global_definitions) {
        sc.point_at(text.c_str());
        std::string name = sc.read_name(-1);
        int ch = sc.get_nonblank();
        if (ch != '=' && ch != ':') {
            diag_error(lk.diag, "no '=' or ':' in global expression");
            continue;
        }
        // Evaluated before the lookup that may create the name, so a text that refers to its own
        // new symbol does not find an empty entry.
        uint32_t v = eval_expression(lk, sc, 0);
        Symbol* s = symbol_lookup(lk, name, true);
        if (s->flags & SYM_DEFINED) {
            diag_error(lk.diag, "redefinition of symbol '%s'", s->name.c_str());
            // The new value still replaces the old one, and as it is absolute the symbol must drop
            // its section.
            s->section = nullptr;
        }
        s->value = v;
        s->flags |= SYM_DEFINED | SYM_ABSOLUTE;
    }
}

}  // namespace lodex
