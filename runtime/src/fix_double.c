/*
 * Truncates |a| to an unsigned 64-bit integer, all ones when too large, infinite or NaN; the sign
 * is left to the caller.
 */
#include "soft_float.h"

u64 __lodex_fixd_magnitude(u64 a)
{
    int e = d_exponent(a);
    u64 m;
    if (e < 1023)
        return 0;
    if (e >= 1023 + 64)
        return ~0ull;
    m = (a & D_FRACTION) | D_HIDDEN;
    /* |a| is m * 2^(e - 1075) */
    for (e -= 1075; e <= -16; e += 16)
        m >>= 16;
    /* For 1.5, e starts at -52: three word shifts, then four single ones, leave 1. */
    for (; e < 0; ++e)
        m = shr1_64(m);
    for (; e > 0; --e)
        m = shl1_64(m);
    return m;
}
