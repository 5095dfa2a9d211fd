/* Small kernels of the kind firmware carries: checksums, an insertion sort,
 * fixed-point filters and a ring buffer, written the way such code often is,
 * with similar steps spelled out in several places. Results land in RAM
 * (bss), where the tests compare them with the uncompressed program's. */
#include <stdint.h>

/* Each round of main fills ten slots, 0 to 29 in all, and the ring results start at slot 30. */
volatile uint16_t out[64];
static uint16_t data[24];
static uint8_t ring[16];
/* ring_head is the next slot to write and ring_tail the next to read. Equal indexes mean empty, so
   one slot stays free and the ring holds at most 15 bytes. */
static uint8_t ring_head, ring_tail;

static const uint16_t table[16] = {0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7, 0x8108,
                                   0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF, 0x0210};

/* Works from the top bit down: a set top bit is shifted out and 0x1021 is XORed in. With crc 0 and
   b 1, the value climbs from 0x0100 to 0x8000 in seven shifts, and the eighth gives 0x1021. */
__attribute__((noinline)) uint16_t crc_step(uint16_t crc, uint8_t b) {
    /* The cast keeps the shift unsigned; where int has 16 bits, a byte of 128 or more would
       otherwise overflow it. */
    crc ^= (uint16_t)b << 8;
    for (uint8_t i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    return crc;
}

__attribute__((noinline)) uint16_t crc_block(const uint16_t* p, uint16_t n) {
    /* With a start of 0, leading zero words would leave no trace in the result. */
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < n; ++i) {
        /* The low byte goes in before the high one; swapping the calls changes the checksum. */
        crc = crc_step(crc, (uint8_t)p[i]);
        crc = crc_step(crc, (uint8_t)(p[i] >> 8));
    }
    return crc;
}

/* Both sums are brought back below 255 after each addition, and one subtraction is enough because
   254 + 255 - 255 is 254. The single word 0x0201 gives a = 3, b = 4 and the result 0x0403. */
__attribute__((noinline)) uint16_t fletcher(const uint16_t* p, uint16_t n) {
    uint16_t a = 0, b = 0;
    for (uint16_t i = 0; i < n; ++i) {
        a = (uint16_t)(a + (p[i] & 0xFF));
        if (a >= 255) a -= 255;
        b = (uint16_t)(b + a);
        if (b >= 255) b -= 255;
        a = (uint16_t)(a + (p[i] >> 8));
        if (a >= 255) a -= 255;
        b = (uint16_t)(b + a);
        if (b >= 255) b -= 255;
    }
    return (uint16_t)((b << 8) | a);
}

__attribute__((noinline)) uint16_t xor_fold(const uint16_t* p, uint16_t n) {
    uint16_t x = 0x5555;
    /* The mask reuses the 16 table entries from the start when n is larger, as with main's 24
       words. */
    for (uint16_t i = 0; i < n; ++i) { x ^= p[i]; x = (uint16_t)((x << 3) | (x >> 13)); x += table[i & 15]; }
    return x;
}

/* Each word is made from the one before, so a seed fixes the whole array. A seed of 0 would fill
   it with zeros. */
__attribute__((noinline)) void fill(uint16_t seed) {
    uint16_t v = seed;
    for (uint16_t i = 0; i < 24; ++i) {
        v ^= (uint16_t)(v << 7); v ^= (uint16_t)(v >> 9); v ^= (uint16_t)(v << 8);
        data[i] = v;
    }
}

__attribute__((noinline)) void sort_up(uint16_t* p, uint16_t n) {
    for (uint16_t i = 1; i < n; ++i) {
        /* v keeps the value, since the first shift overwrites p[i]. */
        uint16_t v = p[i], j = i;
        /* Testing j first keeps p[j - 1] inside the array, and the strict comparison leaves equal
           values in place. */
        while (j > 0 && p[j - 1] > v) { p[j] = p[j - 1]; --j; }
        p[j] = v;
    }
}

