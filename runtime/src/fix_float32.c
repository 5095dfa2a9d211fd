#include "soft_float.h"

/* |a| truncated to an integer, or all ones when it does not fit 32 bits
 * (infinities and NaNs too): the conversions to long and unsigned long. */
u32 __lodex_fixf_magnitude32(u32 a)
{
    int e = f_exponent(a);
    u32 m;
    if (e < 127)
        return 0;
    if (e >= 127 + 32)
        return 0xFFFFFFFFul;
    m = (a & F_FRACTION) | F_HIDDEN;
    /* |a| is m * 2^(e - 150) */
    e -= 150;
    if (e <= -16) {
        m >>= 16;
        e += 16;
    }
    for (; e < 0; ++e)
        m = shr1(m);
    for (; e > 0; --e)
        m = shl1(m);
    return m;
}
