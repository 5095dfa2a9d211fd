#include "link/diag.h"

#include <cstdarg>

#include "link/link.h"
#include "util/format.h"
#include "util/run_exit.h"
#include "util/vendor.h"

namespace lodex {

namespace {

void write_line(Link& lk, const std::string& text) {
    lk.diag.err << text;
    lk.diag.err.flush();
}

}  // namespace

void diag_count_error(Link& lk) {
    int previous = lk.diag.error_count++;
    if (previous >= MAX_ERRORS) {
        write_line(lk, "{linker} Too many errors, exiting...\n");
        throw RunExit(-1);
    }
}

void diag_error(Link& lk, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vstrprintf(format, args);
    va_end(args);
    std::string prefix = lk.diag.current_source
                             ? strprintf("!E %s(%d): ", lk.diag.current_source->c_str(), lk.diag.line_number)
                             : std::string("!ERROR ");
    write_line(lk, prefix + "{linker} " + message + "\n");
    diag_count_error(lk);
}

void diag_warning(Link& lk, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vstrprintf(format, args);
    va_end(args);
    write_line(lk, "!W {linker} " + message + "\n");
}

void diag_fatal(Link& lk, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vstrprintf(format, args);
    va_end(args);
    write_line(lk, "!E {linker} " + message + "\n");
    throw RunExit(-1);
}

void diag_internal_fatal(Link& lk, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vstrprintf(format, args);
    va_end(args);
    write_line(lk, strprintf("![Internal Error] The linker has encountered an internal error.\n"
                             " Please contact %s. We apologize for any inconvenience.\n"
                             " {internal message} ",
                             kSupportAddress) +
                       message + "\n");
    throw RunExit(-1);
}

void diag_internal_error(Link& lk, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vstrprintf(format, args);
    va_end(args);
    if (++lk.diag.internal_error_count == 1)
        write_line(lk, strprintf("The linker has encountered an internal error.\n"
                                 " Please contact %s. We apologize for any inconvenience.\n"
                                 " {internal message}\n",
                                 kSupportAddress));
    write_line(lk, "![Internal Error] " + message + "\n");
    if (lk.diag.internal_error_count > MAX_INTERNAL_ERRORS) throw RunExit(-1);
    diag_count_error(lk);
}

void diag_set_source(Link& lk, std::optional<std::string> source) { lk.diag.current_source = std::move(source); }

void diag_plain(Link& lk, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vstrprintf(format, args);
    va_end(args);
    write_line(lk, message);
}

}  // namespace lodex
