#include "soft_float.h"

/* |a| truncated to an integer, or all ones when it does not fit 32 bits
 * (infinities and NaNs too): the conversions to long and unsigned long. */
u32 __lodex_fixd_magnitude32(u64 a)
{
    int e = d_exponent(a);
    u32 m;
    if (e < 1023)
        return 0;
    if (e >= 1023 + 32)
        return 0xFFFFFFFFul;
    /* The top 32 bits of the significand, hidden bit included: |a| is
     * m * 2^(e - 1054), and the bits below them are below the point. */
    m = (u32)((a & D_FRACTION) >> 21) | 0x80000000ul;
    e -= 1054;
    if (e <= -16) {
        m >>= 16;
        e += 16;
    }
    for (; e < 0; ++e)
        m = shr1(m);
    return m;
}
