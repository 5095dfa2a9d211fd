/*
 * Copies n bytes upward, so the two ranges must not overlap.
 */
#include <stddef.h>

void *memcpy(void *destination, const void *source, size_t n)
{
    unsigned char *d = destination;
    const unsigned char *s = source;
    while (n-- != 0)
        *d++ = *s++;
    return destination;
}
