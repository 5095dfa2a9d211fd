#include "link/files.h"

#include "link/link.h"

namespace lodex {

std::string name_with_extension(const std::string& base, const char* extension) {
    return extension ? base + "." + extension : base;
}

FileStream open_with_extension(Link& lk, const std::string& base, const char* extension, const char* mode) {
    std::string name = name_with_extension(base, extension);
    bool writing = mode[0] == 'w';
    std::ios::openmode how = writing ? (std::ios::out | std::ios::trunc) : std::ios::in;
    if (std::string(mode).find('b') != std::string::npos) how |= std::ios::binary;
    auto file = std::make_unique<std::fstream>(name, how);
    if (!file->is_open()) diag_fatal(lk, "cannot %s '%s'", writing ? "create" : "open", name.c_str());
    return file;
}

}  // namespace lodex
