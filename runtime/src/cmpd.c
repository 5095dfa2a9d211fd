#include "soft_float.h"

/* -1, 0 or 1 as a is below, equal to or above b; 1 when either is a NaN,
 * as for floats. */
int __lodex_cmpd(u64 a, u64 b)
{
    if (d_is_nan(a) || d_is_nan(b))
        return 1;
    if (((a | b) & ~D_SIGN) == 0 || a == b)
        return 0;
    if ((long long)(a & b) < 0) /* both negative: the larger pattern is the smaller number */
        return a > b ? -1 : 1;
    return (long long)a < (long long)b ? -1 : 1;
}

REGISTER_OPERANDS_ENTRY(__mspabi_cmpd, __lodex_cmpd)
