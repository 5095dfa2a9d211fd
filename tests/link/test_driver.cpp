// Whole links through the driver: the order of the run, its files and its
// exit statuses.
#include "link/lkmain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/link_fixture.h"

namespace lodex {
namespace {

using testing::LinkResult;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;

// A module with four bytes of code in "text" and a global at its start.
const char* const kMainObject =
    "XL\n"
    "H 1 areas 1 global symbols\n"
    "M main\n"
    "A text size 4 flags 0\n"
    "S main Def0000\n"
    "T 00 00 31 40 00 02\n"
    "R 00 00 00 00\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Driver : public ::testing::Test {
protected:
    std::string out() const { return dir_.file("out"); }
    TempDir dir_;
};

TEST_F(Driver, ASuccessfulLinkWritesHexAndMapAndTheSummary) {
    std::string obj = dir_.write("main.o", kMainObject);
    LinkResult r = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-o", out(), obj});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out() + ".hex"), ":044000003140000249\n:00000001FF\n");
    EXPECT_TRUE(dir_.exists("out.mp"));
    // text from 0x4000; the ROM end is 0xFFDF rounded up to 0x10000.
    EXPECT_TRUE(contains(r.err, "  ROM 1% full. 4 out of 49152 bytes used.\n"
                                "  RAM 0 bytes used (does not include stack usage).\n"))
        << r.err;
}

TEST_F(Driver, ACountedErrorStopsBeforeTheMapButAfterTheOutputFilesAreCreated) {
    std::string obj = dir_.write("main.o",
                                 "XL\nH 1 areas 2 global symbols\nM main\nA text size 0 flags 0\n"
                                 "S main Def0000\nS missing Ref0000\n");
    LinkResult r = run_link_in_process({"-R", "-o", out(), "-fihx_coff", obj});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "!ERROR {linker} file 'main.o': undefined symbol 'missing'\n")) << r.err;
    EXPECT_TRUE(dir_.exists("out.hex"));
    EXPECT_TRUE(dir_.exists("out.cof"));
    EXPECT_EQ(read_file(out() + ".hex"), "");
    EXPECT_FALSE(dir_.exists("out.mp"));
    EXPECT_FALSE(contains(r.err, "ROM"));
}

TEST_F(Driver, AFatalErrorInTheFirstPassEndsWithMinusOne) {
    std::string obj = dir_.write("bad.o", "XL\nH 1 areas 1 global symbols\nS x Qqq0\n");
    LinkResult r = run_link_in_process({"-R", "-o", out(), "-fmots19", obj});
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(contains(r.err, "!E {linker} invalid symbol type Q for 'x'\n")) << r.err;
    EXPECT_TRUE(dir_.exists("out.s19"));
    EXPECT_FALSE(dir_.exists("out.hex"));
}

TEST_F(Driver, AMissingStartupModuleIsFatal) {
    LinkResult r = run_link_in_process({"-u", dir_.file("nothere.o"), "-o", out()});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "!E {linker} Cannot open file '" + dir_.file("nothere.o") + "' in library path(s)\n");
}

TEST_F(Driver, ResponseFilesMarkedForRemovalGoOnEveryExitPath) {
    std::string obj = dir_.write("main.o", kMainObject);
    std::string ok = dir_.write("ok.rsp", "-R -o " + out() + " " + obj);
    EXPECT_EQ(run_link_in_process({"@-" + ok}).status, 0);
    EXPECT_FALSE(dir_.exists("ok.rsp"));

    std::string fatal = dir_.write("fatal.rsp", "-R -o " + out() + " " + dir_.file("absent.o"));
    EXPECT_EQ(run_link_in_process({"@-", fatal}).status, -1);
    EXPECT_FALSE(dir_.exists("fatal.rsp"));

    std::string usage = dir_.write("usage.rsp", "-z");
    EXPECT_EQ(run_link_in_process({"@-" + usage}).status, 1);
    EXPECT_FALSE(dir_.exists("usage.rsp"));
}

TEST_F(Driver, EnvironmentWordsComeFirstAndTheirResponseFilesAreExpanded) {
    std::string obj = dir_.write("main.o", kMainObject);
    std::string rsp = dir_.write("env.rsp", "-R");
    LinkEnvironment env;
    env.linker_opts = "\"@" + rsp + " -o " + dir_.file("fromenv") + "\"";
    // The command line's -o comes later and wins.
    LinkResult r = run_link_in_process({"-o", out(), obj}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir_.exists("out.hex"));
    EXPECT_FALSE(dir_.exists("fromenv.hex"));

    r = run_link_in_process({obj}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir_.exists("fromenv.hex"));
}

