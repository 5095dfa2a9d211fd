// Inputs that are not regular files, read once into memory, and inputs that
// cannot be opened, reported with the system's reason.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/archive_text.h"
#include "support/fifo_writer.h"
#include "support/link_fixture.h"

namespace lodex {
namespace {

using testing::archive;
using testing::contains;
using testing::FifoWriter;
using testing::LinkResult;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;

const char* const kMainObject =
    "XL\nH 1 areas 2 global symbols\nM main\nA text size 4 flags 0\nS main Def0000\nS helper Ref0000\n"
    "T 00 00 B0 12 00 00\nR 00 00 00 00 02 02 01 00\n";
const char* const kHelperObject =
    "XL\nH 1 areas 1 global symbols\nM helper\nA text size 2 flags 0\nS helper Def0000\nT 00 00 30 41\n"
    "R 00 00 00 00\n";

// Links main and the library of helper, each from a regular file or a pipe,
// and gives the HEX file.
std::string link_hex(bool object_from_pipe, bool library_from_pipe) {
    TempDir dir;
    std::string library = archive({kHelperObject});
    std::unique_ptr<FifoWriter> object_pipe, library_pipe;
    std::string object_path = dir.file("main.o"), library_path = dir.file("lib.a");
    if (object_from_pipe) object_pipe = std::make_unique<FifoWriter>(object_path, kMainObject);
    else dir.write("main.o", kMainObject);
    if (library_from_pipe) library_pipe = std::make_unique<FifoWriter>(library_path, library);
    else dir.write("lib.a", library);
    LinkEnvironment env;
    env.tmpdir = dir.path();
    LinkResult r = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-o", dir.file("out"), object_path, library_path},
                                       env);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("out.hex"));
}

TEST(StreamInputs, APipeLinksLikeTheSameBytesInAFile) {
    const std::string expected = link_hex(false, false);
    ASSERT_TRUE(contains(expected, "3041")) << "the library module is linked: " << expected;
    EXPECT_EQ(link_hex(true, false), expected) << "an object from a pipe";
    EXPECT_EQ(link_hex(false, true), expected) << "a library from a pipe";
    EXPECT_EQ(link_hex(true, true), expected) << "both from pipes";
}

// A socket passes the readability test of the library search but cannot be
// opened (ENXIO); it stands for any input that fails to open.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_;
};

TEST(StreamInputs, AnInputThatCannotBeOpenedSaysWhy) {
    struct Case {
        const char* name;
        int status;
        const char* message;  // before the path
    } cases[] = {
        {"lib.a", 1, "!ERROR {linker} can't open library file '"},
        {"other.o", -1, "!E {linker} can't open file '"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file(c.name);
        BoundSocket socket(path);
        LinkResult r = run_link_in_process(
            {"-R", "-o", dir.file("out"), dir.write("main.o", "XL\nH 0 areas 0 global symbols\nM main\n"), path});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.message + path + "': No such device or address\n") << c.name;
    }
}

}  // namespace
}  // namespace lodex
