#include "soft_float.h"

u64 __lodex_divd(u64 a, u64 b)
{
    unsigned sign = d_sign(a ^ b);
    u64 ma, mb, q;
    unsigned q0 = 0, q1 = 0, q2 = 0, q3 = 0;
    int ea, eb, i;
    if (d_is_nan(a) || d_is_nan(b))
        return d_nan_of(a, b);
    if (d_exponent(a) == 0x7FF)
        return d_exponent(b) == 0x7FF ? D_DEFAULT_NAN : (u64)sign << 48 | D_EXPONENT;
    if (d_exponent(b) == 0x7FF)
        return (u64)sign << 48;
    if ((b & ~D_SIGN) == 0)
        return (a & ~D_SIGN) == 0 ? D_DEFAULT_NAN : (u64)sign << 48 | D_EXPONENT;
    if ((a & ~D_SIGN) == 0)
        return (u64)sign << 48;
    ma = __lodex_unpackd(a, &ea);
    mb = __lodex_unpackd(b, &eb);
    /* 56 quotient bits of ma / mb, the first one worth 2^0 (and 0 when ma
     * < mb): the 53 kept and at least two below them, then the remainder
     * as the sticky bit. */
    for (i = 0; i < 56; ++i) {
        /* q and ma held a word at a time, which the compiler keeps in
         * registers */
        __asm__("rla %0\n\trlc %1\n\trlc %2\n\trlc %3" : "+r"(q0), "+r"(q1), "+r"(q2), "+r"(q3) :: "cc");
        q0 |= subtract_if_fits_64(&ma, mb);
        ma = shl1_64(ma);
    }
    q = (u64)q3 << 48 | (u64)q2 << 32 | (u64)q1 << 16 | q0;
    return __lodex_packd(sign, ea - eb + 1031, q | (ma != 0));
}

REGISTER_OPERANDS_ENTRY(__mspabi_divd, __lodex_divd)
