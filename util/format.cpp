#include "util/format.h"

#include <cstdio>

namespace lodex {

std::string vstrprintf(const char* format, std::va_list args) {
    std::va_list copy;
    // The first pass consumes a copy, since args must still be unread for the second pass.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // One byte goes to the terminating zero, so 255 characters fit and 256 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string strprintf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string s = vstrprintf(format, args);
    va_end(args);
    return s;
}

// Short texts (nearly every listing line) go out from the stack, without
// a string of their own.
void oprintf(std::ostream& os, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small)
        os.write(small, n);
    else if (n >= 0)
        os << vstrprintf(format, args);
    va_end(args);
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void append_hex2(std::string& out, uint32_t value) {
    const char digits[2] = {kHexDigits[(value >> 4) & 0xF], kHexDigits[value & 0xF]};
    out.append(digits, 2);
}

void append_hex(std::string& out, uint32_t value) {
    char digits[8];
    size_t n = sizeof digits;
    do {
        digits[--n] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out.append(digits + n, sizeof digits - n);
}

}  // namespace lodex
