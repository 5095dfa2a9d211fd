/* Multiplication helpers that clang calls for the MSP430 without a
 * hardware multiplier: 16 x 16 -> 16 and 32 x 32 -> 32 bits, by shift and
 * add (the low bits of a product are the same signed and unsigned). */

#include "soft_float.h"

unsigned int __mspabi_mpyi(unsigned int a, unsigned int b)
{
    unsigned int product = 0;
    while (b != 0) {
        if (b & 1)
            product += a;
        a <<= 1;
        b >>= 1;
    }
    return product;
}

unsigned long __mspabi_mpyl(unsigned long a, unsigned long b)
{
    unsigned long product = 0;
    if (a < b) { /* the loop runs once per bit of the smaller */
        product = a;
        a = b;
        b = product;
        product = 0;
    }
    while (b != 0) {
        if ((unsigned int)b & 1)
            product = add_32(product, a);
        a = shl1(a);
        b = shr1(b);
    }
    return product;
}
