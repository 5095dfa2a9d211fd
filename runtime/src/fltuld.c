#include "soft_float.h"

/* unsigned long to double: exact. */
u64 __mspabi_fltuld(u32 x)
{
    return x == 0 ? 0 : __lodex_packd(0, 1086, x);
}
