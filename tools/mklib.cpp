// mklib: builds a library archive from object files.
//
//   mklib <archive.a> <object.o>...
//
// Each object becomes one module of the archive, in the order given. The
// archive is written only when every object is fit to be a module.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "link/library.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: mklib <archive.a> <object.o>...\n";
        return 1;
    }
    std::ostringstream archive;
    for (int i = 2; i < argc; ++i) {
        std::string path = argv[i];
        std::ifstream object(path, std::ios::in | std::ios::binary);
        if (!object.is_open()) {
            std::cerr << "mklib: can't open file '" << path << "'\n";
            return 1;
        }
        std::string label = path.substr(path.find_last_of('/') + 1);
        std::string problem = lodex::write_library_module(archive, object, label);
        if (!problem.empty()) {
            std::cerr << "mklib: " << path << ": " << problem << "\n";
            return 1;
        }
    }
    std::ofstream out(argv[1], std::ios::out | std::ios::trunc | std::ios::binary);
    out << archive.str();
    out.close();
    if (!out) {
        std::cerr << "mklib: can't write '" << argv[1] << "'\n";
        return 1;
    }
    return 0;
}
