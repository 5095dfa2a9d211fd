#include "soft_float.h"

u32 __lodex_fltu64f(unsigned sign, u64 m);

/* long long to float, rounded to nearest even. */
u32 __mspabi_fltllif(long long x)
{
    return __lodex_fltu64f(x < 0 ? 0x8000u : 0, x < 0 ? neg_64((u64)x) : (u64)x);
}
