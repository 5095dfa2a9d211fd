/* A sensor loop: raw readings (a pseudo-random walk around a slow ramp)
 * scaled to volts in float, smoothed by a low-pass filter, compared with a
 * threshold, converted back to millivolts; a 64-bit time stamp of every
 * sample from a 32768 Hz tick; statistics in double. Every result is kept
 * as 16-bit words, floats and doubles by their bits, so that the host can
 * check them exactly. */
#include <stdint.h>
#include <string.h>

#include "filter.h"

#define SAMPLES 48

volatile uint16_t results[SAMPLES + 54];
const uint16_t result_count = sizeof results / sizeof results[0];

static uint16_t next;

static void put(uint16_t w) { results[next++] = w; }

static void put_bits(const void *p, unsigned bytes)
{
    uint16_t w[4];
    unsigned i;
    memcpy(w, p, bytes);
    for (i = 0; i < bytes / 2; ++i)
        put(w[i]);
}

static uint16_t seed = 12345;

static int16_t reading(uint16_t n)
{
    seed = (uint16_t)(seed * 25173u + 13849u);
    return (int16_t)(n * 40 - 900 + (int16_t)(seed >> 6) - 512);
}

int main(void)
{
    struct biquad lowpass;
    struct time_base clock = {0xFFFFFF00ull, 32768};
    float peak = -1.0e30f, volts;
    double sum = 0.0, squares = 0.0, mean;
    uint16_t above = 0, n;
    int64_t drift;
    uint64_t stamp = 0, span;
    int shift;

    biquad_init(&lowpass, 0.05f);
    put_bits(&lowpass.b0, 4);
    put_bits(&lowpass.a1, 4);
    for (n = 0; n < SAMPLES; ++n) {
        float smooth;
        volts = (float)reading(n) * (3.3f / 2048.0f);
        smooth = biquad_step(&lowpass, volts);
        if (smooth > peak)
            peak = smooth;
        if (smooth >= 0.5f)
            ++above;
        put((uint16_t)(int16_t)(long)(smooth * 1000.0f));
        sum += smooth;
        squares += (double)smooth * smooth;
        time_base_advance(&clock, 32768u / 3u + n);
        stamp = time_base_microseconds(&clock);
    }
    put_bits(&peak, 4);
    put(above);
    mean = sum / SAMPLES;
    put_bits(&mean, 8);
    squares = squares / SAMPLES - mean * mean;
    put_bits(&squares, 8);
    put((uint16_t)(long)(float)(squares * 1.0e6));
    put_bits(&stamp, 8);
    drift = time_base_drift(&clock, 131072000000ll / 32768 + 4000000);
    put_bits(&drift, 8);
    span = (uint64_t)(clock.ticks - 0xFFFFFF00ull) * 1000000000ull;
    put_bits(&span, 8);
    for (shift = 3; shift < 60; shift += 19) {
        int64_t s = (int64_t)stamp - 0x7000000000ll;
        put_bits(&(uint64_t){stamp << shift}, 8);
        put_bits(&(int64_t){s >> shift}, 8);
    }
    put((uint16_t)(int16_t)((int64_t)stamp / -7 % 1000));
    put((uint16_t)(float)(double)((uint64_t)stamp % 65521u));
    return 0;
}
