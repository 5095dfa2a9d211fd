// lodex-dwarf: the child lodex and lodex-import run to read DWARF. Its
// input (standard input) is a series of objects, each a 4-byte
// little-endian length and that many bytes; for each, in order, it writes
// to standard output the length and bytes of its encoded records, as soon
// as they are made.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "link/import/elf_object.h"
#include "link/import/import_error.h"
#include "tools/lodex-import/dwarf_reader.h"

namespace {

std::string read_everything(int fd) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

bool write_everything(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint32_t u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int n = 0; n < 4; ++n) v |= uint32_t{static_cast<uint8_t>(s[at + n])} << (8 * n);
    return v;
}

}  // namespace

int main() {
    // A fault is a plain death, which the parent reports for the object
    // being read; no sanitizer's handler takes it for the caller's fault.
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) std::signal(fault, SIG_DFL);
    const std::string input = read_everything(0);
    for (size_t at = 0; input.size() - at >= 4;) {
        const uint32_t length = u32(input, at);
        if (input.size() - at - 4 < length) return 1;
        const std::string_view contents = std::string_view(input).substr(at + 4, length);
        at += 4 + length;
        lodex::import::DwarfDebug debug;
        try {
            debug = lodex::import::read_dwarf_in_this_process(contents, lodex::import::parse_elf_object(contents));
        } catch (const lodex::import::ImportError& e) {
            debug.warnings.push_back(e.what());
        }
        const std::string encoded = lodex::import::encode_dwarf_debug(debug);
        std::string framed;
        for (int n = 0; n < 4; ++n) framed.push_back(static_cast<char>(encoded.size() >> (8 * n)));
        if (!write_everything(1, framed + encoded)) return 1;
    }
    return 0;
}
