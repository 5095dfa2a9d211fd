// Reading a whole file into memory with as few system calls as the file
// allows: one open, one fstat, the reads, one close.
#pragma once

#include <string>

namespace lodex {

struct FileRead {
    enum Failure { NONE, OPEN, READ };
    Failure failure = NONE;
    int error = 0;  // the errno of the failure

    bool ok() const { return failure == NONE; }
};

// Replaces bytes with the whole content of path. A regular file is read to
// the size fstat gives (further reads only if it turns out shorter); a pipe,
// a terminal or /dev/stdin is read until its end. A directory fails to open,
// with EISDIR.
FileRead read_whole_file(const std::string& path, std::string& bytes);

}  // namespace lodex
