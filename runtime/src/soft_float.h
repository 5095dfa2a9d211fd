/* What the floating-point and 64-bit helpers share: the bit layouts of
 * IEEE 754 single and double, the rounding routines (one library member
 * each) and the entry sequence for helpers that clang calls with both
 * 64-bit operands in registers.
 *
 * Floats travel as their bit patterns: a float is passed and returned in
 * the same registers as an unsigned long, a double as an unsigned long
 * long, so no helper here does float arithmetic of its own. */
#ifndef SOFT_FLOAT_H
#define SOFT_FLOAT_H

typedef unsigned long u32;
typedef unsigned long long u64;

#define F_SIGN 0x80000000ul
#define F_EXPONENT 0x7F800000ul
#define F_QUIET 0x00400000ul
#define F_HIDDEN 0x00800000ul
#define F_FRACTION 0x007FFFFFul
/* The result of an invalid operation (inf - inf, 0 * inf, 0 / 0). */
#define F_DEFAULT_NAN 0x7FC00000ul

#define D_SIGN 0x8000000000000000ull
#define D_EXPONENT 0x7FF0000000000000ull
#define D_QUIET 0x0008000000000000ull
#define D_HIDDEN 0x0010000000000000ull
#define D_FRACTION 0x000FFFFFFFFFFFFFull
#define D_DEFAULT_NAN 0x7FF8000000000000ull

/* Tested a word at a time, which takes the compiler fewer instructions. */
static inline int f_is_nan(u32 a)
{
    unsigned top = (unsigned)(a >> 16) & 0x7FFF;
    return top > 0x7F80 || (top == 0x7F80 && (unsigned)a != 0);
}
static inline int d_is_nan(u64 a)
{
    unsigned top = (unsigned)(a >> 48) & 0x7FFF;
    return top > 0x7FF0 || (top == 0x7FF0 && (a << 16) != 0);
}
static inline int f_exponent(u32 a) { return (int)((unsigned)(a >> 16) >> 7) & 0xFF; }
static inline int d_exponent(u64 a) { return (int)((unsigned)(a >> 48) >> 4) & 0x7FF; }
/* The sign as the helpers pass it: bit 15 of a word. */
static inline unsigned f_sign(u32 a) { return (unsigned)(a >> 16) & 0x8000u; }
static inline unsigned d_sign(u64 a) { return (unsigned)(a >> 48) & 0x8000u; }

/* Shifts by one bit through the carry. clang spends a dozen instructions on
 * each word of a one-bit shift of a long or long long; the MSP430 needs
 * one. */
static inline u32 shl1(u32 m)
{
    unsigned lo = (unsigned)m, hi = (unsigned)(m >> 16);
    __asm__("rla %0\n\trlc %1" : "+r"(lo), "+r"(hi) :: "cc");
    return (u32)hi << 16 | lo;
}

static inline u32 shr1(u32 m)
{
    unsigned lo = (unsigned)m, hi = (unsigned)(m >> 16);
    __asm__("clrc\n\trrc %1\n\trrc %0" : "+r"(lo), "+r"(hi) :: "cc");
    return (u32)hi << 16 | lo;
}

/* The sign bit shifted in. */
static inline long sar1(long m)
{
    unsigned lo = (unsigned)m, hi = (unsigned)((unsigned long)m >> 16);
    __asm__("rra %1\n\trrc %0" : "+r"(lo), "+r"(hi) :: "cc");
    return (long)((u32)hi << 16 | lo);
}

/* Shifted right, the bits shifted out kept as the sticky low bit. */
static inline u32 shr1_sticky(u32 m) { return shr1(m) | ((unsigned)m & 1); }

static inline u64 shl1_64(u64 m)
{
    unsigned w0 = (unsigned)m, w1 = (unsigned)(m >> 16), w2 = (unsigned)(m >> 32), w3 = (unsigned)(m >> 48);
    __asm__("rla %0\n\trlc %1\n\trlc %2\n\trlc %3" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3) :: "cc");
    return (u64)w3 << 48 | (u64)w2 << 32 | (u64)w1 << 16 | w0;
}

