// printf-style formatting into std::string and onto std::ostream. The
// linker's messages and file formats are printf formats, so they are kept as
// such and checked by the compiler.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>

namespace lodex {

std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// Formats and writes to the stream; no flush.
void oprintf(std::ostream& os, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Upper-case hexadecimal appended to out without a format to parse: the
// two digits of value's low byte ("%02X" of value & 0xFF), and value with
// as many digits as it needs ("%X"). For texts written a byte at a time.
void append_hex2(std::string& out, uint32_t value);
void append_hex(std::string& out, uint32_t value);

}  // namespace lodex
