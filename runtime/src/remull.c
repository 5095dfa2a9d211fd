/*
 * Unsigned 64-bit remainder, taken from the shared division, whose quotient is dropped.
 */
#include "soft_float.h"

u64 __lodex_divmodull(u64 n, u64 d, u64 *remainder);

u64 __lodex_remull(u64 n, u64 d)
{
    u64 r;
    __lodex_divmodull(n, d, &r);
    return r;
}

REGISTER_OPERANDS_ENTRY(__mspabi_remull, __lodex_remull)
