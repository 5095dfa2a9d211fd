// A large generated MSP430X program for the reading and linking benchmarks:
// 2048 object modules whose code and constants fill most of the 20-bit
// address space through -b placements, written once per layout to a
// temporary directory that lives as long as the process. With one module per
// file, opening files costs as much as reading them; packed many to a file
// (as the extract file of library modules is), reading the text dominates.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lodex::bench {

struct GeneratedProgram {
    std::string dir;
    size_t modules = 0;
    std::vector<std::string> objects;    // paths, in link order
    std::vector<std::string> link_args;  // a whole link's argv, program name first
    size_t object_bytes = 0;             // object text over all files
    size_t placed_bytes = 0;             // bytes of the code and constant sections
    size_t rom_bytes = 0;                // bytes of the ranges they are placed in
};

// The same modules, modules_per_file to a file; built on first use.
const GeneratedProgram& generated_program(int modules_per_file);

// A fresh directory under the system's temporary directory, its name
// starting with prefix.
std::string make_temp_dir(const char* prefix);

// Such a directory, removed with everything in it when the value goes.
class TempDirectory {
public:
    explicit TempDirectory(const char* prefix) : dir(make_temp_dir(prefix)) {}
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Writes text to dir/name and gives that path.
    std::string write(const std::string& name, const std::string& text) const;

    const std::string dir;
};

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads every object file once, in 16 KiB blocks through C stdio, and gives
// the bytes read: the plain read the linker's passes are compared with.
size_t read_objects_plainly(const GeneratedProgram& program);

}  // namespace lodex::bench
