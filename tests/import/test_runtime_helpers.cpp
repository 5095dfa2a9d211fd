// The arithmetic helpers of the runtime's libc430.a (float, double and
// 64-bit integers), each run in mspdebug's simulator on a table of edge
// inputs and a few thousand seeded random ones, against the same operation
// done by this host (IEEE 754, round to nearest even). Each case's C
// operator is compiled by clang for the MSP430, so the inputs go through
// the same calls a user's program makes; inputs and results are tables in
// the simulated memory, many cases to a run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"
#include "tools/lodex-import/import_run.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::parse_memory_dump;
using testing::read_file;
using testing::register_value;
using testing::run_command;
using testing::shell_word;
using testing::TempDir;

// Runs each row of kHelpers as a test of its own: the row's inputs function makes the cases,
// program_source turns a slice of them into a C program, build_program compiles, imports and links
// it, run_program reads the results out of the simulator, and same_result compares them with the
// row's host function. Values pass between these steps as bit patterns in uint64_t, with the Type
// beside them saying how many bytes count. The random cases come from one generator shared by the
// whole process. Two further tests check the registers the helpers preserve and the symbols of the
// library's members.
const std::string kSource = LODEX_SOURCE_DIR;

// How an operand or a result is held: its C type on the MSP430 and its size.
enum class Type { Float, Double, Int, UInt, Long, ULong, LongLong, ULongLong };

// Sizes are the target's, not the host's: a long has 4 bytes on the MSP430 but often 8 on the
// machine running the test, so sizeof on a host type would give wrong table strides.
struct TypeInfo {
    const char* c_name;
    unsigned bytes;
};

// The byte counts feed the masks in truncated, the slicing of cases into runs and the reassembly
// of results, so a new Type needs its case here before it is used in kHelpers.
TypeInfo info(Type t) {
    switch (t) {
    case Type::Int: return {"int", 2};
    case Type::UInt: return {"unsigned", 2};
    case Type::Float: return {"float", 4};
    case Type::Double: return {"double", 8};
    case Type::Long: return {"long", 4};
    case Type::ULong: return {"unsigned long", 4};
    case Type::LongLong: return {"long long", 8};
    case Type::ULongLong: return {"unsigned long long", 8};
    }
    return {"", 0};
}

// Floating types take the union route in the generated C, where the value is reached through a
// member; integers are stored directly.
bool is_floating(Type t) { return t == Type::Float || t == Type::Double; }

// Values travel as bit patterns in the low bits of a uint64_t.
float as_float(uint64_t bits) { return std::bit_cast<float>(static_cast<uint32_t>(bits)); }
double as_double(uint64_t bits) { return std::bit_cast<double>(bits); }
// The float's 32 bits are zero-extended, so its sign stays at bit 31 and the upper half of the
// word is zero, which is what as_float expects to be able to drop.
uint64_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

using Inputs = std::vector<std::pair<uint64_t, uint64_t>>;

