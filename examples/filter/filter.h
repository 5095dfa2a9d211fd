#ifndef FILTER_H
#define FILTER_H

#include <stdint.h>

/* A second-order low-pass section run at a fixed sample rate. */
struct biquad {
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
};

void biquad_init(struct biquad *f, float cutoff_ratio);
float biquad_step(struct biquad *f, float x);

/* A 64-bit time base counting timer ticks of a clock that is not a whole
 * number of microseconds. */
struct time_base {
    uint64_t ticks;
    uint32_t ticks_per_second;
};

void time_base_advance(struct time_base *t, uint32_t ticks);
uint64_t time_base_microseconds(const struct time_base *t);
int64_t time_base_drift(const struct time_base *t, int64_t reference_us);

#endif
