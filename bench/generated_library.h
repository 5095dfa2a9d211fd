// A generated library of 500 small modules of which a tenth is needed by
// the main module that comes with it: half named by main, half reached only
// through those. The library link benchmarks and the benchmark input tool
// share it.
#pragma once

#include <string>

namespace lodex::bench {

inline constexpr int kLibraryModules = 500;
inline constexpr int kNamedByProgram = 25;  // each needs one more module: 50 pulled

// Module i of the library: 16 bytes of code, its function f<i>, for the
// first kNamedByProgram a 20-bit call into the module it needs.
std::string library_module(int i);

// The module that names f0 .. f<kNamedByProgram - 1>.
std::string library_main_module();

// Library module i is one that the main module needs.
constexpr bool library_module_needed(int i) {
    return i < kNamedByProgram || (i >= kLibraryModules / 2 && i < kLibraryModules / 2 + kNamedByProgram);
}

// The whole library archive, modules labelled mod<i>.o.
std::string library_archive_text();

}  // namespace lodex::bench