// One operation under test: how to write it in C for the target, how to compute it on the host,
// and which cases to try.
struct Helper {
    // Also the test's name suffix and the input of helper_symbol, so it has to be unique in the
    // table, made of letters, digits or underscores, and spelled as in the library's symbol.
    const char* name;        // the helper's name after __mspabi_ or __
    // Looked for in the link map. Several operations can share a member, as divi, remi, divu and
    // remu share div16.
    const char* member;      // the library member the operation must pull in
    Type a, b, result;       // b is unused for a unary operation
    bool unary;
    // Pasted after "return" in the generated operation function, so it may name only a, and b when
    // the operation is not unary.
    const char* expression;  // C, over a and b
    // Takes and returns bit patterns. The result may carry extra high bits, such as a sign
    // extension, because same_result cuts both sides to the result type's size; a unary operation
    // ignores the second argument.
    std::function<uint64_t(uint64_t, uint64_t)> host;
    // Called when the test runs, not when the table is built, so the random draws happen in the
    // order the tests run.
    std::function<Inputs()> inputs;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the helper's name for the
// parameter; without it the parameter would be shown as raw bytes.
void PrintTo(const Helper& h, std::ostream* os) { *os << h.name; }

// ---- Inputs ----------------------------------------------------------------

std::mt19937_64& random_source() {
    // The fixed seed makes a whole run repeatable. The state is shared by the tests of a process,
    // so a test run alone through a filter draws other random cases than the same test after its
    // predecessors.
    static std::mt19937_64 generator(0x6C6F646578ull);
    return generator;
}

uint64_t random_bits() { return random_source()(); }

// A significand of the width's bits with a random number of trailing
// zeros: short ones make exact ties in sums, products and conversions.
uint64_t short_fraction(unsigned width) {
    // A width of 64 is handled apart because shifting a 64-bit one by 64 is undefined.
    uint64_t f = random_bits() & (width >= 64 ? ~0ull : (1ull << width) - 1);
    // The modulus is width + 1, so the count runs from 0 (keep each bit) to width (nothing left).
    unsigned zeros = static_cast<unsigned>(random_bits() % (width + 1));
    // Shifting down and up again clears the low bits: with width 8, f = 0xB7 and zeros = 4 the
    // result is 0xB0. The test for zeros >= width also keeps a shift by 64 from happening.
    return zeros >= width ? 0 : f >> zeros << zeros;
}

// The layout of an IEEE 754 binary format, enough to assemble a value from its fields and to read
// its exponent back.
struct Format {
    unsigned fraction_bits, exponent_max;
    // The fields are not masked: an exponent above exponent_max would spill into the sign, and a
    // fraction wider than fraction_bits into the exponent. The sign lands on bit 23 + 8 = 31 for a
    // float and 52 + 11 = 63 for a double.
    uint64_t make(unsigned sign, uint64_t exponent, uint64_t fraction) const {
        return static_cast<uint64_t>(sign) << (fraction_bits + (fraction_bits == 23 ? 8 : 11)) |
               exponent << fraction_bits | fraction;
    }
    // The shift binds tighter than the mask, which then drops the sign. For the float 0xC0400000
    // (-3.0) the shift by 23 gives 0x180 and the mask 0x80, the biased exponent 128.
    uint64_t exponent_of(uint64_t bits) const { return bits >> fraction_bits & exponent_max; }
};

const Format kFloat{23, 0xFF};
const Format kDouble{52, 0x7FF};

// A float or double: random bits, or a random exponent in [low, high] with a
// short significand.
uint64_t random_value(const Format& f, long low, long high) {
    // About one draw in four is plain random bits, which also reaches NaNs, infinities and
    // exponents outside the requested range. A float's pattern is kept to 32 bits, as c_value
    // prints it without cutting it.
    if (random_bits() % 4 == 0) return random_bits() & (f.fraction_bits == 23 ? 0xFFFFFFFFull : ~0ull);
    // Both ends are included, hence the + 1; low may be negative, so the sum is done in long.
    long e = low + static_cast<long>(random_bits() % static_cast<uint64_t>(high - low + 1));
    // Callers may ask for a range past either end of the format. An exponent of 2 with a spread of
    // 27 gives low = -25; what falls below zero becomes exponent 0, which makes zeros and
    // subnormals, and what falls above the top becomes infinities and NaNs.
    e = std::clamp(e, 0L, static_cast<long>(f.exponent_max));
    return f.make(random_bits() & 1, static_cast<uint64_t>(e), short_fraction(f.fraction_bits));
}

// Edge magnitudes, each then taken with both signs.
std::vector<uint64_t> float_edges() {
    const uint64_t magnitudes[] = {
        0,          1,          0x7FFFFF,   0x800000,   0x7F7FFFFF, 0x3F800000, 0x3F800001, 0x3F7FFFFF,
        0x3FC00000, 0x40400000, 0x33800000, 0x34000000, 0x4B800000, 0x4B800001, 0x4EFFFFFF, 0x4F000000,
        0x4F7FFFFF, 0x4F800000, 0x5EFFFFFF, 0x5F000000, 0x5F7FFFFF, 0x5F800000, 0x3F000000, 0x3EFFFFFF,
        0x7F800000, 0x7FC00000, 0x7F800001, 0x7FFFFFFF, 0x00400000, 0x0C000000, 0x72000000};
    std::vector<uint64_t> v;
    // Setting bit 31 gives the negative twin, so zero yields -0.0 as well. The 31 magnitudes
    // become 62 edges.
    for (uint64_t m : magnitudes) v.insert(v.end(), {m, m | 0x80000000ull});
    return v;
}

std::vector<uint64_t> double_edges() {
    // Crossing with itself in pairs makes this table costly: its 40 magnitudes become 80 edges and
    // so 6400 pairs, each a case to simulate.
    const uint64_t magnitudes[] = {
        0,                     1,                     0x000FFFFFFFFFFFFF, 0x0010000000000000, 0x7FEFFFFFFFFFFFFF,
        0x3FF0000000000000,    0x3FF0000000000001,    0x3FEFFFFFFFFFFFFF, 0x3FF8000000000000, 0x4008000000000000,
        0x3CA0000000000000,    0x3CB0000000000000,    0x4340000000000000, 0x4340000000000001, 0x41DFFFFFFFC00000,
        0x41DFFFFFFFE00000,    0x41E0000000000000,    0x41E0000000100000, 0x41EFFFFFFFFFFFFF, 0x41F0000000000000,
        0x43DFFFFFFFFFFFFF,    0x43E0000000000000,    0x43EFFFFFFFFFFFFF, 0x43F0000000000000, 0x3FE0000000000000,
        0x3FDFFFFFFFFFFFFF,    0x47EFFFFFE0000000,    0x47EFFFFFF0000000, 0x47EFFFFFEFFFFFFF, 0x36A0000000000000,
        0x3690000000000000,    0x3690000000000001,    0x3810000000000000, 0x380FFFFFF0000000, 0x7FF0000000000000,
        0x7FF8000000000000,    0x7FF0000000000001,    0x7FFFFFFFFFFFFFFF, 0x0008000000000000, 0x2000000000000000};
    std::vector<uint64_t> v;
    for (uint64_t m : magnitudes) v.insert(v.end(), {m, m | 0x8000000000000000ull});
    return v;
}

// Values around powers of two, where carries, sign changes and rounding to a float's or double's
// precision turn over, all cut to the given width.
std::vector<uint64_t> integer_edges(unsigned bits) {
    std::vector<uint64_t> v;
    const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    for (unsigned shift : {0u, 15u, 16u, 23u, 24u, 25u, 31u, 32u, 52u, 53u, 54u, 62u, 63u}) {
        // Powers that do not fit the width are left out: for 16 bits only the shifts 0 and 15
        // remain.
        if (shift >= bits) continue;
        const uint64_t p = 1ull << shift;
        // Negative values come from unsigned wrap-around and are then masked. Duplicates can arise
        // and stay in: at shift 15 and 16 bits, p and 0 - p are both 0x8000. They only repeat a
        // case.
        for (uint64_t x : {p, p - 1, p + 1, p + 3, 0 - p, 0 - p - 1, 0 - p + 1}) v.push_back(x & mask);
    }
    // These go in for narrower widths too, where the mask keeps just their low bits.
    for (uint64_t x : {0ull, 3ull, 7ull, 10ull, 0x7FFFFFC0ull, 0x7FFFFF40ull, 0xFFFFFF80ull, 0x20000000000401ull,
                       0x7FFFFFFFFFFFFC00ull, 0xFFFFFFFFFFFFF800ull, 0x8000000000000400ull})
        v.push_back(x & mask);
    return v;
}

uint64_t mask_of(unsigned bits) { return bits == 64 ? ~0ull : (1ull << bits) - 1; }

// An integer of a random number of significant bits, with a short tail.
uint64_t random_integer(unsigned bits) {
    // Choosing the width first, from 1 to bits, spreads the cases over small and large magnitudes;
    // uniform bits would nearly always give numbers close to full width.
    unsigned width = 1 + static_cast<unsigned>(random_bits() % bits);
    // The top bit is forced on, so the number has exactly width significant bits, even when
    // short_fraction returns 0.
    uint64_t x = short_fraction(width) | 1ull << (width - 1);
    // Half of the values are negated. In an unsigned type they are then simply large numbers near
    // the top of the range.
    if (random_bits() % 2) x = 0 - x;
    return bits == 64 ? x : x & ((1ull << bits) - 1);
}

// Crosses the edges with themselves, then appends random pairs. The case count grows with the
// square of the edges: the 62 float edges give 3844 pairs, and float_pairs adds 2500 for 6344
// cases.
Inputs pairs(const std::vector<uint64_t>& edges, size_t random_count, const std::function<uint64_t()>& first,
             const std::function<uint64_t(uint64_t)>& second) {
    Inputs in;
    for (uint64_t a : edges)
        for (uint64_t b : edges) in.emplace_back(a, b);
    for (size_t i = 0; i < random_count; ++i) {
        // The first operand is drawn in a statement of its own because the second may be derived
        // from it, as floating_pairs does with the exponent.
        uint64_t a = first();
        in.emplace_back(a, second(a));
    }
    return in;
}

// The second half of each pair is 0 and only fills the slot: program_source writes no in_b table
// for a unary operation.
Inputs singles(const std::vector<uint64_t>& edges, size_t random_count, const std::function<uint64_t()>& next) {
    Inputs in;
    for (uint64_t a : edges) in.emplace_back(a, 0);
    for (size_t i = 0; i < random_count; ++i) in.emplace_back(next(), 0);
    return in;
}

// Operands of float or double arithmetic: the second one's exponent is
// random, or near the first one's (cancellation, ties, sticky bits).
Inputs floating_pairs(const Format& f, const std::vector<uint64_t>& edges, size_t random_count) {
    const long top = static_cast<long>(f.exponent_max);
    return pairs(edges, random_count, [&] { return random_value(f, 0, top); },
                 [&](uint64_t a) {
                     const long e = static_cast<long>(f.exponent_of(a));
                     // A spread of 2 makes operands of nearly equal size, whose difference loses
                     // leading bits. The other, 27 for a float and 56 for a double, reaches just
                     // past the significand, where the smaller operand can change a sum only
                     // through rounding.
                     const long spread = random_bits() % 2 ? 2 : f.fraction_bits + 4;
                     // A quarter of the second operands ignore the first one's exponent, so pairs
                     // of very different size occur too. Ranges running past the format's ends are
                     // clamped in random_value.
                     return random_bits() % 4 == 0 ? random_value(f, 0, top) : random_value(f, e - spread, e + spread);
                 });
}

Inputs float_pairs() { return floating_pairs(kFloat, float_edges(), 2500); }
Inputs double_pairs() { return floating_pairs(kDouble, double_edges(), 1500); }

// Values around the integers the conversions reach.
Inputs float_singles() {
    // With the bias of 127 these exponents cover 2^-7 up to 2^68, so values below one, values in
    // range for 32 and 64 bits, and values that must saturate all have a share.
    return singles(float_edges(), 2000, [] { return random_value(kFloat, 120, 195); });
}
Inputs double_singles() {
    // With the bias of 1023 this is 2^-8 up to 2^67, again past the limits of 32-bit and 64-bit
    // integers.
    return singles(double_edges(), 2000, [] { return random_value(kDouble, 1015, 1090); });
}
// Doubles over the float range and beyond it, for the narrowing.
Inputs doubles_for_float() {
    // From 2^-160 to 2^132: a float's smallest subnormal is 2^-149 and it overflows at 2^128, so
    // underflow to zero, subnormal results and overflow to infinity are all reached.
    return singles(double_edges(), 2500, [] { return random_value(kDouble, 1023 - 160, 1023 + 132); });
}

Inputs integers(unsigned bits) {
    return singles(integer_edges(bits), 2000, [bits] { return random_integer(bits); });
}

template <unsigned bits>
Inputs integer_pairs() {
    // The width is a template parameter so that each instance is a function without arguments, as
    // Helper::inputs needs, and so the lambdas can use it without a capture.
    return pairs(integer_edges(bits), 2000, [] { return random_integer(bits); },
                 [](uint64_t) { return random_integer(bits); });
}

// Shift counts below the width.
template <unsigned bits>
Inputs shift_pairs() {
    Inputs in;
    for (uint64_t a : integer_edges(bits))
        for (uint64_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63})
            if (n < bits) in.emplace_back(a, n);
    // The count is kept below the width because C leaves larger shifts undefined, so neither the
    // compiled operator nor the host function would have a result to compare.
    for (int i = 0; i < 1000; ++i) in.emplace_back(random_bits() & mask_of(bits), random_bits() % bits);
    return in;
}

