#include "soft_float.h"

u64 __lodex_mpyd(u64 a, u64 b)
{
    unsigned sign = d_sign(a ^ b);
    u64 ma, mb, high;
    unsigned low;
    int ea, eb, i;
    if (d_exponent(a) == 0x7FF || d_exponent(b) == 0x7FF) {
        if (d_is_nan(a) || d_is_nan(b))
            return d_nan_of(a, b);
        if ((a & ~D_SIGN) == 0 || (b & ~D_SIGN) == 0)
            return D_DEFAULT_NAN; /* 0 * inf */
        return (u64)sign << 48 | D_EXPONENT;
    }
    if ((a & ~D_SIGN) == 0 || (b & ~D_SIGN) == 0)
        return (u64)sign << 48;
    ma = __lodex_unpackd(a, &ea);
    mb = __lodex_unpackd(b, &eb) >> 10;
    /* The 116-bit product, shifted out of high bit by bit: high keeps its
     * top 63 bits, low whether any bit below them was set. */
    high = 0;
    low = 0;
    for (i = 0; i < 53; ++i) {
        if ((unsigned)mb & 1)
            high = add_64(high, ma);
        mb = shr1_64(mb);
        low |= (unsigned)high & 1;
        high = shr1_64(high);
    }
    return __lodex_packd(sign, ea + eb - 1021, high | low);
}

REGISTER_OPERANDS_ENTRY(__mspabi_mpyd, __lodex_mpyd)
