// The importer's records of code addresses ("$ca$NAME") no longer stop
// Trimwise: relocation records every field that names code, so the records
// are only information. A record, whatever it names, leaves -O and -elim
// running; the field that really names code is what keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/object_text.h"

namespace lodex {
namespace {

using testing::contains;
using testing::link_objects;
using testing::TempDir;

// f in text, named by a record and by a word of writable data that the
// link relocates; g in text, which nothing names, between markers.
std::string object_with_record(const std::string& record) {
    return "XL\n"
           "H 2 areas 10 global symbols\n"
           "M user\n"
           "A text size 4 flags 0\n"
           "S f Def 0\n"
           "S $sb$f Def 0\n"
           "S $se$f Def 2\n"
           "S $sb$g Def 2\n"
           "S $se$g Def 4\n"
           "A bss size 2 flags 20\n"
           "S $ca$" + record + " Equ 0\n"
           "S __text_start Equ C000\n"
           "S __text_end Equ C004\n"
           "S __func_lit_start Equ C004\n"
           "S __func_lit_end Equ C004\n"
           "T 00 00 30 41 30 41\n"
           "R 00 00 00 00\n"
           "T 00 00 00 00\n"
           "R 00 00 01 00 00 02 00 00\n";
}

TEST(CodeAddressRecords, RecordsNoLongerStopTrimwiseTheRelocatedFieldsDecide) {
    for (const char* record : {"f", "cut_name"}) {
        SCOPED_TRACE(record);
        TempDir dir;
        testing::LinkResult r = link_objects(dir, {"-btext:0xC000.0xFFDF", "-bbss:0x200.0x9FF", "-elim"},
                                             {object_with_record(record)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "Info: ")) << r.err;
        // The word in bss names f (the section of text at its offset 0):
        // f stays, g goes.
        EXPECT_FALSE(contains(r.err, "symbol f is unused")) << r.err;
        EXPECT_TRUE(contains(r.err, "symbol g is unused\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "2 bytes unused code deleted\n")) << r.err;
    }
}

TEST(CodeAddressRecords, TheMapListingAndTheElfSymbolsLeaveThemOut) {
    for (int dump_level : {0, 1}) {
        TempDir dir;
        std::vector<std::string> options = {"-btext:0xC000.0xFFDF", "-bboot:0xE000.0xE0FF", "-bbss:0x200.0x9FF",
                                            "-fihx_elf"};
        if (dump_level > 0) options.push_back("-D");
        testing::LinkResult r = link_objects(dir, options, {object_with_record("f")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string map = testing::read_file(dir.file("out.mp"));
        EXPECT_TRUE(contains(map, "  f\n")) << map;
        // Like the compiler's markers, they show in the listing with -D only.
        EXPECT_EQ(contains(map, "$ca$f"), dump_level > 0) << map;
        EXPECT_FALSE(contains(testing::read_file(dir.file("out.elf")), "$ca$"));
    }
}

}  // namespace
}  // namespace lodex
