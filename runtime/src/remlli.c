/*
 * Signed 64-bit remainder: divides the magnitudes unsigned, then negates for a negative dividend,
 * so -7 and 3 give -1.
 */
#include "soft_float.h"

u64 __lodex_divmodull(u64 n, u64 d, u64 *remainder);

/* The sign of the dividend. */
long long __lodex_remlli(long long n, long long d)
{
    u64 r;
    __lodex_divmodull(n < 0 ? neg_64((u64)n) : (u64)n, d < 0 ? neg_64((u64)d) : (u64)d, &r);
    return (long long)(n < 0 ? neg_64(r) : r);
}

REGISTER_OPERANDS_ENTRY(__mspabi_remlli, __lodex_remlli)
