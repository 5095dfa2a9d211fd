#include "soft_float.h"

/* Nonzero when a or b is a NaN: isunordered() and isnan(). */
int __unorddf2(u64 a, u64 b)
{
    return d_is_nan(a) || d_is_nan(b);
}
