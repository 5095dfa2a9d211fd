#include "soft_float.h"

u32 __lodex_fixd_magnitude32(u64 a);

/* To long, toward zero; out of range it saturates (a NaN by its sign). */
long __mspabi_fixdli(u64 a)
{
    u32 m = __lodex_fixd_magnitude32(a);
    if (d_sign(a))
        return m >= 0x80000000ul ? (long)0x80000000ul : (long)(0ul - m);
    return m > 0x7FFFFFFFul ? 0x7FFFFFFFl : (long)m;
}
