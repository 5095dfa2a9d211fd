// The tools outside this repository that tests check lodex against
// (mspdebug, srecord, clang, ld.lld, the llvm tools, a host C compiler).
// Where one is missing a test skips, so that a developer's machine without
// it still runs the rest. In CI (.ci/run exports LODEX_REQUIRE_TOOLS=1) a
// missing tool fails the test that wanted it, named, instead of hiding the
// check behind a skip.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace lodex::testing {

// Whether LODEX_REQUIRE_TOOLS asks that a missing tool fail the test.
bool tools_required();

// Whether the tool is on PATH. When it is not and tools are required, the
// current test fails with a message naming it; either way the caller may
// go on as without it.
bool have_tool(const std::string& name);

// The tools of the list that are not on PATH, separated by spaces; each
// fails the current test when tools are required.
std::string missing_tools(std::initializer_list<const char*> tools);

// Whether the msp430mcu package's device files (the memory maps and
// register files under /usr/msp430/lib/ldscripts, the C headers under
// /usr/msp430/include) are installed; like have_tool, their absence fails
// the current test when tools are required.
bool have_device_files();

// A suite of tests that read the package's device files: each skips (fails,
// in CI) where they are not installed.
class DeviceFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_device_files()) GTEST_SKIP() << "not installed: msp430mcu";
    }
};

}  // namespace lodex::testing

// Skips the test (fails it, in CI) unless every tool named is installed.
#define LODEX_REQUIRE_TOOLS(...)                                                                 \
    do {                                                                                         \
        const std::string lodex_missing_tools_ = ::lodex::testing::missing_tools({__VA_ARGS__}); \
        if (!lodex_missing_tools_.empty()) GTEST_SKIP() << "not installed: " << lodex_missing_tools_; \
    } while (0)
