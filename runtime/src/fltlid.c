#include "soft_float.h"

/* long to double: exact. */
u64 __mspabi_fltlid(long x)
{
    if (x == 0)
        return 0;
    return __lodex_packd(x < 0 ? 0x8000u : 0, 1086, x < 0 ? 0ul - (u32)x : (u32)x);
}
