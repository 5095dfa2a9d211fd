#include "soft_float.h"

/* n / d and n % d, unsigned; a zero divisor gives a quotient of all ones
 * and the dividend as remainder, as the 16- and 32-bit helpers do. */
u64 __lodex_divmodull(u64 n, u64 d, u64 *remainder)
{
    unsigned n0 = (unsigned)n, n1 = (unsigned)(n >> 16), n2 = (unsigned)(n >> 32), n3 = (unsigned)(n >> 48);
    unsigned r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    int bits = 64;
    if (d == 0) {
        *remainder = n;
        return ~0ull;
    }
    /* Leading zero words of the dividend add nothing to the remainder. */
    for (; bits > 16 && n3 == 0; bits -= 16) {
        n3 = n2;
        n2 = n1;
        n1 = n0;
        n0 = 0;
    }
    /* remainder:dividend shifts left a bit at a time, the quotient's bits
     * coming in at the bottom as the dividend's go out at the top. */
    for (; bits > 0; --bits) {
        u64 r;
        __asm__("rla %0\n\trlc %1\n\trlc %2\n\trlc %3\n\trlc %4\n\trlc %5\n\trlc %6\n\trlc %7"
                : "+r"(n0), "+r"(n1), "+r"(n2), "+r"(n3), "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) :: "cc");
        r = (u64)r3 << 48 | (u64)r2 << 32 | (u64)r1 << 16 | r0;
        n0 |= subtract_if_fits_64(&r, d);
        r0 = (unsigned)r;
        r1 = (unsigned)(r >> 16);
        r2 = (unsigned)(r >> 32);
        r3 = (unsigned)(r >> 48);
    }
    *remainder = (u64)r3 << 48 | (u64)r2 << 32 | (u64)r1 << 16 | r0;
    return (u64)n3 << 48 | (u64)n2 << 32 | (u64)n1 << 16 | n0;
}
