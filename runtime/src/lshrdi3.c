/*
 * Logical 64-bit right shift by n modulo 64, filling with zeros: 35 takes two word steps and three
 * single ones.
 */
#include "soft_float.h"

u64 __lshrdi3(u64 a, int n)
{
    n &= 63;
    for (; n >= 16; n -= 16)
        a >>= 16;
    for (; n > 0; --n)
        a = shr1_64(a);
    return a;
}
