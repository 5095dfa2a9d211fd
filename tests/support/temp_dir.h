// Temporary directories and whole-file reads for tests.
#pragma once

#include <string>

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

}  // namespace lodex::testing
