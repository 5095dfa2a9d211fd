// Diagnostics: the line formats of errors, warnings, fatal and internal
// errors, the run-wide error counter and its limit, and the current source
// that locates an error in the input.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace lodex {

inline constexpr int MAX_ERRORS = 13;
inline constexpr int MAX_INTERNAL_ERRORS = 4;

struct Diagnostics {
    explicit Diagnostics(std::ostream& stream) : err(stream) {}

    std::ostream& err;  // the diagnostic stream (standard error in the program)
    int error_count = 0;
    int internal_error_count = 0;
    std::optional<std::string> current_source;
    int line_number = 0;  // complete lines read from the current input file
};

#define LODEX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

void diag_error(Diagnostics& d, const char* format, ...) LODEX_PRINTF(2, 3);
void diag_warning(Diagnostics& d, const char* format, ...) LODEX_PRINTF(2, 3);
[[noreturn]] void diag_fatal(Diagnostics& d, const char* format, ...) LODEX_PRINTF(2, 3);
[[noreturn]] void diag_internal_fatal(Diagnostics& d, const char* format, ...) LODEX_PRINTF(2, 3);
void diag_internal_error(Diagnostics& d, const char* format, ...) LODEX_PRINTF(2, 3);
void diag_count_error(Diagnostics& d);
void diag_set_source(Diagnostics& d, std::optional<std::string> source);

// Writes a plain line (progress, summary, a warning with its own words) to
// the diagnostic stream and flushes it.
void diag_plain(Diagnostics& d, const char* format, ...) LODEX_PRINTF(2, 3);

// The linker's internal consistency check; ends the run with status 1.
#define LK_CHECK(module, expr) LODEX_CHECK(module, expr)

}  // namespace lodex
