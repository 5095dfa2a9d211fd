#include "soft_float.h"

/* long to float, rounded to nearest even. */
u32 __mspabi_fltlif(long x)
{
    if (x == 0)
        return 0;
    return __lodex_packf(x < 0 ? 0x8000u : 0, 158, x < 0 ? 0ul - (u32)x : (u32)x);
}
