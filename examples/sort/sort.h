#ifndef SORT_H
#define SORT_H

#include <stdint.h>

/* Compares two elements: negative, zero or positive. */
typedef int16_t (*compare_fn)(const void *a, const void *b);

/* Sorts count elements of size bytes in place (a shell sort: no recursion,
 * little stack), ordered by compare, which the caller passes by address. */
void sort(void *base, uint16_t count, uint16_t size, compare_fn compare);

/* Signed Q8.8 fixed point. */
typedef int16_t q8_8;

q8_8 q_mul(q8_8 a, q8_8 b);
q8_8 q_div(q8_8 a, q8_8 b);
q8_8 q_sqrt(q8_8 a);

int16_t by_value_descending(const void *a, const void *b);

#endif
