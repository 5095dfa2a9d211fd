/* 32-bit division and remainder helpers, signed and unsigned, with the
 * same rules as the 16-bit ones. */

#include "soft_float.h"

/* Not inlined: the four entry points share one copy. */
__attribute__((noinline)) static unsigned long divide(unsigned long n, unsigned long d, unsigned long *remainder)
{
    unsigned int n0 = (unsigned int)n, n1 = (unsigned int)(n >> 16), r0 = 0, r1 = 0;
    int bits = 32;
    if (d == 0) {
        *remainder = n;
        return 0xFFFFFFFFul;
    }
    /* A zero high word of the dividend adds nothing to the remainder. */
    if (n1 == 0) {
        n1 = n0;
        n0 = 0;
        bits = 16;
    }
    /* remainder:dividend shifts left a bit at a time, the quotient's bits
     * coming in at the bottom as the dividend's go out at the top. */
    for (; bits > 0; --bits) {
        unsigned long r;
        __asm__("rla %0\n\trlc %1\n\trlc %2\n\trlc %3" : "+r"(n0), "+r"(n1), "+r"(r0), "+r"(r1) :: "cc");
        r = (unsigned long)r1 << 16 | r0;
        n0 |= subtract_if_fits(&r, d);
        r0 = (unsigned int)r;
        r1 = (unsigned int)(r >> 16);
    }
    *remainder = (unsigned long)r1 << 16 | r0;
    return (unsigned long)n1 << 16 | n0;
}

unsigned long __mspabi_divul(unsigned long n, unsigned long d)
{
    unsigned long r;
    return divide(n, d, &r);
}

unsigned long __mspabi_remul(unsigned long n, unsigned long d)
{
    unsigned long r;
    divide(n, d, &r);
    return r;
}

long __mspabi_divli(long n, long d)
{
    unsigned long r;
    unsigned long q = divide(n < 0 ? 0ul - (unsigned long)n : (unsigned long)n,
                             d < 0 ? 0ul - (unsigned long)d : (unsigned long)d, &r);
    return (n < 0) != (d < 0) ? (long)(0ul - q) : (long)q;
}

long __mspabi_remli(long n, long d)
{
    unsigned long r;
    divide(n < 0 ? 0ul - (unsigned long)n : (unsigned long)n, d < 0 ? 0ul - (unsigned long)d : (unsigned long)d,
           &r);
    return n < 0 ? (long)(0ul - r) : (long)r;
}
