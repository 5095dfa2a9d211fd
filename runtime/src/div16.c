/* 16-bit division and remainder helpers, signed and unsigned. A quotient
 * truncates toward zero and a remainder takes the sign of the dividend, as
 * C wants. Division by zero gives a quotient of all ones and the dividend
 * as remainder. */

/* Not inlined: the four entry points share one copy. */
__attribute__((noinline)) static unsigned int divide(unsigned int n, unsigned int d, unsigned int *remainder)
{
    unsigned int r = 0;
    int bit;
    if (d == 0) {
        *remainder = n;
        return 0xFFFFu;
    }
    /* remainder:dividend shifts left a bit at a time through the carry,
     * the quotient's bits coming in at the bottom as the dividend's go out
     * at the top. */
    for (bit = 0; bit < 16; ++bit) {
        __asm__("rla %0\n\trlc %1" : "+r"(n), "+r"(r) :: "cc");
        if (r >= d) {
            r -= d;
            n |= 1;
        }
    }
    *remainder = r;
    return n;
}

unsigned int __mspabi_divu(unsigned int n, unsigned int d)
{
    unsigned int r;
    return divide(n, d, &r);
}

unsigned int __mspabi_remu(unsigned int n, unsigned int d)
{
    unsigned int r;
    divide(n, d, &r);
    return r;
}

int __mspabi_divi(int n, int d)
{
    unsigned int r;
    unsigned int q = divide(n < 0 ? 0u - (unsigned int)n : (unsigned int)n,
                            d < 0 ? 0u - (unsigned int)d : (unsigned int)d, &r);
    return (n < 0) != (d < 0) ? (int)(0u - q) : (int)q;
}

int __mspabi_remi(int n, int d)
{
    unsigned int r;
    divide(n < 0 ? 0u - (unsigned int)n : (unsigned int)n, d < 0 ? 0u - (unsigned int)d : (unsigned int)d, &r);
    return n < 0 ? (int)(0u - r) : (int)r;
}
