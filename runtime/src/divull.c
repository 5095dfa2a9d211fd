/*
 * Unsigned 64-bit quotient from the shared divide-and-remainder routine; the remainder is dropped.
 */
#include "soft_float.h"

u64 __lodex_divmodull(u64 n, u64 d, u64 *remainder);

u64 __lodex_divull(u64 n, u64 d)
{
    u64 r;
    return __lodex_divmodull(n, d, &r);
}

REGISTER_OPERANDS_ENTRY(__mspabi_divull, __lodex_divull)
