/*
 * Subtracts doubles by adding b with its sign flipped, unless b is a NaN.
 */
#include "soft_float.h"

u64 __lodex_addd(u64 a, u64 b);

u64 __lodex_subd(u64 a, u64 b)
{
    return __lodex_addd(a, d_is_nan(b) ? b : b ^ D_SIGN);
}

REGISTER_OPERANDS_ENTRY(__mspabi_subd, __lodex_subd)
