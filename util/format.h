// printf-style formatting into std::string and onto std::ostream. The
// linker's messages and file formats are printf formats, so they are kept as
// such and checked by the compiler.
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>

namespace lodex {

std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// Formats and writes to the stream; no flush.
void oprintf(std::ostream& os, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lodex
