/* The sort routine and the fixed-point kernel. sort reaches its comparison
 * only through the pointer it is given. */
#include "sort.h"

static void swap_bytes(uint8_t *a, uint8_t *b, uint16_t size)
{
    while (size-- != 0) {
        uint8_t t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

void sort(void *base, uint16_t count, uint16_t size, compare_fn compare)
{
    uint8_t *bytes = base;
    uint16_t gap, i, j;
    for (gap = count / 2; gap > 0; gap /= 2) {
        for (i = gap; i < count; ++i) {
            for (j = i; j >= gap; j -= gap) {
                uint8_t *left = bytes + (uint16_t)(j - gap) * size;
                uint8_t *right = bytes + (uint16_t)j * size;
                if (compare(left, right) <= 0)
                    break;
                swap_bytes(left, right, size);
            }
        }
    }
}

q8_8 q_mul(q8_8 a, q8_8 b)
{
    return (q8_8)(((int32_t)a * b) >> 8);
}

q8_8 q_div(q8_8 a, q8_8 b)
{
    return (q8_8)(((int32_t)a * 256) / b);
}

/* Newton's iteration from a first guess of a / 2 (or 1.0). */
q8_8 q_sqrt(q8_8 a)
{
    q8_8 x = a > 512 ? (q8_8)(a / 2) : 256;
    int step;
    if (a <= 0)
        return 0;
    for (step = 0; step < 12; ++step)
        x = (q8_8)((x + q_div(a, x)) / 2);
    return x;
}

int16_t by_value_descending(const void *a, const void *b)
{
    int16_t x = *(const int16_t *)a, y = *(const int16_t *)b;
    return (int16_t)((x < y) - (x > y));
}
