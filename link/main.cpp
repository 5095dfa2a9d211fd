#include <iostream>

#include "link/lkmain.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return lodex::run_link(args, lodex::LinkEnvironment::from_process(), std::cout, std::cerr);
}
