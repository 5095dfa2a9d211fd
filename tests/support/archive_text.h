// Library archives built from object-module texts, the way mklib builds
// them from files.
#pragma once

#include <string>
#include <vector>

namespace lodex::testing {

// The archive of these modules in order; a module unfit for an archive
// fails the calling test.
std::string archive(const std::vector<std::string>& objects);

}  // namespace lodex::testing