__attribute__((noinline)) void sort_down(uint16_t* p, uint16_t n) {
    for (uint16_t i = 1; i < n; ++i) {
        uint16_t v = p[i], j = i;
        /* On the ascending array main passes, each smaller value moves aside for the new one, up
           to 276 shifts for 24 words. */
        while (j > 0 && p[j - 1] < v) { p[j] = p[j - 1]; --j; }
        p[j] = v;
    }
}

/* Q8.8 fixed point without a multiplier: shifts and adds. */
__attribute__((noinline)) int16_t lowpass(const uint16_t* p, uint16_t n) {
    int16_t y = 0;
    /* The shift by 4 limits x to 4095, so the differences fit in int16_t. y moves a quarter of the
       gap: for a steady x of 4 it goes from 0 to 1 and stays there, as 3 >> 2 is 0. */
    for (uint16_t i = 0; i < n; ++i) { int16_t x = (int16_t)(p[i] >> 4); y = (int16_t)(y + ((x - y) >> 2)); }
    return y;
}

__attribute__((noinline)) int16_t highpass(const uint16_t* p, uint16_t n) {
    int16_t y = 0, last = 0;
    for (uint16_t i = 0; i < n; ++i) {
        int16_t x = (int16_t)(p[i] >> 4);
        /* Adds the change in input while y loses an eighth of itself. A steady x of 8 gives 8,
           then 7, where the decay stops because 7 >> 3 is 0. */
        y = (int16_t)(y - (y >> 3) + x - last);
        last = x;
    }
    return y;
}

__attribute__((noinline)) uint8_t ring_put(uint8_t b) {
    uint8_t next = (uint8_t)((ring_head + 1) & 15);
    /* When full, the byte is refused and nothing changes. */
    if (next == ring_tail) return 0;
    ring[ring_head] = b;
    ring_head = next;
    return 1;
}

__attribute__((noinline)) int16_t ring_get(void) {
    /* -1 lies outside the byte range, so a stored 0 is not taken for an empty ring. */
    if (ring_tail == ring_head) return -1;
    uint8_t b = ring[ring_tail];
    ring_tail = (uint8_t)((ring_tail + 1) & 15);
    return b;
}

/* Not called: left for -elim. */
__attribute__((noinline)) uint16_t unused_checksum(const uint16_t* p, uint16_t n) {
    /* b adds up the running values of a, so word order matters: {1, 2} gives 2 and {2, 1} gives 3. */
    uint16_t a = 1, b = 0;
    for (uint16_t i = 0; i < n; ++i) { a = (uint16_t)(a + p[i]); b = (uint16_t)(b + a); }
    return (uint16_t)(a ^ b);
}

__attribute__((noinline)) void unused_reverse(uint16_t* p, uint16_t n) {
    /* The middle word of an odd count stays where it is. */
    for (uint16_t i = 0, j = (uint16_t)(n - 1); i < j; ++i, --j) { uint16_t t = p[i]; p[i] = p[j]; p[j] = t; }
}

int main(void) {
    uint16_t k = 0;
    for (uint16_t round = 0; round < 3; ++round) {
        fill((uint16_t)(0xACE1 + round));
        /* The order-dependent results must be taken before sort_up rearranges data. */
        out[k++] = crc_block(data, 24);
        out[k++] = fletcher(data, 24);
        out[k++] = xor_fold(data, 24);
        out[k++] = (uint16_t)lowpass(data, 24);
        out[k++] = (uint16_t)highpass(data, 24);
        sort_up(data, 24);
        out[k++] = data[0];
        out[k++] = data[23];
        out[k++] = crc_block(data, 24);
        sort_down(data, 24);
        out[k++] = data[0];
        out[k++] = crc_block(data, 24);
    }
    /* The first 15 puts return 1 and the last five 0, because nothing is read in between. */
    for (uint8_t i = 0; i < 20; ++i) out[k++ & 63] ^= ring_put((uint8_t)(i * 3 + 1));
    int16_t v;
    uint16_t sum = 0;
    while ((v = ring_get()) >= 0) sum = (uint16_t)((sum << 1) ^ (uint16_t)v);
    out[40] = sum;
    out[41] = 0xC0DE;
    return 0;
}
