#include <sys/resource.h>

#include <iostream>

#include "link/lkmain.h"
#include "util/signal_cleanup.h"

namespace {

// Every library file stays open from its indexing until the pulled modules
// are copied out, so a link of many libraries needs more than the usual
// limit. It is the process's limit, so the program sets it, not each link.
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
