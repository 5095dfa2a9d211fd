/*
 * Writes the given object texts one after another into a single library archive string, each under
 * the module name m.o.
 */
#include "support/archive_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "link/library.h"

namespace lodex::testing {

std::string archive(const std::vector<std::string>& objects) {
    std::ostringstream out;
    for (const std::string& object : objects) {
        std::istringstream in(object);
        // An empty string means success. EXPECT_EQ records a failure without stopping, so the
        // remaining objects are still written.
        EXPECT_EQ(write_library_module(out, in, "m.o"), "") << object;
    }
    return out.str();
}

}  // namespace lodex::testing
