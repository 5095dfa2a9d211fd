// Golden files of whole outputs, kept in tests/link/data.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace lodex::testing {

inline std::string golden_path(const std::string& name) {
    return std::string(LODEX_SOURCE_DIR) + "/tests/link/data/" + name;
}

// Compares a text with its golden file; LODEX_UPDATE_GOLDEN=1 rewrites the
// file instead and skips the test (review the difference before committing
// it).
inline void expect_golden(const std::string& text, const std::string& name) {
    if (std::getenv("LODEX_UPDATE_GOLDEN")) {
        std::ofstream(golden_path(name), std::ios::binary) << text;
        GTEST_SKIP() << "rewrote " << golden_path(name);
    }
    ASSERT_TRUE(std::filesystem::exists(golden_path(name))) << golden_path(name);
    EXPECT_EQ(text, read_file(golden_path(name)));
}

}  // namespace lodex::testing
