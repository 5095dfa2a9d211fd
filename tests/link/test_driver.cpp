// Whole links through the driver: the order of the run, its files and its
// exit statuses.
#include "link/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/link_fixture.h"
#include "support/object_text.h"

namespace lodex {
namespace {

using testing::kMainObject;
using testing::LinkResult;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;

using testing::contains;

// Most tests here write small object texts into a directory of their own, run the linker on them
// and compare exit status, messages and the files left behind. Links run in process through
// run_link_in_process unless a shell limit, the end of the process or its real exit status
// matters; those go to LODEX_EXE through run_command. Three endings are told apart: 0 for success,
// 1 for counted errors, a bad command line or exhausted memory, and -1 for a fatal error, which a
// shell sees as 255. GoogleTest builds a new fixture for each test, so no test sees another's
// files, though links within one test share dir_.
class Driver : public ::testing::Test {
protected:
    // The output base handed to -o, without an extension; the linker appends .hex, .mp, .cof and
    // so on to it.
    std::string out() const { return dir_.file("out"); }
    TempDir dir_;
};

// The HEX record reads: 04 bytes, address 4000, type 00, data 31 40 00 02, checksum 49. The bytes
// before the checksum add up to 0xB7, and 0x100 - 0xB7 is 0x49. The summary's total is 0x10000 -
// 0x4000 = 49152, and 4 bytes of that, far below one percent, are rounded up to 1%.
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

// Only the files of the directory, by name.
std::vector<std::string> files_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives no particular order, so the names are sorted; the expected
    // lists in the tests must therefore be alphabetical. Subdirectories are listed too, which the
    // test of a blocked output name depends on.
    std::sort(names.begin(), names.end());
    return names;
}

// An undefined symbol is a counted error: the link goes on far enough to report it, then ends with
// 1 before the map, the image and the ROM summary. Old outputs have to go as well, including the
// .cof that -fihx_coff would have replaced.
TEST_F(Driver, ACountedErrorStopsBeforeTheMapAndLeavesNoOutputNorAnOlderOne) {
    std::string obj = dir_.write("main.o",
                                 "XL\nH 1 areas 2 global symbols\nM main\nA text size 0 flags 0\n"
                                 "S main Def0000\nS missing Ref0000\n");
    // Files of an earlier link, which a flasher would take for this one's.
    for (const char* old : {"out.hex", "out.cof", "out.mp"}) dir_.write(old, "old");
    LinkResult r = run_link_in_process({"-R", "-o", out(), "-fihx_coff", obj});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "!ERROR {linker} file 'main.o': undefined symbol 'missing'\n")) << r.err;
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"main.o"});
    EXPECT_FALSE(contains(r.err, "ROM"));
}

// The .mp2 listing is written before the undefined symbol ends the link, and the clean-up after a
// failure must spare it, since it serves to look into such failures. The ordinary out.mp must not
// be there.
TEST_F(Driver, TheListingBeforeCompressionIsADiagnosticThatStaysAfterAFailure) {
    std::string obj = dir_.write("main.o",
                                 "XL\nH 1 areas 2 global symbols\nM main\nA text size 4 flags 0\n"
                                 "S main Def0000\nS missing Ref0000\nT 00 00 31 40 00 02\nR 00 00 00 00\n");
    LinkResult r = run_link_in_process({"-R", "-D", "-O", "-btext:0x4000.0xFFDF", "-o", out(), obj});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"main.o", "out.mp2"}));
}

// A symbol line must say Def or Ref; Qqq is neither, so reading the object fails at once with -1
// rather than with the 1 of a counted error.
TEST_F(Driver, AFatalErrorInTheFirstPassEndsWithMinusOne) {
    std::string obj = dir_.write("bad.o", "XL\nH 1 areas 1 global symbols\nS x Qqq0\n");
    LinkResult r = run_link_in_process({"-R", "-o", out(), "-fmots19", obj});
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(contains(r.err, "!E {linker} invalid symbol type Q for 'x'\n")) << r.err;
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"bad.o"});
}

