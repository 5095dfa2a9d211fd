/*
 * Arithmetic 64-bit right shift by n modulo 64, keeping the sign; whole words go first, then
 * single bits.
 */
#include "soft_float.h"

long long __ashrdi3(long long a, int n)
{
    n &= 63;
    for (; n >= 16; n -= 16)
        a >>= 16;
    for (; n > 0; --n)
        a = (long long)sar1_64((u64)a);
    return a;
}
