#include "soft_float.h"

u32 __lodex_fixf_magnitude32(u32 a);

/* To unsigned long, toward zero; out of range it saturates (negative to 0,
 * a NaN by its sign). */
u32 __mspabi_fixful(u32 a)
{
    return f_sign(a) ? 0 : __lodex_fixf_magnitude32(a);
}
