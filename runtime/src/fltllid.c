#include "soft_float.h"

/* long long to double, rounded to nearest even. */
u64 __mspabi_fltllid(long long x)
{
    if (x == 0)
        return 0;
    return __lodex_packd(x < 0 ? 0x8000u : 0, 1086, x < 0 ? neg_64((u64)x) : (u64)x);
}
