// Independent pieces of work spread over a few threads. The results are
// the caller's to keep in order (one slot per item), so a run gives the
// same output whatever the number of threads; an exception is rethrown in
// the caller's thread, the one of the lowest item, as a loop would give it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lodex {

// The threads worth starting for count items of which each thread should
// get at least min_per_thread: 1 for a small job, never more than the
// machine's processors or max_threads.
inline size_t threads_for(size_t count, size_t min_per_thread, size_t max_threads = 8) {
    const size_t processors = std::max<size_t>(std::thread::hardware_concurrency(), 1);
    const size_t by_work = std::max<size_t>(count / std::max<size_t>(min_per_thread, 1), 1);
    return std::min({processors, max_threads, by_work});
}

// Calls work(i) once for every i in [0, count), on `threads` threads, the
// caller's among them. After an exception no new item starts; the caller
// gets the exception of the lowest item that threw.
template <class Work>
void parallel_for(size_t count, size_t threads, const Work& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    size_t failed_item = count;
    std::exception_ptr failure;
    auto run = [&] {
        for (size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                if (i < failed_item) {
                    failed_item = i;
                    failure = std::current_exception();
                }
                stop = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    // A thread the system refuses (a process or memory limit) leaves its
    // share to the threads that did start, the caller's at least.
    try {
        for (size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(run);
    } catch (const std::system_error&) {
    }
    run();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lodex
