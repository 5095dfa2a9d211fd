/* Function pointers in writable data: a dispatch table in RAM that the
 * program changes at run time. Trimwise cannot follow these addresses, so
 * lodex must not compress a program with this module. */
#include <stdint.h>

typedef uint16_t (*handler_fn)(uint16_t);

static uint16_t twice(uint16_t x) { return (uint16_t)(x * 2); }
static uint16_t square(uint16_t x) { return (uint16_t)(x * x); }
static uint16_t negate(uint16_t x) { return (uint16_t)(0u - x); }
uint16_t add_seven(uint16_t x) { return (uint16_t)(x + 7); }

struct slot {
    uint16_t id;
    handler_fn handler;
};

/* Initialised data: the handlers' addresses are copied to RAM at start-up. */
struct slot slots[] = {{1, twice}, {2, square}, {3, add_seven}};
handler_fn late;

volatile uint16_t results[8];
const uint16_t result_count = sizeof results / sizeof results[0];

int main(void)
{
    uint16_t n = 0, i;
    late = negate;
    for (i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        results[n++] = slots[i].handler((uint16_t)(10 + i));
    slots[0].handler = late;
    results[n++] = slots[0].handler(5);
    results[n++] = late(1);
    results[n++] = slots[2].handler(0xFFF9);
    results[n++] = slots[1].id;
    results[n] = n;
    return 0;
}
