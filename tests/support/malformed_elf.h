// ELF objects that are malformed or that the importer refuses, each with
// the words its one-line message must hold: the importer's tests and the
// linker's (which reads ELF inputs through the same code) run them all.
#pragma once

#include <string>
#include <vector>

namespace lodex::testing {

struct MalformedElf {
    const char* what;
    std::string bytes;
    const char* message;
};

std::vector<MalformedElf> malformed_elf_cases();

// A valid object: one call #f in .text.
std::string minimal_object();

}  // namespace lodex::testing
