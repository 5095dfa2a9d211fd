/*
 * Checks the linker's diagnostics: the exact text of warnings, counted errors, fatal and internal
 * errors, and the point at which a run ends. The tests send messages through the diag state of a
 * Link whose error stream is a string, then compare the collected text and the running count. The
 * end of a run arrives as a RunExit exception, so the tests catch it and read its status or
 * message.
 */
#include "link/diag.h"

#include <gtest/gtest.h>

#include <sstream>

#include "link/link.h"
#include "util/run_exit.h"
#include "util/vendor.h"

namespace lodex {
namespace {

class Diag : public ::testing::Test {
protected:
    // Declared ahead of lk_, which is built from them: members are constructed in order of
    // declaration and destroyed in reverse.
    std::ostringstream out_, err_;
    Link lk_{out_, err_};
};

TEST_F(Diag, ErrorLineCarriesTheSourceAndLineWhenThereIsOne) {
    diag_error(lk_.diag, "no header defined");
    // The line number is set before the source and still appears with it, as main.o(12).
    lk_.diag.line_number = 12;
    diag_set_source(lk_.diag, "main.o");
    diag_error(lk_.diag, "multiple define: '%s'", "f");
    diag_set_source(lk_.diag, std::nullopt);
    // A newline in the message is kept and the usual one added, hence the blank line expected
    // below.
    diag_error(lk_.diag, "ends in a newline\n");
    EXPECT_EQ(err_.str(),
              "!ERROR {linker} no header defined\n"
              "!E main.o(12): {linker} multiple define: 'f'\n"
              "!ERROR {linker} ends in a newline\n\n");
    EXPECT_EQ(lk_.diag.error_count, 3);
}

TEST_F(Diag, WarningsCountNothing) {
    diag_warning(lk_.diag, "look at %d", 7);
    EXPECT_EQ(err_.str(), "!W {linker} look at 7\n");
    EXPECT_EQ(lk_.diag.error_count, 0);
}

TEST_F(Diag, TheFourteenthErrorEndsTheRunWithMinusOne) {
    // Messages e0 to e12 are within the limit. The next one, e13, is still printed before the
    // exception leaves the call.
    for (int i = 0; i < MAX_ERRORS; ++i) diag_error(lk_.diag, "e%d", i);
    EXPECT_EQ(lk_.diag.error_count, 13);
    try {
        diag_error(lk_.diag, "e13");
        FAIL() << "the limit did not stop the run";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    std::string text = err_.str();
    EXPECT_NE(text.find("!ERROR {linker} e13\n{linker} Too many errors, exiting...\n"), std::string::npos);
}

TEST_F(Diag, FatalErrorsEndTheRunWithMinusOne) {
    try {
        diag_fatal(lk_.diag, "cannot %s '%s'", "open", "x.o");
        FAIL();
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(err_.str(), "!E {linker} cannot open 'x.o'\n");

    std::ostringstream out, err;
    Link lk(out, err);
    EXPECT_THROW(diag_internal_fatal(lk.diag, "R%#x max areas is %d", 5u, 2), RunExit);
    EXPECT_EQ(err.str(), std::string("![Internal Error] The linker has encountered an internal error.\n Please contact ") +
                             kSupportAddress +
                             ". We apologize for any inconvenience.\n {internal message} R0x5 max areas is 2\n");
}

TEST_F(Diag, InternalErrorsPrintTheBannerOnceAndTheFifthEndsTheRun) {
    // Four internal errors return normally and also raise error_count; the fifth prints its line,
    // then throws.
    for (int i = 1; i <= MAX_INTERNAL_ERRORS; ++i) diag_internal_error(lk_.diag, "bad %d", i);
    std::string banner = std::string("The linker has encountered an internal error.\n Please contact ") +
                         kSupportAddress + ". We apologize for any inconvenience.\n {internal message}\n";
    EXPECT_EQ(err_.str(), banner + "![Internal Error] bad 1\n![Internal Error] bad 2\n"
                                   "![Internal Error] bad 3\n![Internal Error] bad 4\n");
    EXPECT_EQ(lk_.diag.error_count, 4);
    try {
        diag_internal_error(lk_.diag, "bad 5");
        FAIL();
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_NE(err_.str().find("![Internal Error] bad 5\n"), std::string::npos);
}

TEST(ConsistencyFailure, NamesTheExpressionModuleAndLineAndEndsWithOne) {
    try {
        // No Link is needed here: the whole text travels in the exception's message.
        consistency_failure("ap != 0", "lkmain", 42);
        FAIL();
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.message, std::string("!X The compiler has failed an internal consistency check. This may be due\n"
                                         "  to incorrect input or an internal error. Please report the information\n"
                                         "  ap != 0 at lkmain(42) to \"") +
                                 kSupportAddress + "\"\n");
    }
}

}  // namespace
}  // namespace lodex