TEST_F(Driver, ASuccessfulLinkGivesTheSameBytesAsBeforeAndReplacesOlderFiles) {
    std::string obj = dir_.write("main.o", kMainObject);
    for (const char* old : {"out.hex", "out.mp"}) dir_.write(old, "old");
    LinkEnvironment env;
    // A fixed time keeps the listing from depending on the moment of the run, so that the two
    // listings below can be compared byte for byte.
    env.source_date_epoch = "0";
    LinkResult r = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-o", out(), obj}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"main.o", "out.hex", "out.mp"}));
    EXPECT_EQ(read_file(out() + ".hex"), ":044000003140000249\n:00000001FF\n");
    std::string listing = read_file(out() + ".mp");
    EXPECT_TRUE(listing.starts_with("Project:      ")) << listing;
    // The second link finds the first one's outputs in place and must replace them, not append to
    // them or take anything from them.
    LinkResult again = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-o", out(), obj}, env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(out() + ".mp"), listing);
}

TEST_F(Driver, AnInputObjectThatCannotBeReadIsFatal) {
    // A directory named like an object exists and passes a mere test for existence, so the linker
    // has to notice the failure itself and give the system's reason.
    std::filesystem::create_directory(dir_.file("dir.o"));
    LinkResult r = run_link_in_process({"-R", "-o", out(), dir_.file("dir.o")});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "!E {linker} can't open file '" + dir_.file("dir.o") + "': Is a directory\n");
}

// Without -R the link needs its start-up module, here named by -u. The valid main object does not
// help: the missing module is fatal.
TEST_F(Driver, AMissingStartupModuleIsFatal) {
    std::string obj = dir_.write("main.o", kMainObject);
    LinkResult r = run_link_in_process({"-u", dir_.file("nothere.o"), "-o", out(), obj});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "!E {linker} Cannot open file '" + dir_.file("nothere.o") + "' in library path(s)\n");
}

TEST_F(Driver, ACommandLineWithoutInputFilesSaysSoAndWritesNothing) {
    // The first element spells out its type because the type of the whole braced list is deduced
    // from it; the bare braces after it have none of their own. The cases run from no words at all
    // to options with an output name but no object.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, {"-R"}, {"-R", "-o", out()}, {"-btext:0x4000", "-O", "-o", out()}}) {
        LinkResult r = run_link_in_process(words);
        EXPECT_EQ(r.status, 1);
        // The error goes to the error stream and the usage text to standard output, so each is
        // checked on its own stream.
        EXPECT_EQ(r.err, "!ERROR {linker} no input files\n");
        EXPECT_TRUE(r.out.starts_with("Usage: [options] file [file ...] [-l<f>]\n")) << r.out;
        EXPECT_TRUE(files_in(dir_).empty());
    }
}

TEST_F(Driver, AnOutputWordWithAnExtensionNamesTheFilesWithoutIt) {
    std::string obj = dir_.write("main.o", kMainObject);
    // The extension is dropped even for formats this link does not write: prog.s19 and prog.cof
    // still give prog.elf, prog.hex and prog.mp.
    for (const char* word : {"prog.hex", "prog.elf", "prog.mp", "prog.s19", "prog.cof"}) {
        LinkResult r = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-fihx_elf", "-o", dir_.file(word), obj});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"main.o", "prog.elf", "prog.hex", "prog.mp"})) << word;
        // The outputs are removed after each word; otherwise files from the previous word would
        // satisfy the next comparison.
        for (const char* made : {"prog.elf", "prog.hex", "prog.mp"}) std::filesystem::remove(dir_.file(made));
    }
    // Another extension is part of the base.
    LinkResult r = run_link_in_process({"-R", "-btext:0x4000.0xFFDF", "-o", dir_.file("prog.bin"), obj});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"main.o", "prog.bin.hex", "prog.bin.mp"}));
}

