#include "soft_float.h"

/* To unsigned long long, toward zero; out of range it saturates (negative
 * to 0, a NaN by its sign). */
u64 __mspabi_fixfull(u32 a)
{
    return f_sign(a) ? 0 : __lodex_fixf_magnitude(a);
}
