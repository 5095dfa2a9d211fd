// The example program of examples/, linked whole: its summary, its HEX and
// S19 files read back by srecord, a run in mspdebug's MSP430 simulator, and
// the same program assembled by llvm-mc and linked by ld.lld.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/link_fixture.h"
#include "support/simulator.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::LinkResult;
using testing::read_file;
using testing::run_command;
using testing::run_link_in_process;
using testing::TempDir;
using testing::shell_word;
using testing::parse_memory_dump;
using testing::register_value;

const std::string kExamples = LODEX_SOURCE_DIR "/examples";

// The part the example is written for: flash from 0xC000, RAM 0x200..0x9FF.
const std::vector<std::string> kPlacements = {"-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"};

// The library modules the program needs, in library order: what a link with
// libc430.a pulls, and what the explicit link names.
const std::vector<std::string> kNeededLibraryModules = {"ipow", "memset", "mulhi3"};
const std::vector<std::string> kAllLibraryModules = {"ipow", "memcpy", "memset", "mulhi3", "strlen"};

// ROM: text 0xDA (crt430 0x34, main 0x44, calc 0x1A, ipow 0x1E, memset 0x12,
// mulhi3 0x18) + lit 0xC + idata 6 = 236 of 0x10000 - 0xC000; RAM: data 6 +
// bss 0x10. The absolute reset vector counts in neither.
const char* const kSummary =
    "  ROM 2% full. 236 out of 16384 bytes used.\n"
    "  RAM 22 bytes used (does not include stack usage).\n";

using testing::contains;

std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // npos + 1 is 0: a single line
}

class Example : public ::testing::Test {
protected:
    // crt430.o, the program and the library modules it needs, named
    // explicitly: a link that needs no library.
    LinkResult link_objects(const std::string& base, const std::string& format) {
        std::vector<std::string> args = {"-R", "-f" + format, "-o", dir_.file(base)};
        args.insert(args.end(), kPlacements.begin(), kPlacements.end());
        for (const char* object : {"crt430.o", "main.o", "calc.o"}) args.push_back(kExamples + "/" + object);
        for (const std::string& m : kNeededLibraryModules) args.push_back(kExamples + "/libc/" + m + ".o");
        return run_link_in_process(args);
    }

    std::string hex() {
        LinkResult r = link_objects("prog", "intelhex");
        EXPECT_EQ(r.status, 0) << r.err;
        return dir_.file("prog.hex");
    }

    TempDir dir_;
};

TEST_F(Example, LinksIntoHexAndS19WithItsSummary) {
    LinkResult h = link_objects("prog", "intelhex");
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.err, kSummary);
    std::string hex_text = read_file(dir_.file("prog.hex"));
    EXPECT_TRUE(contains(hex_text, ":02FFFE0000C041\n")) << "reset vector at 0xFFFE pointing at 0xC000\n" << hex_text;
    EXPECT_EQ(last_line(hex_text), ":00000001FF");

    LinkResult s = link_objects("prog", "mots19");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, kSummary);
    // The end record carries __start, the first address of text.
    EXPECT_EQ(last_line(read_file(dir_.file("prog.s19"))), "S903C0003C");
}

TEST_F(Example, HexAndS19ReadBackAsTheSameImage) {
    LODEX_REQUIRE_TOOLS("srec_cmp", "srec_info");
    ASSERT_EQ(link_objects("prog", "intelhex").status, 0);
    ASSERT_EQ(link_objects("prog", "mots19").status, 0);
    std::string hex = shell_word(dir_.file("prog.hex")), s19 = shell_word(dir_.file("prog.s19"));

    // srec_info rejects a bad checksum or a malformed line; both files hold
    // the program's ROM bytes and the vector, nothing else.
    for (const std::string& file : {hex + " -intel", s19 + " -motorola"}) {
        std::string info;
        ASSERT_EQ(run_command("srec_info " + file + " 2>&1", &info), 0) << info;
        std::istringstream words(info);
        std::string word, folded;
        while (words >> word) folded += (folded.empty() ? "" : " ") + word;
        EXPECT_TRUE(folded.ends_with("Data: C000 - C0EB FFFE - FFFF")) << info;
    }
    std::string diff;
    EXPECT_EQ(run_command("srec_cmp " + hex + " -intel " + s19 + " -motorola 2>&1", &diff), 0) << diff;
}

