/*
 * Formats each diagnostic printf-style, adds the prefix of its kind, and writes and flushes it
 * before any counter can end the run, so the message that causes an exit is still seen. Ordinary
 * and internal errors share error_count, while warnings and plain lines count nothing. Runs end by
 * throwing RunExit(-1), which unwinds through the callers.
 */
#include "link/diag.h"

#include <cstdarg>

#include "util/format.h"
#include "util/run_exit.h"
#include "util/vendor.h"

namespace lodex {

namespace {

void write_line(Diagnostics& d, const std::string& text) {
    d.err << text;
    d.err.flush();
}

}  // namespace

// Declares message, formatted from the arguments of the enclosing
// printf-style function: va_start must run in that function itself.
#define LODEX_FORMAT_MESSAGE(message, format)  \
    std::string message;                       \
    do {                                       \
        std::va_list args_;                    \
        va_start(args_, format);               \
        message = vstrprintf(format, args_);   \
        va_end(args_);                         \
    } while (0)

// Tests the count before the increment, so MAX_ERRORS (13) errors are tolerated. The 14th finds
// previous == 13 and ends the run, and a caller must therefore be ready for this not to return.
void diag_count_error(Diagnostics& d) {
    int previous = d.error_count++;
    if (previous >= MAX_ERRORS) {
        write_line(d, "{linker} Too many errors, exiting...\n");
        throw RunExit(-1);
    }
}

void diag_error(Diagnostics& d, const char* format, ...) {
    LODEX_FORMAT_MESSAGE(message, format);
    // With a current source the prefix reads like "!E main.o(12): "; after diag_set_source with
    // nullopt it is "!ERROR " and line_number is ignored.
    std::string prefix = d.current_source ? strprintf("!E %s(%d): ", d.current_source->c_str(), d.line_number)
                                          : std::string("!ERROR ");
    write_line(d, prefix + "{linker} " + message + "\n");
    diag_count_error(d);
}

void diag_warning(Diagnostics& d, const char* format, ...) {
    LODEX_FORMAT_MESSAGE(message, format);
    write_line(d, "!W {linker} " + message + "\n");
}

void diag_fatal(Diagnostics& d, const char* format, ...) {
    LODEX_FORMAT_MESSAGE(message, format);
    write_line(d, "!E {linker} " + message + "\n");
    throw RunExit(-1);
}

void diag_internal_fatal(Diagnostics& d, const char* format, ...) {
    LODEX_FORMAT_MESSAGE(message, format);
    write_line(d, strprintf("![Internal Error] The linker has encountered an internal error.\n"
                            " Please contact %s. We apologize for any inconvenience.\n"
                            " {internal message} ",
                            kSupportAddress) +
                      message + "\n");
    throw RunExit(-1);
}

void diag_internal_error(Diagnostics& d, const char* format, ...) {
    LODEX_FORMAT_MESSAGE(message, format);
    // The notice with the contact appears once, ahead of the first internal error.
    if (++d.internal_error_count == 1)
        write_line(d, strprintf("The linker has encountered an internal error.\n"
                                " Please contact %s. We apologize for any inconvenience.\n"
                                " {internal message}\n",
                                kSupportAddress));
    write_line(d, "![Internal Error] " + message + "\n");
    // The fifth internal error ends the run here, before it reaches error_count; the first four
    // also use up the ordinary error limit.
    if (d.internal_error_count > MAX_INTERNAL_ERRORS) throw RunExit(-1);
    diag_count_error(d);
}

void diag_set_source(Diagnostics& d, std::optional<std::string> source) { d.current_source = std::move(source); }

// Adds neither prefix nor newline, so the format must bring its own line end.
void diag_plain(Diagnostics& d, const char* format, ...) {
    LODEX_FORMAT_MESSAGE(message, format);
    write_line(d, message);
}

#undef LODEX_FORMAT_MESSAGE

}  // namespace lodex
