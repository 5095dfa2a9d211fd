#include "soft_float.h"

/* To unsigned long, toward zero; out of range it saturates (negative to 0,
 * a NaN by its sign). */
u32 __mspabi_fixdul(u64 a)
{
    u64 m = __lodex_fixd_magnitude(a);
    if (d_sign(a))
        return 0;
    return m > 0xFFFFFFFFul ? 0xFFFFFFFFul : (u32)m;
}
