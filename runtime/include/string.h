/* The string and memory functions of libc430. */
#ifndef LIBC430_STRING_H
#define LIBC430_STRING_H

#include <stddef.h>

/* The two regions must not overlap; memmove accepts overlapping ones. */
void *memcpy(void *destination, const void *source, size_t n);
void *memmove(void *destination, const void *source, size_t n);
void *memset(void *destination, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
/* The destination needs strlen(source) + 1 bytes, to hold the NUL too. */
char *strcpy(char *destination, const char *source);

#endif
