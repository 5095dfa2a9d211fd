#include "soft_float.h"

/* n / d and n % d, unsigned; a zero divisor gives a quotient of all ones
 * and the dividend as remainder, as the 16- and 32-bit helpers do. */
u64 __lodex_divmodull(u64 n, u64 d, u64 *remainder)
{
    u64 quotient = 0, r = 0;
    int bits = 64;
    if (d == 0) {
        *remainder = n;
        return ~0ull;
    }
    /* Leading zero words of the dividend add nothing to r. */
    for (; bits > 16 && !(n >> 48); bits -= 16)
        n <<= 16;
    for (; bits > 0; --bits) {
        r = shl1_64(r) | (unsigned)(n >> 48) >> 15;
        n = shl1_64(n);
        quotient = shl1_64(quotient);
        if (r >= d) {
            r -= d;
            quotient |= 1;
        }
    }
    *remainder = r;
    return quotient;
}
