/*
 * Picks the copy direction by address, so overlapping source bytes are read before being
 * overwritten.
 */
#include <stddef.h>

void *memmove(void *destination, const void *source, size_t n)
{
    unsigned char *d = destination;
    const unsigned char *s = source;
    if (d < s) {
        while (n-- != 0)
            *d++ = *s++;
    } else {
        while (n-- != 0)
            d[n] = s[n];
    }
    return destination;
}
