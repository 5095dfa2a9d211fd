// A hand-made program with d records of every keyword, type letter and
// structure scope, in two object files and three source files, for the
// debug-file and COFF tests.
#pragma once

#include <string>

#include "support/link_fixture.h"

namespace lodex::testing {

// main.o (hexadecimal records) and io.o (decimal records).
extern const char* const kDebugMainObject;
extern const char* const kDebugIoObject;

// Links the two objects in dir with -R, -btext:0x4400.0xFFDF and the extra
// options into dir/out (or the base given), with SOURCE_DATE_EPOCH set to
// 1700000000.
LinkResult link_debug_program(const TempDir& dir, const std::vector<std::string>& options,
                              const std::string& base = {});

}  // namespace lodex::testing
