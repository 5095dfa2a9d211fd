/*
 * Splits a double into exponent and normalised significand, and builds one back, rounding ties to
 * even. The normalising loops on both sides need a nonzero significand, since zero would shift
 * forever.
 */
#include "soft_float.h"

u64 __lodex_packd(unsigned sign, int exponent, u64 m)
{
    u64 r;
    unsigned low;
    int n;
    while (!(m >> 48)) {
        m <<= 16;
        exponent -= 16;
    }
    while (!(m & D_SIGN)) {
        m = shl1_64(m);
        --exponent;
    }
    if (exponent >= 0x7FF)
        return (u64)sign << 48 | D_EXPONENT;
    if (exponent <= 0) {
        n = 1 - exponent;
        if (n > 63)
            n = 63;
        while (n-- > 0)
            m = shr1_sticky_64(m);
        exponent = 1;
    }
    low = (unsigned)m & 0x7FF;
    for (r = m, n = 0; n < 11; ++n) /* a loop takes fewer bytes than the shift */
        r = shr1_64(r);
    /* The hidden bit in r adds one to the exponent field; a subnormal lacks that bit and gets
       field 0. */
    r = add_64(r, (u64)((unsigned)(exponent - 1) << 4) << 48);
    if (low > 0x400 || (low == 0x400 && (r & 1)))
        r = add_64(r, 1);
    return r | (u64)sign << 48;
}

u64 __lodex_unpackd(u64 a, int *exponent)
{
    u64 m = a & D_FRACTION;
    int e = d_exponent(a);
    if (e != 0)
        m |= D_HIDDEN;
    else
        e = 1;
    for (; !(m >> 62); --e)
        m = shl1_64(m);
    *exponent = e + 10;
    return m;
}
