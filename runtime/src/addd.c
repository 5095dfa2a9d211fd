#include "soft_float.h"

u64 __lodex_addd(u64 a, u64 b)
{
    u64 ma, mb, m;
    int ea, eb, shift;
    if ((a & ~D_SIGN) < (b & ~D_SIGN)) { /* a is the larger in magnitude */
        m = a;
        a = b;
        b = m;
    }
    if (d_exponent(a) == 0x7FF) { /* b is no NaN unless a is one */
        if (d_is_nan(a))
            return a | D_QUIET;
        return (a ^ b) == D_SIGN ? D_DEFAULT_NAN : a; /* inf - inf */
    }
    if ((b & ~D_SIGN) == 0) /* -0 + -0 is -0, +0 + -0 is +0 */
        return (a & ~D_SIGN) != 0 ? a : a & b;
    ma = __lodex_unpackd(a, &ea);
    mb = __lodex_unpackd(b, &eb);
    shift = ea - eb;
    if (shift > 63)
        shift = 63;
    for (; shift >= 16; shift -= 16)
        mb = mb >> 16 | ((mb & 0xFFFF) != 0);
    while (shift-- > 0)
        mb = shr1_sticky_64(mb);
    m = (a ^ b) & D_SIGN ? sub_64(ma, mb) : add_64(ma, mb);
    if (m == 0) /* x - x is +0 */
        return 0;
    return __lodex_packd(d_sign(a), ea + 1, m);
}

REGISTER_OPERANDS_ENTRY(__mspabi_addd, __lodex_addd)
