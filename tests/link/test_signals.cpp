// SIGINT, SIGTERM and SIGHUP during a link: the program removes every
// temporary and partial file, then ends with the signal itself (a shell
// shows 128 + n). These run the real program, held up by a slow input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "support/archive_text.h"
#include "support/fifo_writer.h"
#include "support/link_fixture.h"

extern char** environ;

namespace lodex {
namespace {

using testing::archive;
using testing::FifoWriter;
using testing::TempDir;

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The program with args, TMPDIR set to tmpdir; gives its process id.
pid_t start_lodex(const std::vector<std::string>& args, const std::string& tmpdir) {
    std::vector<std::string> words{LODEX_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words{"TMPDIR=" + tmpdir};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env_words.push_back(*e);
    std::vector<char*> envp;
    for (std::string& w : env_words) envp.push_back(w.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, LODEX_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits (boundedly) until ready() holds or the process has ended.
template <typename F>
bool wait_until(F&& ready) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int end_signal(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

const char* const kLibraryModule =
    "XL\nH 1 areas 1 global symbols\nM helper\nA text size 2 flags 0\nS helper Def0000\nT 00 00 30 41\n"
    "R 00 00 00 00\n";

class Signals : public ::testing::TestWithParam<int> {
protected:
    Signals() {
        std::filesystem::create_directory(tmp());
        dir_.write("lib.a", archive({kLibraryModule}));
        for (const char* old : {"out.hex", "out.mp"}) dir_.write(old, "old");
    }
    std::string tmp() const { return dir_.file("tmp"); }
    TempDir dir_;
};

// Held up while the objects are scanned: the "@-" response file is already
// read and must go.
TEST_P(Signals, WhileAnInputPipeIsSlowTheResponseFileGoesAndTheSignalEndsTheProgram) {
    FifoWriter slow(dir_.file("slow.o"), "XL\nH 1 areas 1 global symbols\nM slow\n", true);
    dir_.write("args.rsp", "-R -o " + dir_.file("out") + " " + slow.path() + " " + dir_.file("lib.a"));
    pid_t pid = start_lodex({"@-" + dir_.file("args.rsp")}, tmp());
    ASSERT_TRUE(wait_until([&] { return slow.written(); }));
    // The program has opened the pipe, so its options are read; it now
    // waits for the rest of the object.
    kill(pid, GetParam());
    EXPECT_EQ(end_signal(pid), GetParam());
    slow.release();
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"lib.a", "slow.o", "tmp"}));
    EXPECT_TRUE(files_in(tmp()).empty());
}

// Held up in the passes over a large object: the outputs are half written
// under their temporary names and the library's extract file exists.
TEST_P(Signals, DuringThePassesEveryTemporaryAndPartialFileGoes) {
    std::string text = "XL\nH 1 areas 300001 global symbols\nM big\nA text size 4 flags 0\nS helper Ref0000\n";
    for (int i = 0; i < 300000; ++i) text += "S s" + std::to_string(i) + " Def0000\n";
    text += "T 00 00 B0 12 00 00\nR 00 00 00 00 02 02 00 00\n";
    dir_.write("big.o", text);
    dir_.write("args.rsp", "-R -btext:0x4000.0xFFDF -fihx_coff -o " + dir_.file("out"));
    pid_t pid = start_lodex({"@-" + dir_.file("args.rsp"), dir_.file("big.o"), dir_.file("lib.a")}, tmp());
    auto writing = [&] {
        std::vector<std::string> names = files_in(dir_.path());
        return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
    };
    ASSERT_TRUE(wait_until(writing));
    EXPECT_FALSE(files_in(tmp()).empty()) << "the extract file of the pulled module";
    kill(pid, GetParam());
    EXPECT_EQ(end_signal(pid), GetParam()) << "the link ended before the signal";
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"big.o", "lib.a", "tmp"}));
    EXPECT_TRUE(files_in(tmp()).empty());
}

std::string signal_name(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return std::to_string(info.param);
    }
}

INSTANTIATE_TEST_SUITE_P(EachSignal, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP), signal_name);

}  // namespace
}  // namespace lodex
