#include "soft_float.h"

u32 __lodex_fixd_magnitude32(u64 a);

/* To unsigned long, toward zero; out of range it saturates (negative to 0,
 * a NaN by its sign). */
u32 __mspabi_fixdul(u64 a)
{
    return d_sign(a) ? 0 : __lodex_fixd_magnitude32(a);
}
