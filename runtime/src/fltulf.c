#include "soft_float.h"

/* unsigned long to float, rounded to nearest even. */
u32 __mspabi_fltulf(u32 x)
{
    return x == 0 ? 0 : __lodex_packf(0, 158, x);
}
