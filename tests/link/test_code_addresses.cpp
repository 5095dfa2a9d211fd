// The importer's records of code addresses that Trimwise cannot follow:
// -O and -elim are not run when a record names code they would change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/object_text.h"

namespace lodex {
namespace {

using testing::contains;
using testing::link_objects;
using testing::TempDir;

// f in text, boot_f in the area boot, v in bss; the records name the
// symbol given.
std::string object_with_record(const std::string& record) {
    return "XL\n"
           "H 3 areas 5 global symbols\n"
           "M user\n"
           "A text size 2 flags 0\n"
           "S f Def 0\n"
           "A boot size 2 flags 0\n"
           "S boot_f Def 0\n"
           "A bss size 2 flags 20\n"
           "S v Def 0\n"
           "S $ca$" + record + " Equ 0\n"
           "S __text_start Equ C000\n"
           "T 00 00 30 41\n"
           "R 00 00 00 00\n"
           "T 00 00 30 41\n"
           "R 00 00 01 00\n";
}

const char* const kRefusal = "Info: the program keeps the address of code where Trimwise cannot follow it:\n";

TEST(CodeAddressRecords, CodeThatTrimwiseWouldChangeStopsBothCompressorJobs) {
    struct Case {
        const char* record;
        std::vector<std::string> options;
        bool refused;
    };
    const Case cases[] = {
        {"f", {"-O"}, true},
        {"f", {"-elim"}, true},
        {"boot_f", {"-elim:boot"}, true},
        {"boot_f", {"-O"}, false},  // an area the compressor leaves alone
        {"v", {"-O", "-elim"}, false},
        {"f", {}, false},  // nothing to refuse
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> options = {"-btext:0xC000.0xFFDF", "-bboot:0xE000.0xE0FF", "-bbss:0x200.0x9FF", "-D"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        testing::LinkResult r = link_objects(dir, options, {object_with_record(c.record)});
        EXPECT_EQ(r.status, 0) << c.record << r.err;
        EXPECT_EQ(contains(r.err, kRefusal), c.refused) << c.record << "\n" << r.err;
        if (c.refused) {
            EXPECT_TRUE(contains(r.err, std::string("  '") + c.record + "' (module 'user')\n"
                                        "  No Code Compression and no unused code elimination will be performed.\n"))
                << r.err;
        }
        // The listing before compression is written only for a link that
        // still compresses.
        EXPECT_EQ(dir.exists("out.mp2"), !c.options.empty() && !c.refused) << c.record;
    }
}

TEST(CodeAddressRecords, ARecordThatNamesNoSymbolIsTakenAsCode) {
    TempDir dir;
    testing::LinkResult r =
        link_objects(dir, {"-btext:0xC000.0xFFDF", "-bbss:0x200.0x9FF", "-O"}, {object_with_record("cut_name")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, std::string(kRefusal) + "  'cut_name' (module 'user')\n")) << r.err;
}

// Eight records are named with their modules; the rest are counted.
TEST(CodeAddressRecords, ManyRecordsNameEightAndCountTheRest) {
    std::string object = "XL\nH 1 areas 11 global symbols\nM user\nA text size 2 flags 0\nS f Def 0\n";
    for (int i = 0; i < 10; ++i) object += "S $ca$gone" + std::to_string(i) + " Equ 0\n";
    object += "T 00 00 30 41\nR 00 00 00 00\n";
    TempDir dir;
    testing::LinkResult r = link_objects(dir, {"-btext:0xC000.0xFFDF", "-O"}, {object});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, kRefusal)) << r.err;
    size_t named = 0;
    for (size_t at = r.err.find("' (module 'user')\n"); at != std::string::npos;
         at = r.err.find("' (module 'user')\n", at + 1))
        ++named;
    EXPECT_EQ(named, 8u) << r.err;
    EXPECT_TRUE(contains(r.err, "  and 2 more\n  No Code Compression and no unused code elimination will be performed.\n"))
        << r.err;
}

}  // namespace
}  // namespace lodex