TEST_F(Example, RunsInTheSimulatorAndLeavesItsResultsInRam) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    uint32_t stop = testing::example_stop_address();
    ASSERT_NE(stop, 0u) << "no __stop in crt430.o";
    std::string output;
    ASSERT_EQ(testing::run_in_simulator(hex(), stop, output), 0) << output;
    ASSERT_EQ(register_value(output, "PC"), static_cast<long>(stop)) << "did not stop at __stop\n" << output;
    EXPECT_EQ(register_value(output, "SP"), 0xA00) << "main did not return to the start-up code\n" << output;

    struct Expect {
        uint32_t address;
        std::vector<int> bytes;
        const char* what;
    };
    const std::vector<int> filled(8, 0x5A);
    const Expect expected[] = {
        {0x200, {0x03, 0x00}, "main's base: 3, copied from idata"},
        {0x202, {0x35, 0x12}, "main's counter: 0x1234 from idata, incremented"},
        {0x204, {0x01, 0x01}, "calc's calls: 0x100 from idata, one call of checksum"},
        {0x206, {0x14, 0x21}, "result_sum: checksum of the lit table (0x2014) + calc's bias (0x100)"},
        {0x208, {0xF3, 0x00}, "result_pow: ipow(3, 5) = 243, through __mulhi3"},
        {0x20A, {0x15, 0x00}, "result_triple: triple(7) = 21, a jump into __mulhi3"},
        {0x20C, filled, "buffer: memset(buffer, 0x5a, 8)"},
        {0x214, {0x00, 0x00}, "buffer's last two bytes: bss cleared by the start-up code"},
        {0x216, {0xFF, 0xFF}, "past __bss_end: the simulator's erased memory, untouched"},
    };
    std::map<uint32_t, int> ram = parse_memory_dump(output);
    for (const Expect& e : expected) {
        std::vector<int> got;
        for (size_t i = 0; i < e.bytes.size(); ++i) {
            auto it = ram.find(e.address + static_cast<uint32_t>(i));
            got.push_back(it == ram.end() ? -1 : it->second);
        }
        EXPECT_EQ(got, e.bytes) << e.what << "\n" << output;
    }
}

std::string build_library(const TempDir& dir) {
    std::string archive = dir.file("lib/libc430.a");
    std::string command = "mkdir -p " + shell_word(dir.file("lib")) + " && " +
                          shell_word(LODEX_BINARY_DIR "/tools/mklib") + " " + shell_word(archive);
    for (const std::string& m : kAllLibraryModules) command += " " + shell_word(kExamples + "/libc/" + m + ".o");
    std::string output;
    EXPECT_EQ(run_command(command + " 2>&1", &output), 0) << output;
    return archive;
}

// The ordinary link: crt430.o and libc430.a come from the search paths, and
// of the library only the modules the program needs, directly or through
// another library module, are linked, in library order. So the image is the
// one of the explicit link, to the byte.
TEST_F(Example, LinksWithItsStartUpModuleAndLibraryPullingOnlyWhatItNeeds) {
    build_library(dir_);
    std::vector<std::string> args = {"-L", kExamples, "-L", dir_.file("lib"), "-o", dir_.file("searched")};
    args.insert(args.end(), kPlacements.begin(), kPlacements.end());
    args.push_back(kExamples + "/main.o");
    args.push_back(kExamples + "/calc.o");
    LinkResult r = run_link_in_process(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kSummary);
    EXPECT_EQ(read_file(dir_.file("searched.hex")), read_file(hex()));

    std::string map = read_file(dir_.file("searched.mp"));
    EXPECT_TRUE(contains(map, "[ ipow, memset, mulhi3 ]")) << map;
    EXPECT_FALSE(contains(map, "memcpy")) << map;
    EXPECT_FALSE(contains(map, "strlen")) << map;
}

