#include "soft_float.h"

/* double to float, rounded to nearest even; a NaN keeps the top of its
 * payload and comes back quiet. */
u32 __mspabi_cvtdf(u64 a)
{
    unsigned sign = d_sign(a);
    int e = d_exponent(a);
    u64 m = a & D_FRACTION;
    if (e == 0x7FF)
        return (u32)sign << 16 | F_EXPONENT | (m != 0 ? F_QUIET | (u32)(m >> 29) : 0);
    if (e == 0 && m == 0)
        return (u32)sign << 16;
    if (e != 0)
        m |= D_HIDDEN;
    else
        e = 1;
    return __lodex_packf(sign, e - 895, (u32)(m >> 22) | ((m & 0x3FFFFF) != 0));
}
