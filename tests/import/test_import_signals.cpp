// A signal that ends lodex-import while it writes: every temporary file
// goes, no output takes its name, and the program ends with the signal.
// The run is held up by a pipe standing where one output's temporary file
// goes, which its open waits on while the other outputs are written.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "support/malformed_elf.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lodex {
namespace {

using testing::minimal_object;
using testing::TempDir;

size_t files_in(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

class ImportSignals : public ::testing::TestWithParam<int> {};

TEST_P(ImportSignals, EveryTemporaryGoesAndNoOutputTakesItsName) {
    TempDir in, into;
    std::vector<std::string> words = {LODEX_IMPORT_EXE, "--threads=4"};
    constexpr int kInputs = 16;
    for (int i = 0; i < kInputs; ++i) words.push_back(in.write("m" + std::to_string(i) + ".elf", minimal_object()));
    words.insert(words.end(), {"-o", into.path()});
    ASSERT_EQ(::mkfifo(into.file("m9.o.tmp").c_str(), 0600), 0);
    into.write("m3.o", "an older import\n");

    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, LODEX_IMPORT_EXE, nullptr, nullptr, argv.data(), environ), 0);
    // Every output but the held one is written under its temporary name
    // (kInputs temporaries with the pipe, and the older m3.o).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (files_in(into.path()) < kInputs + 1 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(files_in(into.path()), size_t(kInputs + 1));
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(into.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"m3.o"});
    EXPECT_EQ(testing::read_file(into.file("m3.o")), "an older import\n");
}

INSTANTIATE_TEST_SUITE_P(EachSignal, ImportSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace lodex
