/* 32-bit division and remainder helpers, signed and unsigned, with the
 * same rules as the 16-bit ones. Only shifts by one bit are used, which
 * the compiler does inline. */

/* Not inlined: the four entry points share one copy. */
__attribute__((noinline)) static unsigned long divide(unsigned long n, unsigned long d, unsigned long *remainder)
{
    unsigned long quotient = 0;
    unsigned long r = 0;
    int bit;
    if (d == 0) {
        *remainder = n;
        return 0xFFFFFFFFul;
    }
    for (bit = 0; bit < 32; ++bit) {
        r = (r << 1) | (n >> 31);
        n <<= 1;
        quotient <<= 1;
        if (r >= d) {
            r -= d;
            quotient |= 1;
        }
    }
    *remainder = r;
    return quotient;
}

unsigned long __mspabi_divul(unsigned long n, unsigned long d)
{
    unsigned long r;
    return divide(n, d, &r);
}

unsigned long __mspabi_remul(unsigned long n, unsigned long d)
{
    unsigned long r;
    divide(n, d, &r);
    return r;
}

long __mspabi_divli(long n, long d)
{
    unsigned long r;
    unsigned long q = divide(n < 0 ? 0ul - (unsigned long)n : (unsigned long)n,
                             d < 0 ? 0ul - (unsigned long)d : (unsigned long)d, &r);
    return (n < 0) != (d < 0) ? (long)(0ul - q) : (long)q;
}

long __mspabi_remli(long n, long d)
{
    unsigned long r;
    divide(n < 0 ? 0ul - (unsigned long)n : (unsigned long)n, d < 0 ? 0ul - (unsigned long)d : (unsigned long)d,
           &r);
    return n < 0 ? (long)(0ul - r) : (long)r;
}