// A response file is marked by "@-", either joined to its name or as a word of its own before it;
// both forms are used here. The three links end in success, in a fatal error for an absent object
// and in a usage error for -z, and the file must be gone after each.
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
    // The whole value stands in one pair of double quotes, yet it is split into words inside them:
    // the response file, -o and its name. The file is named with a plain "@" so that it survives
    // the first link and can be read again by the second.
    env.linker_opts = "\"@" + rsp + " -o " + dir_.file("fromenv") + "\"";
    // The command line's -o comes later and wins.
    LinkResult r = run_link_in_process({"-o", out(), obj}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir_.exists("out.hex"));
    EXPECT_FALSE(dir_.exists("fromenv.hex"));

    // With no -o on the command line, the one from the environment takes effect. This shows that
    // the words were really read above and merely overridden.
    r = run_link_in_process({obj}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir_.exists("fromenv.hex"));
}

// The limit itself is still allowed: a ROM end of 0x20000 turns compression off with a notice,
// while 0x10000, exactly 64 KB, gives no notice. Only the message is checked, not the exit status.
TEST_F(Driver, CompressionIsRefusedAboveSixtyFourKilobytes) {
    std::string obj = dir_.write("main.o", kMainObject);
    LinkResult r = run_link_in_process({"-R", "-O", "-e:0x20000", "-o", out(), obj});
    EXPECT_TRUE(contains(r.err, "Info: Code Compression not (yet) compatible with MSP430X > 64K flash devices.\n"
                                "  No Code Compression will be performed.\n"))
        << r.err;
    r = run_link_in_process({"-R", "-O", "-e:0x10000", "-o", out(), obj});
    EXPECT_FALSE(contains(r.err, "Info: Code Compression"));
}

// The extra listing needs both parts: -D, and an option that shrinks the code, -O or -elim. Either
// part alone leaves no .mp2.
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
        // A new directory for each case, hiding nothing in the fixture's one: an .mp2 left by an
        // earlier case would spoil the cases that expect none.
        TempDir dir;
        std::vector<std::string> args{"-R", "-btext:0x4000.0xFFDF", "-o", dir.file("out"), obj};
        args.insert(args.end(), c.options.begin(), c.options.end());
        LinkResult r = run_link_in_process(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(dir.exists("out.mp"));
        // This has to be an ASSERT, since the lines below read the .mp2 file and make sense only
        // if it exists.
        ASSERT_EQ(dir.exists("out.mp2"), c.precompression_map) << c.options.front() << " " << c.options.back();
        if (!c.precompression_map) continue;
        // Each -b placement is listed once per run: in the first listing.
        EXPECT_TRUE(contains(read_file(dir.file("out.mp2")), "-btext:0x4000.0xffdf\n"));
        EXPECT_FALSE(contains(read_file(dir.file("out.mp")), "-btext"));
    }
}

// The limit is set in a shell so that it binds the linker's process and not the test program.
// Filled from 0x4000 up, the image is about 48 KB, and HEX takes two digits for each byte, so the
// file passes 90 KB and cannot fit. By then the listing has been written, and it must be removed
// along with the older files.
TEST_F(Driver, AWriteFailingPartWayIsFatalAndLeavesNoFileBehind) {
    std::string obj = dir_.write("main.o", kMainObject);
    for (const char* old : {"out.hex", "out.mp"}) dir_.write(old, "old");
    // A file-size limit of 16 KiB: the listing fits, the filled image's HEX
    // file does not, and with the limit's signal ignored the write fails.
    std::string command = "trap '' XFSZ; ulimit -f 16; " + std::string(LODEX_EXE) + " -R -F0 -btext:0x4000.0xFFDF -o " +
                          out() + " " + obj + " 2>&1";
    std::string output;
    EXPECT_EQ(testing::run_command(command, &output), 255);
    EXPECT_TRUE(output.ends_with("!E {linker} cannot write '" + out() + ".hex'\n")) << output;
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"main.o"});
}

