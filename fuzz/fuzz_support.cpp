#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/driver.h"

namespace lodex::fuzz {

namespace {

std::string make_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// Removes the directory when the process ends normally (libFuzzer's -runs
// and -max_total_time end through exit()).
struct ScratchDir {
    std::string path = make_scratch_dir();
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratch_dir() {
    static ScratchDir dir;
    return dir.path;
}

std::string write_scratch(const std::string& name, std::string_view bytes) {
    std::string path = scratch_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void run_quiet_link(const std::vector<std::string>& argv) {
    LinkEnvironment env;
    env.tmpdir = scratch_dir();
    env.source_date_epoch = "0";
    std::ostringstream out, err;
    run_link(argv, env, out, err);
}

}  // namespace lodex::fuzz
