/*
 * Walks zero-terminated strings byte by byte, with no check of a buffer's size.
 */
#include <stddef.h>

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p != '\0')
        ++p;
    return (size_t)(p - s);
}

int strcmp(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    /* Unsigned bytes rank 0xE9 above 'a' even where char is signed. */
    return (unsigned char)*a < (unsigned char)*b ? -1 : (unsigned char)*a > (unsigned char)*b;
}

char *strcpy(char *destination, const char *source)
{
    char *d = destination;
    while ((*d++ = *source++) != '\0')
        ;
    return destination;
}
