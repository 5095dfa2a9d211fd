/*
 * Declares three checksums with one signature, so one function-pointer table holds them.
 */
#ifndef CHECKSUM_H
#define CHECKSUM_H

#include <stdint.h>

uint32_t crc16_ccitt(const uint8_t *data, uint16_t length);
uint32_t fletcher16(const uint8_t *data, uint16_t length);
uint32_t adler32(const uint8_t *data, uint16_t length);

#endif
