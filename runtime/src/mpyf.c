#include "soft_float.h"

u32 __mspabi_mpyf(u32 a, u32 b)
{
    unsigned sign = f_sign(a ^ b);
    u32 ma, mb, high;
    unsigned low;
    int ea, eb, i;
    if (f_exponent(a) == 0xFF || f_exponent(b) == 0xFF) {
        if (f_is_nan(a) || f_is_nan(b))
            return f_nan_of(a, b);
        if ((a & ~F_SIGN) == 0 || (b & ~F_SIGN) == 0)
            return F_DEFAULT_NAN; /* 0 * inf */
        return (u32)sign << 16 | F_EXPONENT;
    }
    if ((a & ~F_SIGN) == 0 || (b & ~F_SIGN) == 0)
        return (u32)sign << 16;
    ma = __lodex_unpackf(a, &ea);
    mb = __lodex_unpackf(b, &eb) >> 7;
    /* The 55-bit product, shifted out of high bit by bit: high keeps its
     * top 31 bits, low whether any bit below them was set. */
    high = 0;
    low = 0;
    for (i = 0; i < 24; ++i) {
        if ((unsigned)mb & 1)
            high = add_32(high, ma);
        mb = shr1(mb);
        low |= (unsigned)high & 1;
        high = shr1(high);
    }
    return __lodex_packf(sign, ea + eb - 125, high | low);
}
