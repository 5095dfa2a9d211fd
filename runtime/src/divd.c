#include "soft_float.h"

u64 __lodex_divd(u64 a, u64 b)
{
    unsigned sign = d_sign(a ^ b);
    u64 ma, mb, q;
    int ea, eb, i;
    if (d_is_nan(a) || d_is_nan(b))
        return d_nan_of(a, b);
    if (d_exponent(a) == 0x7FF)
        return d_exponent(b) == 0x7FF ? D_DEFAULT_NAN : (u64)sign << 63 | D_EXPONENT;
    if (d_exponent(b) == 0x7FF)
        return (u64)sign << 63;
    if ((b << 1) == 0)
        return (a << 1) == 0 ? D_DEFAULT_NAN : (u64)sign << 63 | D_EXPONENT;
    if ((a << 1) == 0)
        return (u64)sign << 63;
    ma = d_normalized(a, &ea);
    mb = d_normalized(b, &eb);
    /* 64 quotient bits of ma / mb, the first one worth 2^0. */
    q = 0;
    for (i = 0; i < 64; ++i) {
        q <<= 1;
        if (ma >= mb) {
            ma -= mb;
            q |= 1;
        }
        ma <<= 1;
    }
    return __lodex_packd(sign, ea - eb + 1023, q | (ma != 0));
}

REGISTER_OPERANDS_ENTRY(__mspabi_divd, __lodex_divd)
