#include "link/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

#include "link/link.h"

namespace lodex {

std::string system_reason(int error) { return error ? std::string(": ") + std::strerror(error) : std::string(); }

bool is_stream_input(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::shared_ptr<const std::string> read_stream_input(Link& lk, const std::string& path) {
    errno = 0;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) diag_fatal(lk.diag, "can't open file '%s'%s", path.c_str(), system_reason(errno).c_str());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) diag_fatal(lk.diag, "cannot read '%s'%s", path.c_str(), system_reason(errno).c_str());
    return std::make_shared<const std::string>(std::move(bytes).str());
}

std::string name_with_extension(const std::string& base, const char* extension) {
    return extension ? base + "." + extension : base;
}

FileStream open_with_extension(Link& lk, const std::string& base, const char* extension, const char* mode) {
    std::string name = name_with_extension(base, extension);
    bool writing = mode[0] == 'w';
    std::ios::openmode how = writing ? (std::ios::out | std::ios::trunc) : std::ios::in;
    if (std::string(mode).find('b') != std::string::npos) how |= std::ios::binary;
    errno = 0;
    auto file = std::make_unique<std::fstream>(name, how);
    if (!file->is_open())
        diag_fatal(lk.diag, "cannot %s '%s'%s", writing ? "create" : "open", name.c_str(), system_reason(errno).c_str());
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
