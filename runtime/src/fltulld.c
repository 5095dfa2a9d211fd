#include "soft_float.h"

/* unsigned long long to double, rounded to nearest even. */
u64 __mspabi_fltulld(u64 x)
{
    return x == 0 ? 0 : __lodex_packd(0, 1086, x);
}
