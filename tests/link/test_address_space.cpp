// Numbers and addresses the command line and the objects may give: wider
// than 32 bits is a malformed option; beyond the 20-bit address space is a
// counted error found before the memory maps are sized.
#include <gtest/gtest.h>

#include "support/link_fixture.h"
#include "support/object_text.h"

namespace lodex {
namespace {

using testing::contains;
using testing::kMainObject;
using testing::LinkResult;
using testing::run_link_in_process;
using testing::TempDir;

// One set of options and the way the link must end. Status 1 alone cannot tell a malformed option
// from a counted error, so the message and the usage flag hold what separates them.
struct BoundCase {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* message;  // in the diagnostics; null: none expected
    bool usage;           // the usage table was printed
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BoundCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class AddressSpace : public ::testing::TestWithParam<BoundCase> {};

TEST_P(AddressSpace, LinkEndsAsExpected) {
    const BoundCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args{"-R", "-o", dir.file("out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.write("main.o", kMainObject));
    LinkResult r = run_link_in_process(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message) {
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // Checked both ways: the table must appear for a malformed option and must be absent for a
    // counted error or a link that succeeds.
    EXPECT_EQ(contains(r.out, "Usage:"), c.usage) << r.out;
    // A huge bound that got as far as an allocation could also end with a failing status, so that
    // outcome is ruled out by its text.
    EXPECT_FALSE(contains(r.err, "out of memory")) << r.err;
    if (c.status == 0) {
        EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
    }
}

// Cut to 32 bits, 0x100010000 would become 0x10000 and 0x10000C000 would become 0xC000, both
// usable addresses. The two 20-bit limits differ by one: a ROM end may be 0x100000, while the last
// address is 0xFFFFF. The passing cases sit exactly on those limits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressSpace,
    ::testing::Values(
        // Wider than 32 bits: malformed, not wrapped to an address that links.
        BoundCase{"rom_end_wider_than_32_bits", {"-e:0x100010000"}, 1, nullptr, true},
        BoundCase{"placement_wider_than_32_bits", {"-btext:0x10000C000.0x10000FFDF"}, 1, nullptr, true},
        BoundCase{"definition_wider_than_32_bits", {"-btext:0xC000", "-dX=99999999999"}, 1, nullptr, true},
        BoundCase{"fill_wider_than_32_bits", {"-F0x1000000FF"}, 1, nullptr, true},
        BoundCase{"widest_32_bit_definition", {"-btext:0xC000", "-dX=0xFFFFFFFF"}, 0, nullptr, false},
        // Beyond 20 bits: a counted error naming the value.
        BoundCase{"rom_end_beyond_the_space",
                  {"-e:0x10000000"},
                  1,
                  "ROM end 0x10000000 is beyond the 20-bit address space (at most 0x100000)",
                  false},
        BoundCase{"rom_end_at_the_end_of_the_space", {"-e:0x100000", "-btext:0xC000.0xFFDF"}, 0, nullptr, false},
        BoundCase{"placement_beyond_the_space",
                  {"-btext:0xC000.0x3FFFFFFF"},
                  1,
                  "address 0x3fffffff in \"text:0xC000.0x3FFFFFFF\" is beyond the 20-bit address space (at most "
                  "0xfffff)",
                  false},
        BoundCase{"placement_start_beyond_the_space",
                  {"-bdata:0x100000"},
                  1,
                  "address 0x100000 in \"data:0x100000\" is beyond the 20-bit address space",
                  false},
        BoundCase{"placement_to_the_last_address", {"-btext:0xC000.0xFFFFF"}, 0, nullptr, false},
        BoundCase{"rom_hole_beyond_the_space",
                  {"-btext:0xC000.0xFFDF", "-roh:0xF000.0x1FFFFF"},
                  1,
                  "address 0x1fffff in \":0xF000.0x1FFFFF\" is beyond the 20-bit address space",
                  false},
        BoundCase{"ram_hole_beyond_the_space",
                  {"-btext:0xC000.0xFFDF", "-rwh:bss:0x200.0x7FFFFFFF"},
                  1,
                  "address 0x7fffffff in \"bss:0x200.0x7FFFFFFF\" is beyond the 20-bit address space",
                  false}));

// The options are all in range here; the bad address comes from the object. Its XL record makes
// numbers hexadecimal, so far is 0x100000, and the area high, absolute through flag 8, takes its
// address from that symbol, one past the last valid address.
TEST(AddressSpaceAreas, AnAbsoluteAreaBeyondTheSpaceIsACountedError) {
    TempDir dir;
    std::string obj = dir.write("far.o",
                                "XL\nH 2 areas 1 global symbols\nM far\nA text size 2 flags 0\n"
                                "A high size 2 flags 8\nS far Equ 100000\n");
    LinkResult r = run_link_in_process({"-R", "-btext:0xC000.0xFFDF", "-o", dir.file("out"), obj});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "area 'high' at 0x100000 is beyond the 20-bit address space (at most 0xfffff)"))
        << r.err;
}

}  // namespace
}  // namespace lodex
