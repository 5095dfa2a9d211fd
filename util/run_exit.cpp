/*
 * Builds the text of a failed internal consistency check and throws it inside a RunExit, so the
 * stack unwinds to whoever catches it instead of the process ending here.
 */
#include "util/run_exit.h"

#include "util/format.h"
#include "util/vendor.h"

namespace lodex {

std::string consistency_failure_text(const char* expression, const char* module, int line) {
    return strprintf(
        "!X The compiler has failed an internal consistency check. This may be due\n"
        "  to incorrect input or an internal error. Please report the information\n"
        "  %s at %s(%d) to \"%s\"\n",
        expression, module, line, kSupportAddress);
}

void consistency_failure(const char* expression, const char* module, int line) {
    throw RunExit(1, consistency_failure_text(expression, module, line));
}

}  // namespace lodex
