#include "soft_float.h"

u32 __lodex_packf(unsigned sign, int exponent, u32 m)
{
    u32 r;
    unsigned low;
    while (!(m >> 16)) {
        m <<= 16;
        exponent -= 16;
    }
    while (!(m & F_SIGN)) {
        m = shl1(m);
        --exponent;
    }
    if (exponent >= 0xFF)
        return (u32)sign << 16 | F_EXPONENT;
    if (exponent <= 0) {
        /* Shifted into the subnormal range, the bits shifted out kept as
         * the sticky low bit. */
        int n = 1 - exponent;
        if (n > 31)
            n = 31;
        while (n-- > 0)
            m = shr1_sticky(m);
        exponent = 1;
    }
    /* The hidden bit adds one to the exponent field, and a carry out of
     * the rounding moves into it (up to the infinity). */
    r = ((u32)(exponent - 1) << 23) + (m >> 8);
    low = (unsigned)m & 0xFF;
    if (low > 0x80 || (low == 0x80 && (r & 1)))
        r = add_32(r, 1);
    return r | (u32)sign << 16;
}

u32 __lodex_unpackf(u32 a, int *exponent)
{
    u32 m = a & F_FRACTION;
    int e = f_exponent(a);
    if (e != 0)
        m |= F_HIDDEN;
    else
        e = 1;
    for (; !(m & 0x40000000ul); --e)
        m = shl1(m);
    *exponent = e + 7;
    return m;
}
