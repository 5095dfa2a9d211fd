#include "soft_float.h"

u64 __lodex_addd(u64 a, u64 b)
{
    u64 ma, mb, m;
    int ea = d_exponent(a), eb = d_exponent(b), shift;
    if (ea == 0x7FF || eb == 0x7FF) {
        if (d_is_nan(a) || d_is_nan(b))
            return d_nan_of(a, b);
        if (eb != 0x7FF)
            return a;
        if (ea != 0x7FF || a == b)
            return b;
        return D_DEFAULT_NAN; /* inf - inf */
    }
    if ((a << 1) < (b << 1)) { /* a is the larger in magnitude */
        m = a;
        a = b;
        b = m;
    }
    ma = (a & D_FRACTION) << 10;
    mb = (b & D_FRACTION) << 10;
    ea = d_exponent(a);
    eb = d_exponent(b);
    if (ea != 0)
        ma |= D_HIDDEN << 10;
    else
        ea = 1;
    if (eb != 0)
        mb |= D_HIDDEN << 10;
    else
        eb = 1;
    shift = ea - eb;
    if (shift > 63)
        shift = 63;
    for (; shift >= 16; shift -= 16)
        mb = mb >> 16 | ((mb & 0xFFFF) != 0);
    while (shift-- > 0)
        mb = mb >> 1 | (mb & 1);
    m = (a ^ b) & D_SIGN ? ma - mb : ma + mb;
    if (m == 0) /* x - x is +0, -0 + -0 is -0 */
        return a & b & D_SIGN;
    return __lodex_packd(d_sign(a), ea + 1, m);
}

REGISTER_OPERANDS_ENTRY(__mspabi_addd, __lodex_addd)
