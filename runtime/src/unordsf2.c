#include "soft_float.h"

/* Nonzero when a or b is a NaN: isunordered() and isnan(). */
int __unordsf2(u32 a, u32 b)
{
    return f_is_nan(a) || f_is_nan(b);
}
