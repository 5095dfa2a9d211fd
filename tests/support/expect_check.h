// Expecting an always-on consistency check of a module to stop the run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/run_exit.h"

namespace lodex::testing {

// Runs body and expects it to end the run with the consistency report that
// names the expression text and the module.
template <class Body>
void expect_check_failure(Body&& body, const std::string& expression, const std::string& module) {
    try {
        body();
        ADD_FAILURE() << "no check failed; expected \"" << expression << "\" in " << module;
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(e.message.find("  " + expression + " at " + module + "("), std::string::npos) << e.message;
    }
}

}  // namespace lodex::testing
