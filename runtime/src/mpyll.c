#include "soft_float.h"

/* 64 x 64 -> 64 bits, by shift and add (the low bits of a product are the
 * same signed and unsigned). */
u64 __lodex_mpyll(u64 a, u64 b)
{
    u64 product = 0;
    if (a < b) { /* the loop runs once per bit of the smaller */
        product = a;
        a = b;
        b = product;
        product = 0;
    }
    while (b != 0) {
        if ((unsigned)b & 1)
            product = add_64(product, a);
        a = shl1_64(a);
        b = shr1_64(b);
    }
    return product;
}

REGISTER_OPERANDS_ENTRY(__mspabi_mpyll, __lodex_mpyll)
