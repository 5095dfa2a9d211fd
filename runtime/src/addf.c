#include "soft_float.h"

u32 __mspabi_addf(u32 a, u32 b)
{
    u32 ma, mb, m;
    int ea, eb, shift;
    if ((a & ~F_SIGN) < (b & ~F_SIGN)) { /* a is the larger in magnitude */
        m = a;
        a = b;
        b = m;
    }
    if (f_exponent(a) == 0xFF) { /* b is no NaN unless a is one */
        if (f_is_nan(a))
            return a | F_QUIET;
        return (a ^ b) == F_SIGN ? F_DEFAULT_NAN : a; /* inf - inf */
    }
    if ((b & ~F_SIGN) == 0) /* -0 + -0 is -0, +0 + -0 is +0 */
        return (a & ~F_SIGN) != 0 ? a : a & b;
    ma = __lodex_unpackf(a, &ea);
    mb = __lodex_unpackf(b, &eb);
    shift = ea - eb;
    if (shift > 31)
        shift = 31;
    while (shift-- > 0)
        mb = shr1_sticky(mb);
    m = (a ^ b) & F_SIGN ? sub_32(ma, mb) : add_32(ma, mb);
    if (m == 0) /* x - x is +0 */
        return 0;
    return __lodex_packf(f_sign(a), ea + 1, m);
}
