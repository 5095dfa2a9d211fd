/*
 * Truncates |a| to an unsigned 64-bit integer, all ones when too large, infinite or NaN; the sign
 * is ignored.
 */
#include "soft_float.h"

u64 __lodex_fixf_magnitude(u32 a)
{
    int e = f_exponent(a);
    u64 m;
    if (e < 127)
        return 0;
    if (e >= 127 + 64)
        return ~0ull;
    m = (a & F_FRACTION) | F_HIDDEN;
    /* |a| is m * 2^(e - 150) */
    for (e -= 150; e < 0; ++e)
        m = shr1_64(m);
    /* e is at most 40 here, so the 24-bit m still fits in 64 bits. */
    for (; e >= 16; e -= 16)
        m <<= 16;
    for (; e > 0; --e)
        m = shl1_64(m);
    return m;
}
