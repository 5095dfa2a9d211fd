/* Sorting with callbacks: numbers ascending (a comparison of this module),
 * descending (one of sort.c), records by key then name, and a fixed-point
 * kernel over the sorted values. Each comparison goes to sort by address:
 * the importer makes those addresses func_lit words that Trimwise follows. */
#include <stdint.h>
#include <string.h>

#include "sort.h"

struct record {
    uint16_t key;
    char name[6];
};

static int16_t numbers[] = {310, -42, 7, 1999, 0, -3000, 512, 64, 7, -1, 250, 128, -77, 4096, 33, 90};
static int16_t copy[sizeof numbers / sizeof numbers[0]];
#define NUMBER_COUNT (uint16_t)(sizeof numbers / sizeof numbers[0])

static struct record records[] = {
    {3, "delta"}, {1, "alpha"}, {2, "gamma"}, {1, "omega"}, {3, "beta"}, {2, "kappa"}, {0, "zeta"},
};
#define RECORD_COUNT (uint16_t)(sizeof records / sizeof records[0])

volatile uint16_t results[NUMBER_COUNT * 2 + RECORD_COUNT + 8];
const uint16_t result_count = sizeof results / sizeof results[0];

static int16_t ascending(const void *a, const void *b)
{
    int16_t x = *(const int16_t *)a, y = *(const int16_t *)b;
    return (int16_t)((x > y) - (x < y));
}

static int16_t by_key_then_name(const void *a, const void *b)
{
    const struct record *x = a, *y = b;
    if (x->key != y->key)
        return x->key < y->key ? -1 : 1;
    return (int16_t)strcmp(x->name, y->name);
}

static uint16_t name_hash(const char *s)
{
    uint16_t h = 5381;
    while (*s != '\0')
        h = (uint16_t)(h * 33u + (uint8_t)*s++);
    return h;
}

int main(void)
{
    uint16_t n = 0, i;
    q8_8 sum = 0;

    memcpy(copy, numbers, sizeof numbers);
    sort(copy, NUMBER_COUNT, sizeof copy[0], ascending);
    for (i = 0; i < NUMBER_COUNT; ++i)
        results[n++] = (uint16_t)copy[i];

    sort(numbers, NUMBER_COUNT, sizeof numbers[0], by_value_descending);
    for (i = 0; i < NUMBER_COUNT; ++i)
        results[n++] = (uint16_t)numbers[i];

    sort(records, RECORD_COUNT, sizeof records[0], by_key_then_name);
    for (i = 0; i < RECORD_COUNT; ++i)
        results[n++] = (uint16_t)(records[i].key << 12 ^ name_hash(records[i].name));

    /* Fixed point over the small positive values: 7/256 .. 512/256. */
    for (i = 0; i < NUMBER_COUNT; ++i)
        if (copy[i] > 0 && copy[i] <= 512)
            sum = (q8_8)(sum + q_mul(copy[i], copy[i]));
    results[n++] = (uint16_t)sum;
    results[n++] = (uint16_t)q_sqrt(sum);
    results[n++] = (uint16_t)q_sqrt(2 * 256);
    results[n++] = (uint16_t)q_div(-3 * 256, 7 * 256);
    results[n++] = (uint16_t)q_mul(-300, 900);
    results[n++] = (uint16_t)(copy[0] / 7);
    results[n++] = (uint16_t)(copy[NUMBER_COUNT - 1] % 1000);
    results[n] = n;
    return 0;
}
