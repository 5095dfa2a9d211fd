// Records that would otherwise pass with a silently wrong result: a NUL byte
// inside a line, a T record item wider than a byte. Each is a counted error
// naming the file and the line, and the record is dropped.
#include <gtest/gtest.h>

#include "support/link_fixture.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::run_link_in_process;
using testing::TempDir;
using namespace std::string_literals;

const std::string kHead = "XL\nH 1 areas 1 global symbols\nM main\nA text size 8 flags 0\nS main Def0000\n";

struct CorruptCase {
    const char* name;
    std::string records;  // after the head, from line 6 on
    std::string message;  // after "!E <file>(<line>): {linker} "
    int line;
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptRecords : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptRecords, AreCountedOnceAndNameTheFileAndLine) {
    const CorruptCase& c = GetParam();
    TempDir dir;
    std::string obj = dir.write("main.o", kHead + c.records);
    LinkResult r = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-o", dir.file("out"), obj});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string expected = "!E " + obj + "(" + std::to_string(c.line) + "): {linker} " + c.message + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(dir.exists("out.hex"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptRecords,
    ::testing::Values(
        CorruptCase{"nul_in_a_text_record", "T 00 00 31 40\0 00 02\nR 00 00 00 00\n"s,
                    "invalid character", 6},
        CorruptCase{"nul_in_a_relocation_record",
                    "T 00 00 31 40 00 02\nR 00 00\0 00 00\n"s, "invalid character", 7},
        CorruptCase{"nul_in_a_symbol_record", "S other\0 Def0002\n"s, "invalid character", 6},
        CorruptCase{"nul_in_a_long_line", "T 00 00" + std::string(1200, ' ') + "\0 31\n"s,
                    "invalid character", 6},
        CorruptCase{"text_value_above_a_byte", "T 00 00 31 140 00 02\nR 00 00 00 00\n",
                    "T record value 0x140 is out of byte range", 6},
        CorruptCase{"text_address_above_a_byte", "T 00 00 31 40\nR 00 00 00 00\nT 100 00 AA BB\nR 00 00 00 00\n",
                    "T record value 0x100 is out of byte range", 8}));

}  // namespace
}  // namespace lodex