TEST_F(Driver, CompressionIsRefusedAboveSixtyFourKilobytes) {
    std::string obj = dir_.write("main.o", kMainObject);
    LinkResult r = run_link_in_process({"-R", "-O", "-e:0x20000", "-o", out(), obj});
    EXPECT_TRUE(contains(r.err, "Info: Code Compression not (yet) compatible with MSP430X > 64K flash devices.\n"
                                "  No Code Compression will be performed.\n"))
        << r.err;
    r = run_link_in_process({"-R", "-O", "-e:0x10000", "-o", out(), obj});
    EXPECT_FALSE(contains(r.err, "Info: Code Compression"));
}

TEST_F(Driver, DumpsWithACompressorOptionWriteTheListingBeforeCompressionToo) {
    std::string obj = dir_.write("main.o", kMainObject);
    struct Case {
        std::vector<std::string> options;
        bool precompression_map;
    } cases[] = {
        {{"-D", "-O"}, true},
        {{"-D", "-elim"}, true},
        {{"-D"}, false},
        {{"-O"}, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args{"-R", "-btext:0x4000.0xFFDF", "-o", dir.file("out"), obj};
        args.insert(args.end(), c.options.begin(), c.options.end());
        LinkResult r = run_link_in_process(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(dir.exists("out.mp"));
        ASSERT_EQ(dir.exists("out.mp2"), c.precompression_map) << c.options.front() << " " << c.options.back();
        if (!c.precompression_map) continue;
        // Each -b placement is listed once per run: in the first listing.
        EXPECT_TRUE(contains(read_file(dir.file("out.mp2")), "-btext:0x4000.0xffdf\n"));
        EXPECT_FALSE(contains(read_file(dir.file("out.mp")), "-btext"));
    }
}

TEST_F(Driver, AFailedWriteIsFatalAndNamesTheFile) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to make writes fail";
    std::string obj = dir_.write("main.o", kMainObject);
    for (const char* extension : {"hex", "mp"}) {
        TempDir dir;
        std::string full = dir.file(std::string("out.") + extension);
        std::filesystem::create_symlink("/dev/full", full);
        LinkResult r = run_link_in_process({"-R", "-o", dir.file("out"), obj});
        EXPECT_EQ(r.status, -1) << extension;
        EXPECT_TRUE(contains(r.err, "!E {linker} cannot write '" + full + "'\n")) << r.err;
    }
}

TEST_F(Driver, ThirteenErrorsGoOnAndTheFourteenthStopsTheProgramWith255) {
    auto object_with_undefined = [](int count) {
        std::string text = "XL\nH 1 areas " + std::to_string(count) + " global symbols\nM main\nA text size 0 flags 0\n";
        for (int i = 0; i < count; ++i) text += "S u" + std::to_string(i) + " Ref0000\n";
        return text;
    };
    std::string errors_file = dir_.file("errors.txt");
    std::string base = std::string(LODEX_EXE) + " -R -o " + out() + " ";

    std::string thirteen = dir_.write("thirteen.o", object_with_undefined(13));
    EXPECT_EQ(testing::run_command(base + thirteen + " 2>" + errors_file), 1);
    std::string text = read_file(errors_file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13) << text;
    EXPECT_FALSE(contains(text, "Too many errors"));

    std::string fourteen = dir_.write("fourteen.o", object_with_undefined(14));
    EXPECT_EQ(testing::run_command(base + fourteen + " 2>" + errors_file), 255);
    text = read_file(errors_file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;
    EXPECT_TRUE(text.ends_with("'\n{linker} Too many errors, exiting...\n")) << text;
}

TEST_F(Driver, TheProgramReportsMinusOneAs255) {
    std::string command = std::string(LODEX_EXE) + " -R -o " + out() + " " + dir_.file("absent.o") + " 2>/dev/null";
    EXPECT_EQ(testing::run_command(command), 255);
    EXPECT_EQ(testing::run_command(std::string(LODEX_EXE) + " -z > /dev/null"), 1);
}

}  // namespace
}  // namespace lodex
