#include "soft_float.h"

u64 __lodex_mpyd(u64 a, u64 b)
{
    unsigned sign = d_sign(a ^ b);
    u64 ma, mb, high, low;
    int ea, eb, i;
    if (d_exponent(a) == 0x7FF || d_exponent(b) == 0x7FF) {
        if (d_is_nan(a) || d_is_nan(b))
            return d_nan_of(a, b);
        if ((a << 1) == 0 || (b << 1) == 0)
            return D_DEFAULT_NAN; /* 0 * inf */
        return (u64)sign << 63 | D_EXPONENT;
    }
    if ((a << 1) == 0 || (b << 1) == 0)
        return (u64)sign << 63;
    ma = d_normalized(a, &ea);
    mb = d_normalized(b, &eb);
    /* The 106-bit product, shifted out of high into low bit by bit. */
    high = 0;
    low = 0;
    for (i = 0; i < 53; ++i) {
        if ((unsigned)mb & 1)
            high += ma;
        mb >>= 1;
        low = low >> 1 | high << 63;
        high >>= 1;
    }
    /* high holds the product's top 53 bits, low's top 53 bits the rest. */
    return __lodex_packd(sign, ea + eb - 1022, high << 11 | low >> 53 | ((low << 11) != 0));
}

REGISTER_OPERANDS_ENTRY(__mspabi_mpyd, __lodex_mpyd)