// ---- What the host gives -----------------------------------------------------

// C comparisons packed into bits, the way the program packs them. A single
// compare helper serves every operator, so with a NaN operand > and >= are
// true on the MSP430: the README tells users.
template <typename T>
uint64_t comparisons(T a, T b) {
    // For a = 1 and b = 2 the bits for <, <= and != give 0x0B. With a NaN on either side only !=,
    // >, >= and unordered are set, 0x78.
    const bool unordered = std::isunordered(a, b);
    return static_cast<uint64_t>((a < b) | (a <= b) << 1 | (a == b) << 2 | (a != b) << 3 |
                                 (unordered || a > b) << 4 | (unordered || a >= b) << 5 | unordered << 6);
}
// Bit positions have to match those in comparisons; an operator moved or added here needs the same
// change there. The seven bits fit the 16-bit int result.
const char* const kCompareExpression =
    "(a < b) | (a <= b) << 1 | (a == b) << 2 | (a != b) << 3 | (a > b) << 4 | (a >= b) << 5 | "
    "__builtin_isunordered(a, b) << 6";

// Out of range, a conversion to an integer saturates; a NaN goes to the
// limit on its sign's side.
template <typename I, typename F>
I saturated(F x) {
    // NaN is dealt with first: its comparisons below would both be false, and the cast at the end
    // is undefined for it. For an unsigned type the limit on the negative side is 0.
    if (std::isnan(x)) return std::signbit(x) ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    if (x <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    // The limit may round up when converted: INT32_MAX becomes 2^31 as a float. Using >= therefore
    // catches 2^31 itself, while the next float below, 2147483520, still goes to the cast and
    // fits.
    if (x >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    // Reached only with a value strictly between the converted limits, where the cast is defined
    // and drops the fraction toward zero.
    return static_cast<I>(x);
}

// A negative result is sign-extended to 64 bits: -1.0f as int32_t comes out as sixteen F digits.
// same_result later compares only the bytes of the result type.
template <typename I>
uint64_t float_to(uint64_t a, uint64_t) { return static_cast<uint64_t>(saturated<I>(as_float(a))); }
template <typename I>
uint64_t double_to(uint64_t a, uint64_t) { return static_cast<uint64_t>(saturated<I>(as_double(a))); }
template <typename I>
uint64_t to_float(uint64_t a, uint64_t) { return bits_of(static_cast<float>(static_cast<I>(a))); }
template <typename I>
uint64_t to_double(uint64_t a, uint64_t) { return bits_of(static_cast<double>(static_cast<I>(a))); }

// Division of bits-wide words as the helpers define the cases C leaves
// open: a zero divisor gives an all-ones quotient (negated when the
// dividend is negative) and the dividend as remainder; the most negative
// number divided by -1 wraps to itself.
template <unsigned bits, bool is_signed, bool remainder>
uint64_t divide(uint64_t a, uint64_t b) {
    // Works on magnitudes and restores the signs at the end, in unsigned arithmetic throughout, so
    // that the cases undefined for signed types on the host, such as the lowest number divided by
    // -1, are plain wrap-around here.
    const uint64_t mask = mask_of(bits), sign = 1ull << (bits - 1);
    a &= mask;
    b &= mask;
    const bool negative_a = is_signed && (a & sign), negative_b = is_signed && (b & sign);
    // The negation of the lowest number is itself: at 16 bits 0x8000 stays 0x8000, which read as
    // unsigned is the right magnitude, 32768.
    const uint64_t un = negative_a ? (0 - a) & mask : a, ud = negative_b ? (0 - b) & mask : b;
    // The host must not divide by zero, so that case is chosen before the division. For -5 / 0 at
    // 16 bits, q is 0xFFFF and is negated to 1 below, while r is 5 and becomes -5 again.
    const uint64_t q = ud == 0 ? mask : un / ud, r = ud == 0 ? un : un % ud;
    // The remainder takes the dividend's sign and the quotient is negative when the signs differ,
    // as C truncates toward zero: -7 by 2 gives magnitudes 3 and 1, hence -3 and -1.
    if (remainder) return (negative_a ? 0 - r : r) & mask;
    return (negative_a != negative_b ? 0 - q : q) & mask;
}

// Shifts of bits-wide words.
template <unsigned bits>
uint64_t shift_left(uint64_t a, uint64_t n) { return a << n & mask_of(bits); }
// The mask comes before the shift here, so bits above the width cannot move down into the result;
// a left shift is masked afterwards instead.
template <unsigned bits>
uint64_t shift_right_unsigned(uint64_t a, uint64_t n) { return (a & mask_of(bits)) >> n; }
template <unsigned bits>
uint64_t shift_right_signed(uint64_t a, uint64_t n) {
    // Moves the word's sign to bit 63 and back with an arithmetic shift, so the host sees the same
    // signed value. For 32 bits, 0x80000000 shifted right by 31 then gives 0xFFFFFFFF.
    const int64_t extended = static_cast<int64_t>(a << (64 - bits)) >> (64 - bits);
    return static_cast<uint64_t>(extended >> n) & mask_of(bits);
}

uint64_t truncated(uint64_t bits, Type t) {
    const unsigned bytes = info(t).bytes;
    // Eight bytes are returned as they are because a shift by 64 would be undefined.
    return bytes == 8 ? bits : bits & ((1ull << (8 * bytes)) - 1);
}

// The operand types matter as much as the expression, since they decide which helper clang calls:
// "a / b" stands for eight integer and two floating operations here. Shift counts are Int for
// every width, and a unary row repeats its operand type in the unused b.
const Helper kHelpers[] = {
    {"addf", "addf", Type::Float, Type::Float, Type::Float, false, "a + b",
     [](uint64_t a, uint64_t b) { return bits_of(as_float(a) + as_float(b)); }, float_pairs},
    {"subf", "subf", Type::Float, Type::Float, Type::Float, false, "a - b",
     [](uint64_t a, uint64_t b) { return bits_of(as_float(a) - as_float(b)); }, float_pairs},
    {"mpyf", "mpyf", Type::Float, Type::Float, Type::Float, false, "a * b",
     [](uint64_t a, uint64_t b) { return bits_of(as_float(a) * as_float(b)); }, float_pairs},
    {"divf", "divf", Type::Float, Type::Float, Type::Float, false, "a / b",
     [](uint64_t a, uint64_t b) { return bits_of(as_float(a) / as_float(b)); }, float_pairs},
    {"cmpf", "cmpf", Type::Float, Type::Float, Type::Int, false, kCompareExpression,
     [](uint64_t a, uint64_t b) { return comparisons(as_float(a), as_float(b)); }, float_pairs},
    {"addd", "addd", Type::Double, Type::Double, Type::Double, false, "a + b",
     [](uint64_t a, uint64_t b) { return bits_of(as_double(a) + as_double(b)); }, double_pairs},
    {"subd", "subd", Type::Double, Type::Double, Type::Double, false, "a - b",
     [](uint64_t a, uint64_t b) { return bits_of(as_double(a) - as_double(b)); }, double_pairs},
    {"mpyd", "mpyd", Type::Double, Type::Double, Type::Double, false, "a * b",
     [](uint64_t a, uint64_t b) { return bits_of(as_double(a) * as_double(b)); }, double_pairs},
    {"divd", "divd", Type::Double, Type::Double, Type::Double, false, "a / b",
     [](uint64_t a, uint64_t b) { return bits_of(as_double(a) / as_double(b)); }, double_pairs},
    {"cmpd", "cmpd", Type::Double, Type::Double, Type::Int, false, kCompareExpression,
     [](uint64_t a, uint64_t b) { return comparisons(as_double(a), as_double(b)); }, double_pairs},
    {"cvtfd", "cvtfd", Type::Float, Type::Float, Type::Double, true, "a",
     [](uint64_t a, uint64_t) { return bits_of(static_cast<double>(as_float(a))); }, float_singles},
    {"cvtdf", "cvtdf", Type::Double, Type::Double, Type::Float, true, "a",
     [](uint64_t a, uint64_t) { return bits_of(static_cast<float>(as_double(a))); }, doubles_for_float},
    {"fixfli", "fixfli", Type::Float, Type::Float, Type::Long, true, "a", float_to<int32_t>, float_singles},
    {"fixful", "fixful", Type::Float, Type::Float, Type::ULong, true, "a", float_to<uint32_t>, float_singles},
    {"fixflli", "fixflli", Type::Float, Type::Float, Type::LongLong, true, "a", float_to<int64_t>, float_singles},
    {"fixfull", "fixfull", Type::Float, Type::Float, Type::ULongLong, true, "a", float_to<uint64_t>, float_singles},
    {"fixdli", "fixdli", Type::Double, Type::Double, Type::Long, true, "a", double_to<int32_t>, double_singles},
    {"fixdul", "fixdul", Type::Double, Type::Double, Type::ULong, true, "a", double_to<uint32_t>, double_singles},
    {"fixdlli", "fixdlli", Type::Double, Type::Double, Type::LongLong, true, "a", double_to<int64_t>, double_singles},
    {"fixdull", "fixdull", Type::Double, Type::Double, Type::ULongLong, true, "a", double_to<uint64_t>, double_singles},
    {"fltlif", "fltlif", Type::Long, Type::Long, Type::Float, true, "a", to_float<int32_t>, [] { return integers(32); }},
    {"fltulf", "fltulf", Type::ULong, Type::ULong, Type::Float, true, "a", to_float<uint32_t>, [] { return integers(32); }},
    {"fltllif", "fltllif", Type::LongLong, Type::LongLong, Type::Float, true, "a", to_float<int64_t>,
     [] { return integers(64); }},
    {"fltullf", "fltullf", Type::ULongLong, Type::ULongLong, Type::Float, true, "a", to_float<uint64_t>,
     [] { return integers(64); }},
    {"fltlid", "fltlid", Type::Long, Type::Long, Type::Double, true, "a", to_double<int32_t>, [] { return integers(32); }},
    {"fltuld", "fltuld", Type::ULong, Type::ULong, Type::Double, true, "a", to_double<uint32_t>, [] { return integers(32); }},
    {"fltllid", "fltllid", Type::LongLong, Type::LongLong, Type::Double, true, "a", to_double<int64_t>,
     [] { return integers(64); }},
    {"fltulld", "fltulld", Type::ULongLong, Type::ULongLong, Type::Double, true, "a", to_double<uint64_t>,
     [] { return integers(64); }},
    {"mpyi", "mpy", Type::Int, Type::Int, Type::Int, false, "a * b",
     [](uint64_t a, uint64_t b) { return a * b & 0xFFFF; }, integer_pairs<16>},
    {"divi", "div16", Type::Int, Type::Int, Type::Int, false, "a / b", divide<16, true, false>, integer_pairs<16>},
    {"remi", "div16", Type::Int, Type::Int, Type::Int, false, "a % b", divide<16, true, true>, integer_pairs<16>},
    {"divu", "div16", Type::UInt, Type::UInt, Type::UInt, false, "a / b", divide<16, false, false>, integer_pairs<16>},
    {"remu", "div16", Type::UInt, Type::UInt, Type::UInt, false, "a % b", divide<16, false, true>, integer_pairs<16>},
    {"mpyl", "mpy", Type::Long, Type::Long, Type::Long, false, "a * b",
     [](uint64_t a, uint64_t b) { return a * b & 0xFFFFFFFF; }, integer_pairs<32>},
    {"divli", "div32", Type::Long, Type::Long, Type::Long, false, "a / b", divide<32, true, false>, integer_pairs<32>},
    {"remli", "div32", Type::Long, Type::Long, Type::Long, false, "a % b", divide<32, true, true>, integer_pairs<32>},
    {"divul", "div32", Type::ULong, Type::ULong, Type::ULong, false, "a / b", divide<32, false, false>,
     integer_pairs<32>},
    {"remul", "div32", Type::ULong, Type::ULong, Type::ULong, false, "a % b", divide<32, false, true>,
     integer_pairs<32>},
    {"slll", "shift", Type::Long, Type::Int, Type::Long, false, "a << b", shift_left<32>, shift_pairs<32>},
    {"sral", "shift", Type::Long, Type::Int, Type::Long, false, "a >> b", shift_right_signed<32>, shift_pairs<32>},
    {"srll", "shift", Type::ULong, Type::Int, Type::ULong, false, "a >> b", shift_right_unsigned<32>,
     shift_pairs<32>},
    {"mpyll", "mpyll", Type::LongLong, Type::LongLong, Type::LongLong, false, "a * b",
     [](uint64_t a, uint64_t b) { return a * b; }, integer_pairs<64>},
    {"divlli", "divlli", Type::LongLong, Type::LongLong, Type::LongLong, false, "a / b", divide<64, true, false>,
     integer_pairs<64>},
    {"remlli", "remlli", Type::LongLong, Type::LongLong, Type::LongLong, false, "a % b", divide<64, true, true>,
     integer_pairs<64>},
    {"divull", "divull", Type::ULongLong, Type::ULongLong, Type::ULongLong, false, "a / b", divide<64, false, false>,
     integer_pairs<64>},
    {"remull", "remull", Type::ULongLong, Type::ULongLong, Type::ULongLong, false, "a % b", divide<64, false, true>,
     integer_pairs<64>},
    {"ashldi3", "ashldi3", Type::LongLong, Type::Int, Type::LongLong, false, "a << b", shift_left<64>,
     shift_pairs<64>},
    {"ashrdi3", "ashrdi3", Type::LongLong, Type::Int, Type::LongLong, false, "a >> b", shift_right_signed<64>,
     shift_pairs<64>},
    {"lshrdi3", "lshrdi3", Type::ULongLong, Type::Int, Type::ULongLong, false, "a >> b", shift_right_unsigned<64>,
     shift_pairs<64>},
};

// ---- The simulated program -------------------------------------------------------

// The flash and RAM the test programs use: code and tables from 0x4000,
// results above the stack.
const uint32_t kTextStart = 0x4000, kTextEnd = 0xFFDF, kDataStart = 0xA00, kDataEnd = 0x3FFF;

// Writes one table element. The braces initialise the union's first member, bits, so NaN payloads
// and signed zeros arrive exactly, which a decimal constant could not promise. Integers are cut to
// their size first.
std::string c_value(uint64_t bits, Type t) {
    switch (t) {
    case Type::Float: return strprintf("{0x%08llXul}", static_cast<unsigned long long>(bits));
    case Type::Double: return strprintf("{0x%016llXull}", static_cast<unsigned long long>(bits));
    default: return strprintf("0x%llXull", static_cast<unsigned long long>(truncated(bits, t)));
    }
}

// Floats and doubles are given by their bits, through a union.
std::string c_storage(Type t) {
    if (t == Type::Float) return "union f32";
    if (t == Type::Double) return "union f64";
    return info(t).c_name;
}

// Used for the operands and also as the target of the assignment to results, so a floating result
// is stored through the union's value member.
std::string c_load(const std::string& table, Type t) { return table + (is_floating(t) ? "[i].value" : "[i]"); }

// Writes the program for cases begin to end - 1. The tables restart at index 0 in each program, so
// results[i] belongs to cases[begin + i], a shift the caller has to undo.
std::string program_source(const Helper& h, const Inputs& cases, size_t begin, size_t end) {
    std::string s =
        "union f32 { unsigned long bits; float value; };\n"
        "union f64 { unsigned long long bits; double value; };\n";
    auto table = [&](const char* name, Type t, bool second) {
        s += "static const " + c_storage(t) + " " + name + "[] = {";
        for (size_t i = begin; i < end; ++i) s += (i % 4 == 0 ? "\n" : " ") + c_value(second ? cases[i].second : cases[i].first, t) + ",";
        s += "};\n";
    };
    table("in_a", h.a, false);
    if (!h.unary) table("in_b", h.b, true);
    // Not static, because run_program finds the array in the link map by the name results.
    s += c_storage(h.result) + strprintf(" results[%zu];\n", end - begin);
    const std::string parameters = std::string(info(h.a).c_name) + " a" + (h.unary ? "" : std::string(", ") + info(h.b).c_name + " b");
    // Kept out of line so the operator is compiled for arguments not known in advance; merged into
    // the loop, it would sit next to constant tables whose contents the compiler can see.
    s += "__attribute__((noinline)) static " + std::string(info(h.result).c_name) + " operation(" + parameters +
         ") { return " + h.expression + "; }\n";
    s += "int main(void) {\n    unsigned i;\n";
    // The index is a 16-bit unsigned on the target. The data range holds at most 6911 two-byte
    // results, so the count stays well inside it.
    s += strprintf("    for (i = 0; i < %zuu; ++i)\n", end - begin);
    s += "        " + c_load("results", h.result) + " = operation(" + c_load("in_a", h.a) +
         (h.unary ? std::string() : ", " + c_load("in_b", h.b)) + ");\n";
    s += "    return 0;\n}\n";
    return s;
}

// Compiles, imports and links one program; gives the map, or "" after a failure.
std::string build_program(const TempDir& dir, const std::string& source) {
    // All steps leave their files in dir under the name helper, and run_program later loads
    // helper.hex from there, so the directory has to outlive both calls.
    const std::string c = dir.write("helper.c", source), elf = dir.file("helper.elf.o");
    std::string output;
    const std::string compile = "clang --target=msp430 -Os -ffunction-sections -fdata-sections -c " + shell_word(c) +
                                " -o " + shell_word(elf) + " 2>&1";
    // The command joins stderr to stdout, which puts the compiler's messages into the failure
    // text.
    if (run_command(compile, &output) != 0) {
        ADD_FAILURE() << compile << "\n" << output;
        return "";
    }
    std::ostringstream out, err;
    if (import::run_import({elf, "-o", dir.file("helper.o")}, out, err) != 0) {
        ADD_FAILURE() << err.str();
        return "";
    }
    // The address ranges given to the linker are the constants from which the test works out how
    // many cases fit in a run; the two must stay in step.
    LinkResult r = testing::run_link_in_process(
        {"-L", kSource + "/runtime/lib", strprintf("-btext:0x%X.0x%X", kTextStart, kTextEnd),
         strprintf("-bdata:0x%X.0x%X", kDataStart, kDataEnd), dir.file("helper.o"), "-o" + dir.file("helper")});
    if (r.status != 0) {
        ADD_FAILURE() << r.err;
        return "";
    }
    return read_file(dir.file("helper.mp"));
}

// Runs the linked program to __stop; gives the result words' bytes.
std::map<uint32_t, int> run_program(const TempDir& dir, const std::string& map, size_t result_bytes) {
    // A negative address means the symbol was not found in the map. Without both there is neither
    // a place to stop nor one to read.
    const long stop = testing::map_symbol_address(map, "__stop"), results = testing::map_symbol_address(map, "results");
    if (stop < 0 || results < 0) {
        ADD_FAILURE() << "no __stop or results in the map\n" << map;
        return {};
    }
    // Loads the program, sets a breakpoint at __stop, runs, then prints the registers and dumps
    // the results. The timeout ends a program that never gets there, and the empty stdin keeps the
    // simulator from waiting for commands.
    const std::string command = "timeout 300 mspdebug -n -q sim " + shell_word("prog " + dir.file("helper.hex")) + " " +
                                shell_word(strprintf("setbreak 0x%lX", stop)) + " run regs " +
                                shell_word(strprintf("md 0x%lX %zu", results, result_bytes)) + " < /dev/null 2>&1";
    std::string output;
    // A zero exit status is not enough: PC has to be at the breakpoint, and SP at 0xA00, where the
    // data range begins, which shows that the stack is level again.
    if (run_command(command, &output) != 0 || register_value(output, "PC") != stop ||
        register_value(output, "SP") != 0xA00) {
        ADD_FAILURE() << "the program did not return to __stop\n" << command << "\n" << output.substr(0, 4000);
        return {};
    }
    std::map<uint32_t, int> bytes = parse_memory_dump(output);
    std::map<uint32_t, int> relative;
    // Rebases the dump so that key 0 is the first byte of results, and drops lower addresses. A
    // byte the dump did not contain is simply absent, and callers have to check for that.
    for (const auto& [address, value] : bytes)
        if (address >= static_cast<uint32_t>(results)) relative[address - static_cast<uint32_t>(results)] = value;
    return relative;
}

std::string shown(uint64_t bits, Type t) {
    // Two digits a byte, padded with zeros. The decimal forms below use 9 and 17 significant
    // digits, enough to tell any two floats or doubles apart.
    std::string s = strprintf("0x%0*llX", static_cast<int>(2 * info(t).bytes), static_cast<unsigned long long>(truncated(bits, t)));
    if (t == Type::Float) s += strprintf(" (%.9g)", static_cast<double>(as_float(bits)));
    if (t == Type::Double) s += strprintf(" (%.17g)", as_double(bits));
    return s;
}

// A NaN result only has to be a quiet NaN: the README says which payload
// the helpers give, and this host may pick another operand's.
bool same_result(uint64_t got, uint64_t expected, Type t) {
    // Bit 22 of a float and bit 51 of a double mark a quiet NaN. The sign and the rest of the
    // payload are not compared.
    if (t == Type::Float && std::isnan(as_float(expected)))
        return std::isnan(as_float(got)) && (got & 0x00400000u);
    if (t == Type::Double && std::isnan(as_double(expected)))
        return std::isnan(as_double(got)) && (got & 0x0008000000000000ull);
    // Compares bits, not values, so +0.0 in place of -0.0 counts as a failure.
    return truncated(got, t) == truncated(expected, t);
}

class RuntimeHelper : public ::testing::TestWithParam<Helper> {};

TEST_P(RuntimeHelper, GivesTheHostsResultsBitForBitInTheSimulator) {
    LODEX_REQUIRE_TOOLS("clang", "mspdebug");
    const Helper& h = GetParam();
    // Called once and kept: a second call would draw new random numbers, and the results would be
    // compared with the wrong inputs.
    const Inputs cases = h.inputs();
    const unsigned in_bytes = info(h.a).bytes + (h.unary ? 0 : info(h.b).bytes), out_bytes = info(h.result).bytes;
    // As many cases to a run as the tables leave room for, next to the code.
    const size_t per_run = std::min<size_t>((kTextEnd - kTextStart - 0x2000) / in_bytes, (kDataEnd - kDataStart) / out_bytes);
    size_t failures = 0;
    for (size_t begin = 0; begin < cases.size(); begin += per_run) {
        const size_t end = std::min(cases.size(), begin + per_run);
        // A fresh directory for each run, so no file of the previous slice can be taken for this
        // one's.
        TempDir dir;
        const std::string map = build_program(dir, program_source(h, cases, begin, end));
        // build_program has already reported the reason; going on would only add errors that
        // follow from it.
        ASSERT_FALSE(map.empty());
        // The operation went through the helper, not code of the compiler's.
        ASSERT_TRUE(contains(map, " " + std::string(h.member) + " ") || contains(map, " " + std::string(h.member) + ",") ||
                    contains(map, "[ " + std::string(h.member)))
            << h.member << " is not in the link\n" << map;
        const std::map<uint32_t, int> bytes = run_program(dir, map, (end - begin) * out_bytes);
        ASSERT_FALSE(bytes.empty());
        for (size_t i = begin; i < end; ++i) {
            uint64_t got = 0;
            bool complete = true;
            for (unsigned k = 0; k < out_bytes; ++k) {
                // Offsets count from the start of this slice: for i = begin + 3 and 4-byte
                // results, bytes 12 to 15 are read. The MSP430 is little-endian, so byte k
                // supplies bits 8k and up.
                auto byte = bytes.find(static_cast<uint32_t>((i - begin) * out_bytes + k));
                // A missing byte makes the case fail with "nothing" as its result, even if the
                // bytes that are present happen to match.
                if (byte == bytes.end()) complete = false;
                else got |= static_cast<uint64_t>(byte->second) << (8 * k);
            }
            const uint64_t expected = h.host(cases[i].first, cases[i].second);
            if (complete && same_result(got, expected, h.result)) continue;
            // Only the first 20 failures are printed, but each one is counted, and the total
            // appears in the check at the end.
            if (++failures <= 20)
                ADD_FAILURE() << h.name << "(" << shown(cases[i].first, h.a)
                              << (h.unary ? "" : ", " + shown(cases[i].second, h.b)) << "): simulator "
                              << (complete ? shown(got, h.result) : "nothing") << ", host " << shown(expected, h.result);
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << cases.size() << " cases";
}

// The row's name replaces the default index in the test's name, so one helper can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Helpers, RuntimeHelper, ::testing::ValuesIn(kHelpers),
                         [](const ::testing::TestParamInfo<Helper>& p) { return std::string(p.param.name); });

// The helper's symbol: clang calls the 64-bit shifts and the unordered
// tests by generic names, the others by the MSP430 EABI's.
std::string helper_symbol(const std::string& name) {
    // A helper with a generic name that is missing from this list would be given the __mspabi_
    // prefix, and the link in KeepR4ToR10 would fail on an undefined symbol.
    for (const char* generic : {"ashldi3", "ashrdi3", "lshrdi3", "unordsf2", "unorddf2"})
        if (name == generic) return "__" + name;
    return "__mspabi_" + name;
}

// Called through a function pointer with R4..R10 holding marks, each helper
// must give them back: callers compiled by clang keep values there across a
// call (and in R8..R10 the operands of the 64-bit and double helpers). The
// word for each helper has a bit set for every register it changed.
const char* const kPreservedCheck = R"(
__asm__(
    "  .section .text.preserved,\"ax\",@progbits\n"
    "  .global preserved\n"
    "  .type preserved,@function\n"
    "preserved:\n"
    "  push r4\n  push r5\n  push r6\n  push r7\n  push r8\n  push r9\n  push r10\n"
    "  mov r12, r11\n"
    "  mov #0x4004, r4\n  mov #0x5005, r5\n  mov #0x6006, r6\n  mov #0x7007, r7\n"
    "  mov #0x8008, r8\n  mov #0x9009, r9\n  mov #0x1A0A, r10\n"
    "  mov #3, r12\n  clr r13\n  mov #7, r14\n  mov #0x4000, r15\n"
    "  push #0\n  push #0\n  push #2\n  push #5\n"
    "  call r11\n"
    "  add #8, r1\n"
    "  clr r12\n"
    "  cmp #0x4004, r4\n  jeq 1f\n  bis #0x10, r12\n1:\n"
    "  cmp #0x5005, r5\n  jeq 1f\n  bis #0x20, r12\n1:\n"
    "  cmp #0x6006, r6\n  jeq 1f\n  bis #0x40, r12\n1:\n"
    "  cmp #0x7007, r7\n  jeq 1f\n  bis #0x80, r12\n1:\n"
    "  cmp #0x8008, r8\n  jeq 1f\n  bis #0x100, r12\n1:\n"
    "  cmp #0x9009, r9\n  jeq 1f\n  bis #0x200, r12\n1:\n"
    "  cmp #0x1A0A, r10\n  jeq 1f\n  bis #0x400, r12\n1:\n"
    "  pop r10\n  pop r9\n  pop r8\n  pop r7\n  pop r6\n  pop r5\n  pop r4\n"
    "  ret\n");
unsigned preserved(void (*helper)(void));
)";

TEST(RuntimeHelpers, KeepR4ToR10) {
    LODEX_REQUIRE_TOOLS("clang", "mspdebug");
    std::vector<std::string> names;
    for (const Helper& h : kHelpers) names.push_back(h.name);
    // Helpers without a row of their own in kHelpers; listed here, their registers are checked as
    // well.
    for (const char* more : {"unordsf2", "unorddf2", "slli", "srai", "srli"}) names.push_back(more);
    // The assembly receives the helper's address in R12 and moves it to R11, as R12 to R15 are
    // loaded with arguments. It drops the four words it pushed with add #8, then builds its answer
    // in R12, where bit n stands for Rn: 0x10 is R4 and 0x400 is R10. The caller's own R4 to R10
    // are saved around all this.
    std::string source = kPreservedCheck;
    // Declared without their real parameters, since only their addresses are taken; the arguments
    // are set up by the assembly.
    for (const std::string& n : names) source += "extern void " + helper_symbol(n) + "(void);\n";
    // Each helper is referenced from this table, so a single link pulls them all in and fails if
    // one is not defined.
    source += "static void (*const helpers[])(void) = {\n";
    for (const std::string& n : names) source += "    " + helper_symbol(n) + ",\n";
    source += strprintf("};\nunsigned results[%zu];\n", names.size());
    source += strprintf("int main(void) {\n    unsigned i;\n    for (i = 0; i < %zuu; ++i)\n"
                        "        results[i] = preserved(helpers[i]);\n    return 0;\n}\n", names.size());
    TempDir dir;
    const std::string map = build_program(dir, source);
    ASSERT_FALSE(map.empty());
    const std::map<uint32_t, int> bytes = run_program(dir, map, 2 * names.size());
    ASSERT_FALSE(bytes.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        auto lo = bytes.find(static_cast<uint32_t>(2 * i)), hi = bytes.find(static_cast<uint32_t>(2 * i + 1));
        ASSERT_TRUE(lo != bytes.end() && hi != bytes.end()) << names[i];
        // Results are little-endian 16-bit words in the order of names. A word of 0x0110 would be
        // reported as R4 and R8.
        const int changed = lo->second | hi->second << 8;
        std::string registers;
        for (int r = 4; r <= 10; ++r)
            if (changed & (1 << r)) registers += " R" + std::to_string(r);
        EXPECT_EQ(changed, 0) << helper_symbol(names[i]) << " changed" << registers;
    }
}

// The library's members as clang built them: no function calls itself (a
// helper written in C can turn into a call of the helper it implements),
// and every name a member needs is defined by a member.
TEST(RuntimeHelpers, NoHelperCallsItselfAndEveryNameNeededIsInTheLibrary) {
    LODEX_REQUIRE_TOOLS("llvm-nm", "llvm-objdump");
    std::vector<std::string> members;
    // The start-up object crt430 is skipped, so the names it needs or defines have no part in the
    // checks below.
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/runtime/elf"))
        if (entry.path().extension() == ".o" && entry.path().stem() != "crt430") members.push_back(entry.path().string());
    // Keeps the test from passing on an empty or nearly empty directory, where the loops below
    // would have nothing to find wrong.
    ASSERT_GT(members.size(), 40u);
    std::set<std::string> defined, needed;
    for (const std::string& member : members) {
        std::string nm, relocations;
        ASSERT_EQ(run_command("llvm-nm " + shell_word(member) + " 2>&1", &nm), 0) << nm;
        ASSERT_EQ(run_command("llvm-objdump -r " + shell_word(member) + " 2>&1", &relocations), 0) << relocations;
        std::istringstream symbols(nm);
        std::string line;
        while (std::getline(symbols, line)) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;) w.push_back(x);
            // llvm-nm prints an undefined symbol without an address, so its line has two words
            // instead of three.
            if (w.size() == 2 && w[0] == "U") needed.insert(w[1]);
            // Only global functions (T) count as definitions; a local one, printed as t, could not
            // satisfy another member.
            if (w.size() == 3 && w[1] == "T") defined.insert(w[2]);
        }
        // "RELOCATION RECORDS FOR [.text.name]:" then "offset type symbol" rows
        std::istringstream rows(relocations);
        std::string function;
        while (std::getline(rows, line)) {
            if (line.starts_with("RELOCATION RECORDS FOR [.text.")) {
                // The prefix is 30 characters long, so the name runs from there to the closing
                // bracket: "[.text.abc]:" gives abc. This relies on each function having a section
                // named after it.
                function = line.substr(30, line.find(']') - 30);
                continue;
            }
            std::istringstream words(line);
            std::string offset, type, symbol;
            // Blank and short lines fail to give three words and are passed over; rows before the
            // first function section are ignored because function is still empty.
            if (words >> offset >> type >> symbol && !function.empty()) {
                EXPECT_NE(symbol, function) << member << ": " << function << " calls itself";
            }
        }
    }
    // Checked only after all members have been read, since a name may be defined by a member that
    // the directory listing gives later.
    for (const std::string& name : needed) {
        EXPECT_TRUE(defined.count(name)) << name << " is needed but no member defines it";
    }
}

}  // namespace
}  // namespace lodex
