// Helpers for tests that run whole links in-process.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"

namespace lodex::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full path of name inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes content to name and gives its full path.
    std::string write(const std::string& name, const std::string& content) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
