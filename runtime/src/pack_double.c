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
        m <<= 1;
        --exponent;
    }
    if (exponent >= 0x7FF)
        return (u64)sign << 63 | D_EXPONENT;
    if (exponent <= 0) {
        int n = 1 - exponent;
        if (n > 63)
            n = 63;
        while (n-- > 0)
            m = m >> 1 | (m & 1);
        exponent = 1;
    }
    r = ((u64)(exponent - 1) << 52) + (m >> 11);
    low = (unsigned)m & 0x7FF;
    if (low > 0x400 || (low == 0x400 && (r & 1)))
        ++r;
    return r | (u64)sign << 63;
}
