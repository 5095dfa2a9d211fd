#include "soft_float.h"

/* To long long, toward zero; out of range it saturates (a NaN by its sign). */
long long __mspabi_fixflli(u32 a)
{
    u64 m = __lodex_fixf_magnitude(a);
    if (f_sign(a))
        return m >= D_SIGN ? (long long)D_SIGN : (long long)neg_64(m);
    return m > ~D_SIGN ? (long long)~D_SIGN : (long long)m;
}
