#include "soft_float.h"

/* -1, 0 or 1 as a is below, equal to or above b; 1 when either is a NaN
 * (so that <, <=, == and != are false, false, false, true). */
int __mspabi_cmpf(u32 a, u32 b)
{
    if (f_is_nan(a) || f_is_nan(b))
        return 1;
    if (((a | b) & ~F_SIGN) == 0 || a == b)
        return 0;
    if ((long)(a & b) < 0) /* both negative: the larger pattern is the smaller number */
        return a > b ? -1 : 1;
    return (long)a < (long)b ? -1 : 1;
}
