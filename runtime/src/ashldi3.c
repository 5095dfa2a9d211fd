#include "soft_float.h"

/* 64-bit shifts by a count in a register, taken modulo 64. */
u64 __ashldi3(u64 a, int n)
{
    n &= 63;
    for (; n >= 16; n -= 16)
        a <<= 16;
    for (; n > 0; --n)
        a = shl1_64(a);
    return a;
}