// The script the README quotes, run as a whole process over the lodex and
// mklib executables.
TEST_F(Example, BuildScriptWritesTheSameHexAndS19) {
    std::string out = dir_.file("script");
    std::string output;
    ASSERT_EQ(run_command(shell_word(kExamples + "/build.sh") + " " + shell_word(LODEX_BINARY_DIR) + " " +
                              shell_word(out) + " 2>&1",
                          &output),
              0)
        << output;
    EXPECT_EQ(output, std::string(kSummary) + kSummary);
    EXPECT_EQ(read_file(out + "/prog.hex"), read_file(hex()));
    ASSERT_EQ(link_objects("prog", "mots19").status, 0);
    EXPECT_EQ(read_file(out + "/prog.s19"), read_file(dir_.file("prog.s19")));
}

// The assembly sources beside the objects, assembled by llvm-mc and linked
// by ld.lld in the same layout, give the same image: the hand-written
// objects say what their sources say, and lodex relocates them as ld.lld
// relocates the ELF objects.
TEST_F(Example, MatchesTheSourcesAssembledByLlvmMcAndLinkedByLld) {
    LODEX_REQUIRE_TOOLS("llvm-mc", "ld.lld", "llvm-objcopy", "srec_cmp");
    std::vector<std::string> sources = {"crt430", "main", "calc"};
    for (const std::string& m : kNeededLibraryModules) sources.push_back("libc/" + m);
    std::string objects;
    for (const std::string& s : sources) {
        std::string elf = dir_.file(s.substr(s.rfind('/') + 1) + ".elf");
        std::string output;
        ASSERT_EQ(run_command("llvm-mc -triple=msp430 -filetype=obj " + shell_word(kExamples + "/" + s + ".s") + " -o " +
                                  shell_word(elf) + " 2>&1",
                              &output),
                  0)
            << output;
        objects += " " + shell_word(elf);
    }
    // The areas in the order lodex lays them out: text, lit and idata in
    // flash, data and then bss in RAM, the vector where its address says.
    std::string script = dir_.write("example.ld",
                                    "MEMORY {\n"
                                    "  RAM (rw) : ORIGIN = 0x0200, LENGTH = 0x0800\n"
                                    "  ROM (rx) : ORIGIN = 0xC000, LENGTH = 0x3FE0\n"
                                    "  VEC (r)  : ORIGIN = 0xFFFE, LENGTH = 2\n"
                                    "}\n"
                                    "SECTIONS {\n"
                                    "  /DISCARD/ : { *(.text) *(.data) *(.bss) }\n"
                                    "  text : { *(text) } > ROM\n"
                                    "  lit : { *(lit) } > ROM\n"
                                    "  idata : { *(idata) } > ROM\n"
                                    "  data (NOLOAD) : { *(data) } > RAM\n"
                                    "  __data_end = .;\n"
                                    "  bss (NOLOAD) : { *(bss) } > RAM\n"
                                    "  __bss_end = .;\n"
                                    "  vectors : { *(vectors) } > VEC\n"
                                    "}\n");
    std::string reference = dir_.file("reference.elf"), reference_hex = dir_.file("reference.hex");
    std::string output;
    ASSERT_EQ(run_command("ld.lld -m msp430elf -e __start -T " + shell_word(script) + objects + " -o " +
                              shell_word(reference) + " 2>&1 && llvm-objcopy -O ihex " + shell_word(reference) + " " +
                              shell_word(reference_hex) + " 2>&1",
                          &output),
              0)
        << output;
    EXPECT_EQ(run_command("srec_cmp " + shell_word(reference_hex) + " -intel " + shell_word(hex()) + " -intel 2>&1", &output),
              0)
        << output;
}

}  // namespace
}  // namespace lodex
