/* What Trimwise rewrites, in one program: repeated sequences in several
 * functions, loops whose bodies become calls, functions nothing calls,
 * an interrupt handler entered through its vector, a function-pointer
 * table, a callback taken from it, pushes and pops of saved registers,
 * SP-relative locals in repeated code. Every result lands in RAM (bss),
 * where the tests compare it with the uncompressed program's. */
#include <stdint.h>

void raise_irq(void);

volatile uint16_t results[48];
volatile uint16_t irq_count;
volatile uint16_t irq_seen;
static const volatile uint16_t seed = 0x1234;

typedef uint16_t (*op_fn)(uint16_t, uint16_t);

/* Repeated sequences: the same mixing steps in several functions. */
#define MIX(x, y) \
    do { (x) ^= (y) << 3; (x) += (y) >> 2; (x) ^= 0x5A5A; (y) += (x) ^ 0x0F0F; (x) = ((x) << 1) | ((x) >> 15); } while (0)

__attribute__((noinline)) uint16_t mix_a(uint16_t x, uint16_t y) { MIX(x, y); MIX(x, y); return x ^ y; }
__attribute__((noinline)) uint16_t mix_b(uint16_t x, uint16_t y) { MIX(y, x); MIX(x, y); return x + y; }
__attribute__((noinline)) uint16_t mix_c(uint16_t x, uint16_t y) { MIX(x, y); MIX(y, x); return x - y; }

/* Never called: -elim removes them, and the code after them moves down. */
__attribute__((noinline)) uint16_t unused_one(uint16_t x) { MIX(x, x); return x + 7; }
__attribute__((noinline)) uint16_t unused_two(uint16_t x, uint16_t y) { MIX(x, y); MIX(y, x); return x | y; }

/* Saved registers (pushes and pops) and SP-relative locals. */
__attribute__((noinline)) uint16_t with_locals(uint16_t n) {
    volatile uint16_t buf[8];
    for (uint16_t i = 0; i < 8; ++i) buf[i] = (uint16_t)(n + (i << 2) + 3);
    uint16_t s = 0;
    for (uint16_t i = 0; i < 8; ++i) { s ^= buf[i]; s = (uint16_t)((s << 2) | (s >> 14)); }
    return s;
}

__attribute__((noinline)) uint16_t with_locals_too(uint16_t n) {
    volatile uint16_t buf[8];
    for (uint16_t i = 0; i < 8; ++i) buf[i] = (uint16_t)(n + (i << 2) + 5);
    uint16_t s = 0;
    for (uint16_t i = 0; i < 8; ++i) { s ^= buf[i]; s = (uint16_t)((s << 2) | (s >> 14)); }
    return s;
}

__attribute__((noinline)) uint16_t many_registers(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    uint16_t e = a ^ b, f = b + c, g = c ^ d, h = d + a;
    for (uint16_t i = 0; i < 5; ++i) {
        e += f ^ g; f ^= g + h; g += h ^ e; h ^= e + f;
        MIX(e, f);
    }
    return e ^ f ^ g ^ h;
}

/* SP-relative locals in repeated code: the three bodies are the same up to
 * the last step, so the same stretch repeats in each. */
#define STACK_MIX(n)                                                 \
    volatile uint16_t t[4];                                          \
    t[0] = x; t[1] = y; t[2] = x ^ y; t[3] = x + y;                  \
    t[0] += t[3]; t[1] ^= t[2]; t[2] += t[0]; t[3] ^= t[1];          \
    return (uint16_t)((t[0] ^ t[1] ^ t[2] ^ t[3]) + (n));
__attribute__((noinline)) uint16_t stack_mix_a(uint16_t x, uint16_t y) { STACK_MIX(1) }
__attribute__((noinline)) uint16_t stack_mix_b(uint16_t x, uint16_t y) { STACK_MIX(2) }
__attribute__((noinline)) uint16_t stack_mix_c(uint16_t x, uint16_t y) { STACK_MIX(3) }

uint16_t probe_entry(uint16_t x);
extern volatile uint16_t probe_result;

__attribute__((noinline)) uint16_t op_add(uint16_t a, uint16_t b) { return a + b; }
__attribute__((noinline)) uint16_t op_xor(uint16_t a, uint16_t b) { MIX(a, b); return a ^ b; }
__attribute__((noinline)) uint16_t op_sub(uint16_t a, uint16_t b) { MIX(b, a); return a - b; }

/* The function-pointer table, rewritten by Trimwise. */
__attribute__((section(".func_lit.ops"))) op_fn const ops[3] = {op_add, op_xor, op_sub};

/* A callback passed by address, taken from the table. */
__attribute__((noinline)) uint16_t fold(op_fn cb, uint16_t start, uint16_t n) {
    uint16_t acc = start;
    for (uint16_t i = 0; i < n; ++i) acc = cb(acc, (uint16_t)(i + seed));
    return acc;
}

__attribute__((interrupt(1))) void timer_isr(void) {
    irq_count = irq_count + 1;
    irq_seen ^= 0xA5A5;
}

__attribute__((noinline)) void checksum_block(volatile uint16_t* out, uint16_t x) {
    uint16_t a = x, b = (uint16_t)(x ^ 0x3C3C);
    MIX(a, b);
    out[0] = a;
    MIX(a, b);
    out[1] = b;
    MIX(b, a);
    out[2] = a ^ b;
}

int main(void) {
    uint16_t k = seed;
    results[0] = mix_a(k, 3);
    results[1] = mix_b(k, 5);
    results[2] = mix_c(k, 7);
    results[3] = with_locals(k);
    results[4] = with_locals_too((uint16_t)(k + 1));
    results[5] = many_registers(1, 2, 3, k);
    for (uint16_t i = 0; i < 3; ++i) results[6 + i] = fold(ops[i], (uint16_t)(i + 11), 6);
    raise_irq();
    raise_irq();
    results[9] = irq_count;
    results[10] = irq_seen;
    for (uint16_t i = 0; i < 6; ++i) checksum_block(&results[12 + 3 * i], (uint16_t)(k + i));
    results[30] = mix_a(results[12], results[29]);
    results[32] = stack_mix_a(k, 9);
    results[33] = stack_mix_b(results[32], 10);
    results[34] = stack_mix_c(results[33], k);
    results[35] = probe_entry(k);
    results[36] = probe_result;
    results[31] = 0xBEEF;
    return 0;
}
