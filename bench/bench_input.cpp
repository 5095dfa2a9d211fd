// Writes the benchmark script's input, the generated 2048-module program
// (one module to a file) with the 500-module library and the main module
// that pulls from it, and gives the plain-read figure it is compared with.
//
//   lodex_bench_input write DIR       files and DIR/link.args, one link word a line
//   lodex_bench_input read-twice DIR  reads every input of DIR/link.args twice
//   lodex_bench_input peak FILE COMMAND [ARG...]
//                                     runs the command, writes its peak resident KiB to FILE
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/generated_library.h"
#include "bench/generated_program.h"

namespace {

namespace fs = std::filesystem;

int write_input(const fs::path& dir) {
    const auto& program = lodex::bench::generated_program(1);
    fs::create_directories(dir / "objects");
    std::vector<std::string> args;
    for (size_t k = 1; k < program.link_args.size(); ++k) {
        const std::string& word = program.link_args[k];
        if (word == program.dir + "/out") {
            args.push_back((dir / "out").string());
        } else if (word.starts_with(program.dir)) {
            fs::path to = dir / "objects" / fs::path(word).filename();
            fs::copy_file(word, to, fs::copy_options::overwrite_existing);
            args.push_back(to.string());
        } else {
            args.push_back(word);
        }
    }
    std::ofstream(dir / "main.o", std::ios::binary) << lodex::bench::library_main_module();
    std::ofstream(dir / "libbench.a", std::ios::binary) << lodex::bench::library_archive_text();
    args.push_back((dir / "main.o").string());
    args.push_back((dir / "libbench.a").string());
    std::ofstream list(dir / "link.args");
    for (const std::string& a : args) list << a << '\n';
    return 0;
}

// The inputs of the link: every word of link.args that is a file.
std::vector<std::string> inputs(const fs::path& dir) {
    std::vector<std::string> files;
    std::ifstream list(dir / "link.args");
    for (std::string word; std::getline(list, word);)
        if (!word.starts_with("-") && fs::is_regular_file(word)) files.push_back(word);
    return files;
}

int read_twice(const fs::path& dir) {
    static char block[16384];
    const std::vector<std::string> files = inputs(dir);
    size_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& path : files) {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) {
                std::perror(path.c_str());
                return 1;
            }
            size_t n;
            while ((n = std::fread(block, 1, sizeof block, f)) != 0) total += n;
            std::fclose(f);
        }
    }
    std::cout << total << '\n';
    return 0;
}

// A process's peak resident size includes that of the process it was
// forked from, kept across exec: measured from Python it would be at least
// the interpreter's. Spawned from here it is at least this small program's
// (a few MiB, below any link's).
int peak(const char* file, char** command) {
    pid_t pid;
    if (int error = posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ); error != 0) {
        std::cerr << command[0] << ": " << std::strerror(error) << '\n';
        return 1;
    }
    int status = 0;
    struct rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 1;
    }
    std::ofstream(file) << usage.ru_maxrss << '\n';
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (mode == "peak" && argc >= 4) return peak(argv[2], argv + 3);
    if (argc == 3 && mode == "write") return write_input(argv[2]);
    if (argc == 3 && mode == "read-twice") return read_twice(argv[2]);
    std::cerr << "usage: lodex_bench_input write|read-twice DIR | peak FILE COMMAND [ARG...]\n";
    return 2;
}
