// The typed end of a run. Whatever must stop the whole link (a fatal error,
// the error limit, a failed consistency check, a usage error) throws a
// RunExit; the top level catches it, writes its text if it carries one, and
// returns the status. Exhausted memory arrives there as std::bad_alloc.
// Nothing below the top level calls exit().
#pragma once

#include <stdexcept>
#include <string>

namespace lodex {

struct RunExit : std::runtime_error {
    RunExit(int exit_status, std::string text = {})
        : std::runtime_error(text), status(exit_status), message(std::move(text)) {}
    int status;
    // Written to the diagnostic stream by the top level; empty when the
    // thrower has already reported.
    std::string message;
};

// Text of an internal consistency check, the same for the linker and the
// support library: the failed expression, the source module and its line.
std::string consistency_failure_text(const char* expression, const char* module, int line);

// Throws RunExit with status 1 carrying consistency_failure_text.
[[noreturn]] void consistency_failure(const char* expression, const char* module, int line);

}  // namespace lodex

// An always-on check (release builds keep it): a failure ends the run with
// the consistency text naming the expression, the module and the line.
#define LODEX_CHECK(module, expr)                                   \
    do {                                                            \
        if (!(expr)) ::lodex::consistency_failure(#expr, module, __LINE__); \
    } while (0)

// The same check with the reported expression text given explicitly, for
// checks whose report must name a particular text.
#define LODEX_CHECK_TEXT(module, text, expr)                          \
    do {                                                              \
        if (!(expr)) ::lodex::consistency_failure(text, module, __LINE__); \
    } while (0)
