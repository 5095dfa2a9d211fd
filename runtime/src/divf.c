#include "soft_float.h"

u32 __mspabi_divf(u32 a, u32 b)
{
    unsigned sign = f_sign(a ^ b);
    u32 ma, mb, q;
    int ea, eb, i;
    if (f_is_nan(a) || f_is_nan(b))
        return f_nan_of(a, b);
    if (f_exponent(a) == 0xFF)
        return f_exponent(b) == 0xFF ? F_DEFAULT_NAN : (u32)sign << 16 | F_EXPONENT;
    if (f_exponent(b) == 0xFF)
        return (u32)sign << 16;
    if ((b & ~F_SIGN) == 0)
        return (a & ~F_SIGN) == 0 ? F_DEFAULT_NAN : (u32)sign << 16 | F_EXPONENT;
    if ((a & ~F_SIGN) == 0)
        return (u32)sign << 16;
    ma = __lodex_unpackf(a, &ea);
    mb = __lodex_unpackf(b, &eb);
    /* 27 quotient bits of ma / mb, the first one worth 2^0 (and 0 when ma
     * < mb): the 24 kept and at least two below them, then the remainder
     * as the sticky bit. */
    q = 0;
    for (i = 0; i < 27; ++i) {
        q = shl1(q);
        q |= subtract_if_fits(&ma, mb);
        ma = shl1(ma);
    }
    return __lodex_packf(sign, ea - eb + 132, q | (ma != 0));
}
