#include "support/fifo_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace lodex::testing {

namespace {

// A reader that never comes (the run failed before opening the pipe) must
// not hang the test: the writer gives up after this long.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(1);

}  // namespace

FifoWriter::FifoWriter(std::string path, std::string first, bool hold_open)
    : path_(std::move(path)), first_(std::move(first)), hold_open_(hold_open) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    thread_ = std::thread([this] { feed(); });
}

FifoWriter::~FifoWriter() {
    released_ = true;
    thread_.join();
}

void FifoWriter::feed() {
    // A reader that stops early must not end the test with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    auto give_up = std::chrono::steady_clock::now() + kPatience;
    int fd = -1;
    // Without a reader a non-blocking open fails with ENXIO; polling keeps
    // the thread able to stop.
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (errno != ENXIO || released_ || std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(kPoll);
    }
    ::fcntl(fd, F_SETFL, 0);
    const char* p = first_.data();
    size_t left = first_.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    written_ = true;
    while (hold_open_ && !released_ && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(kPoll);
    ::close(fd);
}

}  // namespace lodex::testing
