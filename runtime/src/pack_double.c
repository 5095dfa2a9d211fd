#include "soft_float.h"

u64 __lodex_packd(unsigned sign, int exponent, u64 m)
{
    u64 r;
    unsigned low;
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
        int n = 1 - exponent;
        if (n > 63)
            n = 63;
        while (n-- > 0)
            m = shr1_sticky_64(m);
        exponent = 1;
    }
    r = ((u64)(exponent - 1) << 52) + (m >> 11);
    low = (unsigned)m & 0x7FF;
    if (low > 0x400 || (low == 0x400 && (r & 1)))
        ++r;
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
