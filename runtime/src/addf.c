#include "soft_float.h"

u32 __mspabi_addf(u32 a, u32 b)
{
    u32 ma, mb, m;
    int ea = f_exponent(a), eb = f_exponent(b), shift;
    if (ea == 0xFF || eb == 0xFF) {
        if (f_is_nan(a) || f_is_nan(b))
            return f_nan_of(a, b);
        if (eb != 0xFF)
            return a;
        if (ea != 0xFF || a == b)
            return b;
        return F_DEFAULT_NAN; /* inf - inf */
    }
    if ((a << 1) < (b << 1)) { /* a is the larger in magnitude */
        m = a;
        a = b;
        b = m;
    }
    ma = (a & F_FRACTION) << 7;
    mb = (b & F_FRACTION) << 7;
    ea = f_exponent(a);
    eb = f_exponent(b);
    if (ea != 0)
        ma |= F_HIDDEN << 7;
    else
        ea = 1;
    if (eb != 0)
        mb |= F_HIDDEN << 7;
    else
        eb = 1;
    shift = ea - eb;
    if (shift > 31)
        shift = 31;
    while (shift-- > 0)
        mb = mb >> 1 | (mb & 1);
    m = (a ^ b) & F_SIGN ? ma - mb : ma + mb;
    if (m == 0) /* x - x is +0, -0 + -0 is -0 */
        return a & b & F_SIGN;
    return __lodex_packf(f_sign(a), ea + 1, m);
}
