/*
 * Signed 64-bit division: the magnitudes are divided unsigned, then the quotient is negated when
 * the signs differ.
 */
#include "soft_float.h"

u64 __lodex_divmodull(u64 n, u64 d, u64 *remainder);

/* Toward zero; LLONG_MIN / -1 wraps to LLONG_MIN. */
long long __lodex_divlli(long long n, long long d)
{
    u64 r;
    /* With d zero the quotient is all ones, so the result is -1, or 1 for negative n. */
    u64 q = __lodex_divmodull(n < 0 ? neg_64((u64)n) : (u64)n, d < 0 ? neg_64((u64)d) : (u64)d, &r);
    return (long long)((n < 0) != (d < 0) ? neg_64(q) : q);
}

REGISTER_OPERANDS_ENTRY(__mspabi_divlli, __lodex_divlli)
