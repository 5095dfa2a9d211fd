// Helpers for tests that run whole links in-process.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"
#include "support/temp_dir.h"

namespace lodex::testing {

struct LinkResult {
    int status = 0;
    std::string out;  // what the link wrote to standard output
    std::string err;  // what it wrote to the diagnostic stream
};

// Runs one whole link; args are the words after the program name.
LinkResult run_link_in_process(const std::vector<std::string>& args, const LinkEnvironment& env = {});

// Runs a shell command, gives its exit status and its standard output.
int run_command(const std::string& command, std::string* output = nullptr);

}  // namespace lodex::testing