// A ROM end that is not given by -e comes from the end of the text range, rounded up to a multiple
// of 0x400: 0xFFDF becomes 0x10000, 0x10000 stays, 0x10001 becomes 0x10400. The memory maps are as
// large as the ROM end, or half as large again with -O or -elim, as in 0x10000 * 1.5 = 0x18000.
TEST_F(Driver, TheLayoutDerivesTheRomEndAndSizesTheMemoryMaps) {
    std::string obj = dir_.write("main.o", kMainObject);
    struct Case {
        std::vector<std::string> options;
        uint32_t rom_end;
        uint32_t map_size;
    } cases[] = {
        {{"-btext:0x4000.0xFFDF"}, 0x10000, 0x10000},
        {{"-btext:0x4000.0x10000"}, 0x10000, 0x10000},
        {{"-btext:0x4000.0x10001"}, 0x10400, 0x10400},
        {{"-btext:0x4000.0xFFDF", "-O"}, 0x10000, 0x18000},
        // Half as large again, truncated: 0x8001 * 1.5 is 0xC001.8.
        {{"-btext:0x4000.0x7FFF", "-e:0x8001", "-elim"}, 0x8001, 0xC001},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        // The link object is built here rather than inside run_link_in_process, because the test
        // reads its options and memory maps after the run.
        Link lk(out, err);
        // Unlike the words given to run_link_in_process, this vector starts with the program's
        // name. The call needs "this->" because the local stream out hides the fixture's method.
        std::vector<std::string> argv{"lodex", "-R", "-o", this->out(), obj};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        link_main(lk, argv);
        EXPECT_EQ(lk.options.rom_end, c.rom_end) << c.options.front();
        // Checked with ASSERT because the next two lines index both maps.
        ASSERT_EQ(lk.images.maps.size(), 2u);
        EXPECT_EQ(lk.images.maps[0]->size, c.map_size) << c.options.front();
        EXPECT_EQ(lk.images.maps[1]->size, c.map_size) << c.options.front();
    }
}

