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
    if (!file->is_open()) diag_fatal(lk.diag, "cannot %s '%s'", writing ? "create" : "open", name.c_str());
    return file;
}

std::unique_ptr<OutputFile> create_output_file(Link& lk, const std::string& base, const char* extension,
                                               bool binary) {
    auto file = std::make_unique<OutputFile>();
    file->name = name_with_extension(base, extension);
    auto mode = std::ios::out | std::ios::trunc;
    if (binary) mode |= std::ios::binary;
    file->open(file->name, mode);
    if (!file->is_open()) diag_fatal(lk.diag, "cannot %s '%s'", "create", file->name.c_str());
    return file;
}

void close_output_file(Link& lk, std::unique_ptr<OutputFile>& file) {
    if (!file) return;
    file->flush();
    bool written = file->good();
    file->close();
    written = written && !file->fail();
    std::string name = file->name;
    file.reset();
    if (!written) diag_fatal(lk.diag, "cannot %s '%s'", "write", name.c_str());
}

}  // namespace lodex
