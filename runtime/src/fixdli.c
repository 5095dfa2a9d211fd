#include "soft_float.h"

/* To long, toward zero; out of range it saturates (a NaN by its sign). */
long __mspabi_fixdli(u64 a)
{
    u64 m = __lodex_fixd_magnitude(a);
    if (d_sign(a))
        return m >= 0x80000000ul ? (long)0x80000000ul : (long)(0ul - (u32)m);
    return m > 0x7FFFFFFFul ? 0x7FFFFFFFl : (long)m;
}