TEST_F(Driver, TwoHandlersForOneVectorAreACountedErrorNamingBothModules) {
    // Builds a module with two bytes of code and an absolute vector at 0xFFF8. Addresses and
    // values are low byte first, so "F8 FF" is 0xFFF8 and the handler "00 C0" is 0xC000. The
    // global symbol is named after the module, which leaves the vector as the only thing two
    // modules can clash over.
    auto module = [](const char* name, const char* handler) {
        return std::string("XL\nH 2 areas 1 global symbols\nM ") + name + "\nA text size 2 flags 0\nS " + name +
               " Def0000\nT 00 00 30 41\nR 00 00 00 00\nA vectors size 2 flags C\nT F8 FF " + handler +
               "\nR 00 00 01 00\n";
    };
    std::string a = dir_.write("a.o", module("a", "00 C0"));
    std::string b = dir_.write("b.o", module("b", "02 C0"));
    LinkResult r = run_link_in_process({"-R", "-btext:0xC000.0xFFDF", "-o", out(), a, b});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "{linker} absolute address 0xfff8 is written by module 'a' and again, with another "
                                "value, by module 'b'\n"))
        << r.err;
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"a.o", "b.o"}));
    // One handler named by both is no conflict.
    std::string same = dir_.write("c.o", module("c", "00 C0"));
    r = run_link_in_process({"-R", "-btext:0xC000.0xFFDF", "-o", out(), a, same});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Driver, CheckedLayoutAndSummaryCases) {
    // The absolute area writes AA BB at 0x4000, where the text range also begins, so the two
    // overlap.
    const std::string text_and_absolute =
        "XL\nH 2 areas 1 global symbols\nM main\nA text size 4 flags 0\nS main Def0000\n"
        "T 00 00 31 40 00 02\nR 00 00 00 00\nA abs size 0 flags C\nT 00 40 AA BB\nR 00 00 01 00\n";
    const std::string empty_text = "XL\nH 1 areas 1 global symbols\nM main\nA text size 0 flags 0\nS main Def0000\n";
    // Five bytes are declared but no T line supplies them: the size alone is enough for the layout
    // to find the area too large.
    const std::string five_bytes = "XL\nH 1 areas 1 global symbols\nM main\nA text size 5 flags 0\nS main Def0000\n";
    // The vector at 0xFFFE holds 0xC000, far above the text range used with it, which ends at
    // 0xDFFF.
    const std::string vectors_above =
        "XL\nH 2 areas 1 global symbols\nM main\nA text size 4 flags 0\nS main Def0000\n"
        "T 00 00 31 40 00 02\nR 00 00 00 00\nA vectors size 2 flags C\nT FE FF 00 C0\nR 00 00 01 00\n";
    // Each case is one link with its expected status, a part of its messages and whether outputs
    // remain. Some numbers: 4 of 6 bytes is 66.7%, shown as 67%; a text end of 0x4003 rounds up to
    // a ROM end of 0x4400, hence 1024 bytes; 0xDFFF rounds up to 0xE000, hence 8192 bytes from
    // 0xC000. Five bytes from 0x4000 end at 0x4005, the 16389 in the message, one more than a lit
    // range ending at 0x4003 permits.
    struct Case {
        const char* what;
        std::string object;
        std::vector<std::string> options;
        int status;
        std::string message;
        bool outputs_written;
    } cases[] = {
        {"text beyond the ROM end", kMainObject, {"-btext:0x4000.0xFFDF", "-e:0x8000"}, 1,
         "{linker} Address out of range 65503 is larger than max address 32768\n", false},
        {"no area to eliminate in", kMainObject, {"-elim:nothere"}, 1, "{linker} Area 'nothere' does not exist.\n",
         false},
        {"absolute over relocated code", text_and_absolute, {"-btext:0x4000.0xFFDF"}, 1,
         "{linker} Trying to write to absolute address 0x4000 but it already contains a value\n", false},
        {"percent rounded up", kMainObject, {"-btext:0x4000.0x4005", "-e:0x4006"}, 0,
         "  ROM 67% full. 4 out of 6 bytes used.\n", true},
        {"nothing between text start and ROM end", empty_text, {"-btext:0x4000.0x4000", "-e:0x4000"}, 0,
         "  ROM 0% full. 0 out of 0 bytes used.\n", true},
        // The text end is one past the last byte; the range may be full.
        {"text range filled to its last byte", kMainObject, {"-btext:0x4000.0x4003"}, 0,
         "  ROM 1% full. 4 out of 1024 bytes used.\n", true},
        {"one byte more than the text range", five_bytes, {"-btext:0x4000.0x4003"}, 1,
         "{linker} area 'text' not large enough. Want size: 5\n", false},
        // A lit range ending lower sets the last address the text may reach.
        {"text up to the last address of lit", kMainObject, {"-btext:0x4000.0x4005", "-blit:0x3000.0x4003"}, 0,
         "  ROM 1% full. 4 out of 1024 bytes used.\n", true},
        {"text one byte past the last address of lit", five_bytes, {"-btext:0x4000.0x4005", "-blit:0x3000.0x4003"},
         -1, "{linker} Not enough space in 'text' area. Total of 16389 bytes needed.\n", false},
        // Without a text placement the ROM counts from where text was laid out.
        {"no text placement", kMainObject, {}, 0, "  ROM 1% full. 4 out of 131072 bytes used.\n", true},
        {"by how much the text range overflows", five_bytes, {"-btext:0x4000.0x4003"}, 1,
         "lo 16384 hi 16387 size 4\narea 'text' (section of module 'main') overflows its address range by 1 byte\n",
         false},
        // The vectors lie above a text range that ends lower: the image holds
        // them, the ROM end and the summary stay those of the text range.
        {"an absolute area above the ROM end", vectors_above, {"-btext:0xC000.0xDFFF"}, 0,
         "  ROM 1% full. 4 out of 8192 bytes used.\n", true},
        {"a lit range below the text range", kMainObject, {"-btext:0xC000.0xFFDF", "-blit:0x200.0x2FF"}, 1,
         "!ERROR {linker} the -blit range ends at 0x2ff, below the text range that starts at 0xc000: the end of "
         "the lit range is taken as the end of ROM, so place lit in ROM after text\n",
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args{"-R", "-o", dir.file("out"), dir.write("main.o", c.object)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        LinkResult r = run_link_in_process(args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << "\n" << r.err;
        EXPECT_EQ(dir.exists("out.mp"), c.outputs_written) << c.what;
        // The object's text picks out the case with the vector above the ROM end. Its image holds
        // two separate records, at 0xC000 and at 0xFFFE, with nothing written for the gap between
        // them.
        if (c.outputs_written && c.object == vectors_above) {
            EXPECT_EQ(read_file(dir.file("out.hex")), ":04C0000031400002C9\n:02FFFE0000C041\n:00000001FF\n");
        }
        if (c.outputs_written) {
            EXPECT_NE(read_file(dir.file("out.hex")), "") << c.what;
        }
    }
}

// With two formats asked for, either file may be the blocked one, and the other must not be left
// behind. The blocking directory is empty, so a clean-up that simply called remove() on the name
// would succeed in deleting it; the last check rules that out.
TEST_F(Driver, AnOutputNameTakenByADirectoryIsFatalAndTheDirectoryStays) {
    std::string obj = dir_.write("main.o", kMainObject);
    for (const char* blocked : {"out.hex", "out.cof"}) {
        TempDir dir;
        std::filesystem::create_directory(dir.file(blocked));
        LinkResult r = run_link_in_process({"-R", "-fihx_coff", "-o", dir.file("out"), obj});
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, "!E {linker} cannot create '" + dir.file(blocked) + "': Is a directory\n");
        EXPECT_EQ(files_in(dir), std::vector<std::string>{blocked});
        EXPECT_TRUE(std::filesystem::is_directory(dir.file(blocked)));
    }
}

TEST_F(Driver, ALoneQuoteInTheEnvironmentGivesNoWords) {
    std::string obj = dir_.write("main.o", kMainObject);
    LinkEnvironment env;
    // A single character is both the first and the last of the value, so it looks like an opening
    // and a closing quote at once. It must count as no words, and the command line must work as
    // usual.
    env.linker_opts = "\"";
    LinkResult r = run_link_in_process({"-R", "-o", out(), obj}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir_.exists("out.hex"));
}

// The limit applies to the shell's child, so running out of memory cannot harm the test program.
// The output must be exactly one line, starting with the program's path as it was called, and the
// status must be 1.
TEST_F(Driver, ExhaustedMemoryEndsWithOneNamingTheProgram) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    // A million symbols need far more than 60 MB; the program itself
    // starts in less than 10.
    std::string text = "XL\nH 1 areas 1000000 global symbols\nM big\nA text size 2 flags 0\n";
    for (int i = 0; i < 1000000; ++i) text += "S s" + std::to_string(i) + " Def0000\n";
    std::string obj = dir_.write("big.o", text);
    std::string command = std::string("ulimit -v 60000; ") + LODEX_EXE + " -R -btext:0xC000.0xFFDF -o " + out() +
                          " " + obj + " 2>&1";
    std::string output;
    EXPECT_EQ(testing::run_command(command, &output), 1);
    EXPECT_EQ(output, std::string(LODEX_EXE) + ": out of memory\n");
}

// The fourteenth error ends the program, so both links run as processes of their own, with their
// errors sent to a file for counting. Thirteen undefined symbols give 13 lines and the usual
// status 1. Fourteen give 14 lines plus the closing message, 15 in all, and status 255.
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
    // The quote and line break before the closing message belong to the fourteenth error, which
    // must be printed in full before the program stops.
    EXPECT_TRUE(text.ends_with("'\n{linker} Too many errors, exiting...\n")) << text;
}

// A process's exit status keeps only the low eight bits, so the driver's -1 arrives as 255, while
// the 1 of a usage error passes unchanged.
TEST_F(Driver, TheProgramReportsMinusOneAs255) {
    std::string command = std::string(LODEX_EXE) + " -R -o " + out() + " " + dir_.file("absent.o") + " 2>/dev/null";
    EXPECT_EQ(testing::run_command(command), 255);
    EXPECT_EQ(testing::run_command(std::string(LODEX_EXE) + " -z > /dev/null"), 1);
}

}  // namespace
}  // namespace lodex
