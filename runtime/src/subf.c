/*
 * Subtracts floats by adding b with its sign flipped, unless b is a NaN.
 */
#include "soft_float.h"

u32 __mspabi_addf(u32 a, u32 b);

u32 __mspabi_subf(u32 a, u32 b)
{
    return __mspabi_addf(a, f_is_nan(b) ? b : b ^ F_SIGN);
}