static inline u64 shr1_64(u64 m)
{
    unsigned w0 = (unsigned)m, w1 = (unsigned)(m >> 16), w2 = (unsigned)(m >> 32), w3 = (unsigned)(m >> 48);
    __asm__("clrc\n\trrc %3\n\trrc %2\n\trrc %1\n\trrc %0" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3) :: "cc");
    return (u64)w3 << 48 | (u64)w2 << 32 | (u64)w1 << 16 | w0;
}

/* The sign bit shifted in. */
static inline u64 sar1_64(u64 m)
{
    unsigned w0 = (unsigned)m, w1 = (unsigned)(m >> 16), w2 = (unsigned)(m >> 32), w3 = (unsigned)(m >> 48);
    __asm__("rra %3\n\trrc %2\n\trrc %1\n\trrc %0" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3) :: "cc");
    return (u64)w3 << 48 | (u64)w2 << 32 | (u64)w1 << 16 | w0;
}

static inline u64 shr1_sticky_64(u64 m) { return shr1_64(m) | ((unsigned)m & 1); }

/* The same for longs, which clang adds and subtracts by comparisons. */
static inline u32 add_32(u32 a, u32 b)
{
    unsigned a0 = (unsigned)a, a1 = (unsigned)(a >> 16);
    __asm__("add %2, %0\n\taddc %3, %1" : "+r"(a0), "+r"(a1) : "r"((unsigned)b), "r"((unsigned)(b >> 16)) : "cc");
    return (u32)a1 << 16 | a0;
}

static inline u32 sub_32(u32 a, u32 b)
{
    unsigned a0 = (unsigned)a, a1 = (unsigned)(a >> 16);
    __asm__("sub %2, %0\n\tsubc %3, %1" : "+r"(a0), "+r"(a1) : "r"((unsigned)b), "r"((unsigned)(b >> 16)) : "cc");
    return (u32)a1 << 16 | a0;
}

/* a + b, with the carry from word to word. */
static inline u64 add_64(u64 a, u64 b)
{
    unsigned a0 = (unsigned)a, a1 = (unsigned)(a >> 16), a2 = (unsigned)(a >> 32), a3 = (unsigned)(a >> 48);
    __asm__("add %4, %0\n\taddc %5, %1\n\taddc %6, %2\n\taddc %7, %3"
            : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3)
            : "r"((unsigned)b), "r"((unsigned)(b >> 16)), "r"((unsigned)(b >> 32)), "r"((unsigned)(b >> 48)) : "cc");
    return (u64)a3 << 48 | (u64)a2 << 32 | (u64)a1 << 16 | a0;
}

/* a - b, with the borrow from word to word. */
static inline u64 sub_64(u64 a, u64 b)
{
    unsigned a0 = (unsigned)a, a1 = (unsigned)(a >> 16), a2 = (unsigned)(a >> 32), a3 = (unsigned)(a >> 48);
    __asm__("sub %4, %0\n\tsubc %5, %1\n\tsubc %6, %2\n\tsubc %7, %3"
            : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3)
            : "r"((unsigned)b), "r"((unsigned)(b >> 16)), "r"((unsigned)(b >> 32)), "r"((unsigned)(b >> 48)) : "cc");
    return (u64)a3 << 48 | (u64)a2 << 32 | (u64)a1 << 16 | a0;
}

/* -a, two's complement. */
static inline u64 neg_64(u64 a)
{
    unsigned a0 = (unsigned)a, a1 = (unsigned)(a >> 16), a2 = (unsigned)(a >> 32), a3 = (unsigned)(a >> 48);
    __asm__("inv %0\n\tinv %1\n\tinv %2\n\tinv %3\n\tinc %0\n\tadc %1\n\tadc %2\n\tadc %3"
            : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3) :: "cc");
    return (u64)a3 << 48 | (u64)a2 << 32 | (u64)a1 << 16 | a0;
}

/* r -= d when r >= d, by a trial subtraction that is undone on a borrow;
 * gives 1 when it subtracted. The step of every division loop. */
