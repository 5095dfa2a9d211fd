// A named pipe that a test feeds from a thread of its own, for inputs that
// can be read only once or that arrive slowly.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace lodex::testing {

class FifoWriter {
public:
    // Makes the pipe at path. Once a reader opens it, the thread writes
    // first; with hold_open it then keeps the pipe open, so that the reader
    // waits for more, until release() or the object goes.
    FifoWriter(std::string path, std::string first, bool hold_open = false);
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    const std::string& path() const { return path_; }
    // True once the first bytes are in the pipe.
    bool written() const { return written_; }
    void release() { released_ = true; }

private:
    void feed();

    std::string path_;
    std::string first_;
    bool hold_open_;
    std::atomic<bool> written_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace lodex::testing
