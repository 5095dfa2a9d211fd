#include <sys/resource.h>

#include <iostream>

#include "link/driver.h"
#include "util/signal_cleanup.h"

namespace {

// The linker's documented limit of open files. The link itself reads each
// input whole and closes it at once, so it never holds more than a few; it
// is the process's limit, so the program sets it, not each link.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= 1024) return;
    limit.rlim_cur = limit.rlim_max < 1024 ? limit.rlim_max : 1024;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    raise_open_file_limit();
    lodex::install_signal_cleanup();
    std::vector<std::string> args(argv, argv + argc);
    return lodex::run_link(args, lodex::LinkEnvironment::from_process(), std::cout, std::cerr);
}
