/*
 * Fills n bytes with value's low byte: 0x1FF stores 0xFF.
 */
#include <stddef.h>

void *memset(void *destination, int value, size_t n)
{
    unsigned char *d = destination;
    while (n-- != 0)
        *d++ = (unsigned char)value;
    return destination;
}
