/* A checksum suite: five checksums over three messages, chosen through a
 * table of function pointers, with the results left in RAM for a test (or
 * a debugger) to read. The same source built for a host gives the same
 * results: every value has a fixed width. */
#include <stdint.h>
#include <string.h>

#include "checksum.h"

typedef uint32_t (*checksum_fn)(const uint8_t *data, uint16_t length);

struct message {
    const char *text;
    uint16_t length;
};

static const struct message messages[] = {
    {"123456789", 9},
    {"The quick brown fox jumps over the lazy dog", 43},
    {"lodex links MSP430 code; Trimwise makes it smaller.", 51},
};

#define MESSAGE_COUNT (sizeof messages / sizeof messages[0])

static uint32_t sum8(const uint8_t *data, uint16_t length)
{
    uint8_t sum = 0;
    while (length-- != 0)
        sum = (uint8_t)(sum + *data++);
    return sum;
}

static uint32_t xor8(const uint8_t *data, uint16_t length)
{
    uint8_t x = 0;
    while (length-- != 0)
        x ^= *data++;
    return x;
}

/* A table of code addresses only: it goes to the func_lit area, where
 * Trimwise follows every entry. */
static const checksum_fn algorithms[] = {sum8, xor8, crc16_ccitt, fletcher16, adler32};

#define ALGORITHM_COUNT (sizeof algorithms / sizeof algorithms[0])

volatile uint16_t results[2 * ALGORITHM_COUNT * MESSAGE_COUNT + 2];
const uint16_t result_count = sizeof results / sizeof results[0];

/* Counts the runs; lives in initialised data, so the start-up code must
 * copy its first value. */
uint16_t runs = 1000;

int main(void)
{
    uint16_t n = 0;
    uint8_t buffer[64];
    unsigned m, a;
    for (m = 0; m < MESSAGE_COUNT; ++m) {
        memcpy(buffer, messages[m].text, messages[m].length);
        for (a = 0; a < ALGORITHM_COUNT; ++a) {
            uint32_t value = algorithms[a](buffer, messages[m].length);
            results[n++] = (uint16_t)value;
            results[n++] = (uint16_t)(value >> 16);
            ++runs;
        }
    }
    results[n++] = runs;
    results[n++] = (uint16_t)strlen(messages[1].text);
    return 0;
}
