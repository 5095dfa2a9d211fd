/* Shift helpers by a count in a register: 16 bits (which clang usually
 * does inline) and 32 bits (which it calls). A count is taken modulo the
 * width. */

#include "soft_float.h"

int __mspabi_slli(int a, int n)
{
    return (int)((unsigned int)a << (n & 15));
}

int __mspabi_srai(int a, int n)
{
    return a >> (n & 15);
}

unsigned int __mspabi_srli(unsigned int a, int n)
{
    return a >> (n & 15);
}

unsigned long __mspabi_slll(unsigned long a, int n)
{
    n &= 31;
    if (n >= 16) {
        a <<= 16;
        n -= 16;
    }
    while (n-- > 0)
        a = shl1(a);
    return a;
}

long __mspabi_sral(long a, int n)
{
    n &= 31;
    if (n >= 16) {
        a >>= 16;
        n -= 16;
    }
    while (n-- > 0)
        a = sar1(a);
    return a;
}

unsigned long __mspabi_srll(unsigned long a, int n)
{
    n &= 31;
    if (n >= 16) {
        a >>= 16;
        n -= 16;
    }
    while (n-- > 0)
        a = shr1(a);
    return a;
}
