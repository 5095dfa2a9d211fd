/* Blink for the MSP430G2553, written against the chip vendor's header as
 * firmware for the part is: the watchdog is stopped, Timer_A interrupts
 * every TICK_CYCLES cycles of SMCLK and its handler counts ticks, and main
 * toggles the LED on P1.0 until TICKS_WANTED ticks have passed. The
 * registers are the header's names (P1OUT is the symbol __P1OUT, WDTCTL
 * __WDTCTL, ...); lodex -mmcu=msp430g2553 gives their addresses and the
 * memory map. The results are left in RAM for a simulator to check. */
#include <msp430g2553.h>

/* The header gives a vector as its offset from 0xFFE0 (TIMER0_A0_VECTOR is
 * 0x12, the word at 0xFFF2); clang's interrupt attribute wants the vector's
 * number, 1 for the word at 0xFFE0. */
#define VECTOR(offset) __attribute__((interrupt((offset) / 2 + 1)))

/* 5000 cycles a tick: eight ticks outlast the watchdog's 32768 cycles, so
 * a watchdog left running would reset the part before main is done. */
#define TICK_CYCLES 5000
#define TICKS_WANTED 8

volatile unsigned ticks;
volatile unsigned toggles;
volatile unsigned results[5];

VECTOR(TIMER0_A0_VECTOR) void timer_a0(void)
{
    ++ticks;
}

int main(void)
{
    WDTCTL = WDTPW | WDTHOLD;
    P1DIR |= BIT0;
    P1OUT &= ~BIT0;

    TACCR0 = TICK_CYCLES - 1;
    TACCTL0 = CCIE;
    TACTL = TASSEL_2 | MC_1 | TACLR; /* SMCLK, up to TACCR0 */
    __asm__ volatile("eint");
    while (ticks < TICKS_WANTED) {
        P1OUT ^= BIT0;
        ++toggles;
    }
    __asm__ volatile("dint");
    TACTL = 0;

    results[0] = ticks;
    results[1] = toggles;
    results[2] = P1OUT & BIT0;
    results[3] = toggles / ticks; /* toggles per tick, by the runtime's division */
    results[4] = 0xB11C;
    return 0;
}
