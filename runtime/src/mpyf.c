#include "soft_float.h"

u32 __mspabi_mpyf(u32 a, u32 b)
{
    unsigned sign = f_sign(a ^ b);
    u32 ma, mb, high, low;
    int ea, eb, i;
    if (f_exponent(a) == 0xFF || f_exponent(b) == 0xFF) {
        if (f_is_nan(a) || f_is_nan(b))
            return f_nan_of(a, b);
        if ((a << 1) == 0 || (b << 1) == 0)
            return F_DEFAULT_NAN; /* 0 * inf */
        return (u32)sign << 31 | F_EXPONENT;
    }
    if ((a << 1) == 0 || (b << 1) == 0)
        return (u32)sign << 31;
    ma = f_normalized(a, &ea);
    mb = f_normalized(b, &eb);
    /* The 48-bit product, shifted out of high into low bit by bit. */
    high = 0;
    low = 0;
    for (i = 0; i < 24; ++i) {
        if (mb & 1)
            high += ma;
        mb >>= 1;
        low = low >> 1 | high << 31;
        high >>= 1;
    }
    /* high holds the product's top 24 bits, low's top 24 bits the rest. */
    return __lodex_packf(sign, ea + eb - 126, high << 8 | low >> 24 | ((low & 0x00FFFF00ul) != 0));
}
