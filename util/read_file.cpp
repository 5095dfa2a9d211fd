#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lodex {

namespace {

// Closes the descriptor however the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads into bytes from offset filled on until the end of the file or, when
// stop_at_capacity, until bytes is full; gives 0 or the errno.
int read_into(int fd, std::string& bytes, size_t filled, bool stop_at_capacity) {
    constexpr size_t kChunk = 65536;
    for (;;) {
        if (filled == bytes.size()) {
            if (stop_at_capacity) break;
            bytes.resize(filled + kChunk);
        }
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            bytes.resize(filled);
            return error;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return 0;
}

}  // namespace

FileRead read_whole_file(const std::string& path, std::string& bytes) {
    bytes.clear();
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {FileRead::OPEN, errno};
    Descriptor file(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return {FileRead::OPEN, errno};
    if (S_ISDIR(st.st_mode)) return {FileRead::OPEN, EISDIR};
    int error;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // The size is known: one read, and no read that only finds the end.
        bytes.resize(static_cast<size_t>(st.st_size));
        error = read_into(fd, bytes, 0, true);
    } else {
        // A pipe, a terminal, or a file whose size says nothing (/proc): read
        // in chunks, and the last chunk's spare room given back.
        error = read_into(fd, bytes, 0, false);
        bytes.shrink_to_fit();
    }
    if (error) return {FileRead::READ, error};
    return {};
}

}  // namespace lodex
