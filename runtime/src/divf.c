#include "soft_float.h"

u32 __mspabi_divf(u32 a, u32 b)
{
    unsigned sign = f_sign(a ^ b);
    u32 ma, mb, q;
    int ea, eb, i;
    if (f_is_nan(a) || f_is_nan(b))
        return f_nan_of(a, b);
    if (f_exponent(a) == 0xFF)
        return f_exponent(b) == 0xFF ? F_DEFAULT_NAN : (u32)sign << 31 | F_EXPONENT;
    if (f_exponent(b) == 0xFF)
        return (u32)sign << 31;
    if ((b << 1) == 0)
        return (a << 1) == 0 ? F_DEFAULT_NAN : (u32)sign << 31 | F_EXPONENT;
    if ((a << 1) == 0)
        return (u32)sign << 31;
    ma = f_normalized(a, &ea);
    mb = f_normalized(b, &eb);
    /* 32 quotient bits of ma / mb, the first one worth 2^0. */
    q = 0;
    for (i = 0; i < 32; ++i) {
        q <<= 1;
        if (ma >= mb) {
            ma -= mb;
            q |= 1;
        }
        ma <<= 1;
    }
    return __lodex_packf(sign, ea - eb + 127, q | (ma != 0));
}
