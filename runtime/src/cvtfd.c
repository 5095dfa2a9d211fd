#include "soft_float.h"

/* float to double: exact; a NaN keeps its payload and comes back quiet. */
u64 __mspabi_cvtfd(u32 a)
{
    unsigned sign = f_sign(a);
    int e = f_exponent(a);
    u32 m = a & F_FRACTION;
    if (e == 0xFF)
        return (u64)sign << 48 | D_EXPONENT | (u64)m << 29 | (m != 0 ? D_QUIET : 0);
    if (e == 0 && m == 0)
        return (u64)sign << 48;
    if (e != 0)
        m |= F_HIDDEN;
    else
        e = 1;
    return __lodex_packd(sign, e + 936, m);
}
