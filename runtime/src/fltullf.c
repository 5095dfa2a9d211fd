#include "soft_float.h"

u32 __lodex_fltu64f(unsigned sign, u64 m);

/* unsigned long long to float, rounded to nearest even. */
u32 __mspabi_fltullf(u64 x)
{
    return __lodex_fltu64f(0, x);
}

/* m as a float, negative when bit 15 of sign is set. */
u32 __lodex_fltu64f(unsigned sign, u64 m)
{
    int e = 158;
    if (m == 0)
        return 0;
    for (; m >> 32; ++e)
        m = shr1_sticky_64(m);
    return __lodex_packf(sign, e, (u32)m);
}
