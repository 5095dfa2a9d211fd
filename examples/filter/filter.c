/* The filter and the time base: float arithmetic, conversions to and from
 * integers and 64-bit multiply, divide and shifts, all through the
 * runtime's helpers. */
#include "filter.h"

/* Coefficients of a Butterworth low-pass section from the ratio of its
 * cutoff to the sample rate, by the bilinear transform with a tangent
 * approximated by its series (good for small ratios). */
void biquad_init(struct biquad *f, float cutoff_ratio)
{
    const float pi = 3.14159265f;
    float w = pi * cutoff_ratio;
    float k = w + w * w * w / 3.0f + 2.0f * w * w * w * w * w / 15.0f;
    float q = 0.70710678f;
    float norm = 1.0f / (1.0f + k / q + k * k);
    f->b0 = k * k * norm;
    f->b1 = 2.0f * f->b0;
    f->b2 = f->b0;
    f->a1 = 2.0f * (k * k - 1.0f) * norm;
    f->a2 = (1.0f - k / q + k * k) * norm;
    f->x1 = f->x2 = f->y1 = f->y2 = 0.0f;
}

float biquad_step(struct biquad *f, float x)
{
    float y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 - f->a1 * f->y1 - f->a2 * f->y2;
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

void time_base_advance(struct time_base *t, uint32_t ticks)
{
    t->ticks += ticks;
}

uint64_t time_base_microseconds(const struct time_base *t)
{
    uint64_t seconds = t->ticks / t->ticks_per_second;
    uint64_t rest = t->ticks % t->ticks_per_second;
    return seconds * 1000000u + rest * 1000000u / t->ticks_per_second;
}

int64_t time_base_drift(const struct time_base *t, int64_t reference_us)
{
    return (int64_t)time_base_microseconds(t) - reference_us;
}
