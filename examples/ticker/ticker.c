/* A timer interrupt and a text formatter. Timer_A counts up to TACCR0 and
 * interrupts; the handler counts ticks. main waits for ten of them and then
 * formats a report into a buffer through a callback passed by address. The
 * results are the tick count, the report's length and checksum, and some
 * of its characters. On a host the wait calls the handler itself. */
#include <stdint.h>
#include <string.h>

#include "format.h"

#ifdef __MSP430__
#define INTERRUPT(vector) __attribute__((interrupt(vector)))
#define TACTL (*(volatile uint16_t *)0x0160)
#define TACCTL0 (*(volatile uint16_t *)0x0162)
#define TACCR0 (*(volatile uint16_t *)0x0172)
#else
#define INTERRUPT(vector)
#endif

#define TIMER_A0_VECTOR 10 /* at 0xFFF2 */
#define TICKS_WANTED 10

volatile uint16_t ticks;

INTERRUPT(TIMER_A0_VECTOR) void timer_a0(void)
{
    ++ticks;
}

struct text_buffer {
    char text[96];
    uint16_t length;
};

static void append(char c, void *context)
{
    struct text_buffer *b = context;
    if (b->length + 1 < sizeof b->text)
        b->text[b->length++] = c;
    b->text[b->length] = '\0';
}

static uint16_t checksum(const char *s)
{
    uint16_t sum = 0;
    while (*s != '\0')
        sum = (uint16_t)((sum << 1 | sum >> 15) ^ (uint8_t)*s++);
    return sum;
}

volatile uint16_t results[12];
const uint16_t result_count = sizeof results / sizeof results[0];

static struct text_buffer report;

int main(void)
{
    uint16_t length;
#ifdef __MSP430__
    TACCR0 = 200;
    TACCTL0 = 0x0010;                 /* CCIE */
    TACTL = 0x0200 | 0x0010 | 0x0004; /* SMCLK, up mode, clear */
    __asm__ volatile("eint");
#endif
    while (ticks < TICKS_WANTED) {
#ifndef __MSP430__
        timer_a0();
#endif
    }
#ifdef __MSP430__
    __asm__ volatile("dint");
    TACTL = 0;
#endif
    length = format(append, &report, "ticks=%u hex=%04x neg=%d str=%s chr=%c %%", ticks, 0xBEEFu, -1234, "lodex",
                    'Z');
    length += format(append, &report, " [%5d|%-3u|%x]", 42, 7u, 0u);
    results[0] = ticks;
    results[1] = length;
    results[2] = report.length;
    results[3] = checksum(report.text);
    results[4] = (uint16_t)strlen(report.text);
    results[5] = (uint16_t)report.text[0];
    results[6] = (uint16_t)report.text[6];
    results[7] = (uint16_t)(report.text[length - 1] << 8 | report.text[length - 2]);
    results[8] = (uint16_t)memcmp(report.text, "ticks=10", 8);
    results[9] = format(append, &report, "%s", "") + 1;
    results[10] = (uint16_t)(ticks * 3 + length);
    results[11] = 0x5A5A;
    return 0;
}
