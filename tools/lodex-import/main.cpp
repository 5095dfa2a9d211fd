#include <iostream>
#include <string>
#include <vector>

#include "tools/lodex-import/import_run.h"
#include "util/signal_cleanup.h"

int main(int argc, char** argv) {
    lodex::install_signal_cleanup();
    std::vector<std::string> args(argv + 1, argv + argc);
    return lodex::import::run_import(args, std::cout, std::cerr);
}
