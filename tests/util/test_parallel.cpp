#include "util/parallel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lodex {
namespace {

TEST(ParallelFor, EveryItemRunsOnceWhateverTheNumberOfThreads) {
    for (size_t threads : {size_t{1}, size_t{3}, size_t{8}, size_t{2000}}) {
        for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            parallel_for(count, threads, [&](size_t i) { runs[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i].load(), 1) << "item " << i << " of " << count << " on " << threads << " threads";
        }
    }
}

// Items that throw: the caller gets the exception of the lowest of them,
// as a loop in order would have met it first, however the threads ran.
TEST(ParallelFor, TheLowestItemThatThrowsIsTheOneRethrown) {
    for (size_t threads : {size_t{1}, size_t{4}, size_t{16}}) {
        for (int round = 0; round < 20; ++round) {
            try {
                parallel_for(500, threads, [](size_t i) {
                    if (i == 37 || i == 38 || i == 400) throw std::runtime_error("item " + std::to_string(i));
                });
                ADD_FAILURE() << "nothing rethrown on " << threads << " threads";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "item 37") << threads << " threads";
            }
        }
    }
}

// Where the system starts no more threads (here: no address space is left
// for a thread's stack), the caller's thread does every item; a thread
// that failed to start once ended the program with std::terminate.
TEST(ParallelFor, ThreadsTheSystemWillNotStartLeaveTheirItemsToTheCaller) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        std::vector<int> runs(100);
        parallel_for(runs.size(), 8, [&](size_t i) { ++runs[i]; });
        for (int r : runs)
            if (r != 1) _exit(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ParallelFor, ThreadsForAJobAreAtLeastOneAndAtMostTheLimit) {
    EXPECT_EQ(threads_for(0, 64), 1u);
    EXPECT_EQ(threads_for(63, 64), 1u);
    EXPECT_LE(threads_for(1 << 20, 64, 4), 4u);
    EXPECT_GE(threads_for(1 << 20, 64, 4), 1u);
    EXPECT_EQ(threads_for(1 << 20, 0, 1), 1u);
}

}  // namespace
}  // namespace lodex
