/* The checksums proper, in a module of their own: main reaches them only
 * through its table. */
#include "checksum.h"

uint32_t crc16_ccitt(const uint8_t *data, uint16_t length)
{
    uint16_t crc = 0xFFFF;
    while (length-- != 0) {
        uint8_t bit;
        crc ^= (uint16_t)(*data++ << 8);
        for (bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

uint32_t fletcher16(const uint8_t *data, uint16_t length)
{
    uint16_t a = 0, b = 0;
    while (length-- != 0) {
        a = (uint16_t)((a + *data++) % 255);
        b = (uint16_t)((b + a) % 255);
    }
    return (uint32_t)b << 8 | a;
}

uint32_t adler32(const uint8_t *data, uint16_t length)
{
    uint32_t a = 1, b = 0;
    while (length-- != 0) {
        a = (a + *data++) % 65521u;
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}