static inline unsigned subtract_if_fits(u32 *r, u32 d)
{
    unsigned r0 = (unsigned)*r, r1 = (unsigned)(*r >> 16), fits;
    __asm__("sub %3, %0\n\tsubc %4, %1\n\tmov #1, %2\n\tjc 1f\n\t"
            "add %3, %0\n\taddc %4, %1\n\tclr %2\n1:"
            : "+r"(r0), "+r"(r1), "=&r"(fits)
            : "r"((unsigned)d), "r"((unsigned)(d >> 16)) : "cc");
    *r = (u32)r1 << 16 | r0;
    return fits;
}

static inline unsigned subtract_if_fits_64(u64 *r, u64 d)
{
    unsigned r0 = (unsigned)*r, r1 = (unsigned)(*r >> 16), r2 = (unsigned)(*r >> 32), r3 = (unsigned)(*r >> 48), fits;
    __asm__("sub %5, %0\n\tsubc %6, %1\n\tsubc %7, %2\n\tsubc %8, %3\n\tmov #1, %4\n\tjc 1f\n\t"
            "add %5, %0\n\taddc %6, %1\n\taddc %7, %2\n\taddc %8, %3\n\tclr %4\n1:"
            : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "=&r"(fits)
            : "r"((unsigned)d), "r"((unsigned)(d >> 16)), "r"((unsigned)(d >> 32)), "r"((unsigned)(d >> 48)) : "cc");
    *r = (u64)r3 << 48 | (u64)r2 << 32 | (u64)r1 << 16 | r0;
    return fits;
}

/* A NaN operand comes back quiet, the first one when both are NaNs. */
static inline u32 f_nan_of(u32 a, u32 b) { return (f_is_nan(a) ? a : b) | F_QUIET; }
static inline u64 d_nan_of(u64 a, u64 b) { return (d_is_nan(a) ? a : b) | D_QUIET; }

/* The significand of a finite nonzero float with its leading one at bit
 * 30 (subnormals shifted up to it); *exponent gets the biased exponent that
 * goes with it, below 1 for a subnormal: |a| = m * 2^(*exponent - 157). */
u32 __lodex_unpackf(u32 a, int *exponent);

/* The same for doubles, the leading one at bit 62:
 * |a| = m * 2^(*exponent - 1085). */
u64 __lodex_unpackd(u64 a, int *exponent);

/* The float nearest (ties to even) to m * 2^(exponent - 158), negative when
 * bit 15 of sign is set, for m != 0: overflow gives an infinity, underflow
 * a subnormal or zero.
 * A set low bit of m may stand for any nonzero bits below it (sticky). */
u32 __lodex_packf(unsigned sign, int exponent, u32 m);

/* The same for doubles: m * 2^(exponent - 1086), m != 0. */
u64 __lodex_packd(unsigned sign, int exponent, u64 m);

/* |x| truncated to an integer, or all ones when it does not fit 64 bits
 * (infinities and NaNs too). */
u64 __lodex_fixf_magnitude(u32 a);
u64 __lodex_fixd_magnitude(u64 a);

/* clang passes the operands of a 64-bit multiply, divide or remainder and
 * of double arithmetic and comparison in registers: the first in R8..R11,
 * the second in R12..R15 (low word first), and takes the result from
 * R12..R15. This entry moves them where a C function body(first, second)
 * expects them: first in R12..R15, second on the stack. R8..R10 survive,
 * as the body keeps them. */
#define REGISTER_OPERANDS_ENTRY(entry, body)                                  \
    __asm__(".section .text." #entry ",\"ax\",@progbits\n"                    \
            "\t.global " #entry "\n"                                          \
            "\t.type " #entry ",@function\n"                                  \
            "\t.p2align 1\n" #entry ":\n"                                     \
            "\tpush r15\n\tpush r14\n\tpush r13\n\tpush r12\n"                \
            "\tmov r8, r12\n\tmov r9, r13\n\tmov r10, r14\n\tmov r11, r15\n" \
            "\tcall #" #body "\n"                                             \
            "\tadd #8, r1\n"                                                  \
            "\tret\n"                                                         \
            "\t.size " #entry ", .-" #entry "\n");

#endif
