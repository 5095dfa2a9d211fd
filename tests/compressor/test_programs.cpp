// Compiled programs linked under every Trimwise mode (support/c_examples:
// -O, -elim and both) run in mspdebug's simulator to their stop symbol and leave exactly the RAM the
// uncompressed program leaves. The programs (tests/programs) carry what
// Trimwise rewrites: repeated sequences, loops over replaced code, unused
// functions, an interrupt handler entered through its vector, a
// function-pointer table and a callback from it, pushes and pops, and
// SP-relative locals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/c_examples.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkMode;
using testing::LinkResult;
using testing::read_file;
using testing::run_command;
using testing::run_link_in_process;
using testing::shell_word;
using testing::SimulatorRun;
using testing::TempDir;

const std::string kPrograms = LODEX_SOURCE_DIR "/tests/programs";
constexpr uint32_t kStackTop = 0xA00;

struct Program {
    const char* name;
    std::vector<std::string> elf_objects;  // what the object was made from
    const char* sentinel_symbol;           // main's last store
    // In bytes from the symbol. The sentinel is a 16-bit word stored low byte first, so for
    // "features" 0xEF is expected at results + 62 and 0xBE at results + 63.
    uint32_t sentinel_offset;
    int sentinel;
    // Where this is false, a link with -O must report that it found no duplicate and write the
    // same HEX file as the plain link.
    bool abstracts;  // -O finds repeats worth a procedure
};

const Program kProgramList[] = {
    {"features", {"features-crt.elf", "features-features.c.elf", "features-probes.s.elf"}, "results", 62, 0xBEEF, true},
    {"kernels", {"kernels-crt.elf", "kernels-kernels.c.elf"}, "out", 82, 0xC0DE, false},
};

// The address of a symbol in a map listing, or 0 where it has none.
uint32_t map_symbol(const std::string& map, const std::string& name) {
    // The helper reports a missing symbol as a negative number. Zero can stand for it here because
    // text is placed from 0xC000 and data from 0x200.
    const long address = testing::map_symbol_address(map, name);
    return address < 0 ? 0 : static_cast<uint32_t>(address);
}

// The members hex and map differ in kind: hex is the path of the image, map is the text of the
// listing. The numbers taken from the map mean something only when result.status is 0.
struct Linked {
    LinkResult result;
    std::string hex, map;
    uint32_t stop = 0, text_size = 0;
};

class Programs : public ::testing::Test {
protected:
    Linked link(const Program& p, const std::vector<std::string>& options, const std::string& format = "intelhex") {
        std::string base = std::string(p.name);
        for (const std::string& o : options) base += o;
        Linked l;
        std::vector<std::string> args = {"-R", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF", "-f" + format,
                                         "-o", dir_.file(base)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kPrograms + "/" + p.name + ".o");
        l.result = run_link_in_process(args);
        l.hex = dir_.file(base + (format == "mots19" ? ".s19" : ".hex"));
        l.map = read_file(dir_.file(base + ".mp"));
        l.stop = map_symbol(l.map, "__stop");
        l.text_size = testing::map_area_size(l.map, "text");
        return l;
    }

    // The test framework builds a new fixture for each test, so tests do not see one another's
    // files, and the paths in a Linked are good only within its test.
    TempDir dir_;
};

TEST_F(Programs, CompressedProgramsLeaveTheSameRam) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    for (const Program& p : kProgramList) {
        SCOPED_TRACE(p.name);
        Linked plain = link(p, {});
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        ASSERT_NE(plain.stop, 0u) << plain.map;
        const SimulatorRun base = testing::simulate(plain.hex, plain.stop);
        ASSERT_EQ(base.pc, static_cast<long>(plain.stop)) << base.output;
        ASSERT_EQ(base.sp, static_cast<long>(kStackTop)) << "main returned to the start-up code\n" << base.output;
        const uint32_t sentinel = map_symbol(plain.map, p.sentinel_symbol) + p.sentinel_offset;
        ASSERT_EQ(base.ram.count(sentinel), 1u);
        EXPECT_EQ(base.ram.at(sentinel) | (base.ram.at(sentinel + 1) << 8), p.sentinel) << base.output;

        for (const LinkMode& mode : testing::link_modes()) {
            if (mode.options.empty()) continue;
            SCOPED_TRACE(mode.name);
            Linked c = link(p, mode.options);
            ASSERT_EQ(c.result.status, 0) << c.result.err;
            const bool changes = mode.always_shrinks || p.abstracts;
            if (changes) {
                EXPECT_LT(c.text_size, plain.text_size) << c.result.err;
                EXPECT_NE(read_file(c.hex), read_file(plain.hex));
            } else {
                EXPECT_TRUE(contains(c.result.err, "no worthwhile duplicate found\n")) << c.result.err;
                EXPECT_EQ(read_file(c.hex), read_file(plain.hex));
            }
            const SimulatorRun run = testing::simulate(c.hex, c.stop);
            EXPECT_EQ(run.pc, static_cast<long>(c.stop)) << run.output;
            EXPECT_EQ(run.sp, static_cast<long>(kStackTop)) << run.output;
            EXPECT_EQ(run.ram, base.ram) << run.output;
        }
    }
}

// The objects say what the compiled code says: the plain link gives the
// image ld.lld gives of the ELF objects they were made from.
TEST_F(Programs, PlainLinksMatchLld) {
    LODEX_REQUIRE_TOOLS("ld.lld", "llvm-objcopy", "srec_cmp");
    for (const Program& p : kProgramList) {
        SCOPED_TRACE(p.name);
        Linked plain = link(p, {});
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        std::string objects;
        for (const std::string& o : p.elf_objects) objects += " " + shell_word(kPrograms + "/" + o);
        const std::string elf = dir_.file(std::string(p.name) + ".elf"), hex = dir_.file(std::string(p.name) + "-lld.hex");
        std::string output;
        ASSERT_EQ(run_command("ld.lld -m msp430elf -e __start -T " + shell_word(kPrograms + "/program.ld") + objects +
                                  " -o " + shell_word(elf) + " 2>&1 && llvm-objcopy -O ihex " + shell_word(elf) + " " +
                                  shell_word(hex) + " 2>&1",
                              &output),
                  0)
            << output;
        EXPECT_EQ(run_command("srec_cmp " + shell_word(hex) + " -intel " + shell_word(plain.hex) + " -intel 2>&1", &output),
                  0)
            << output;
    }
}

// After Trimwise the S-records are written from the final image: they load
// the program the HEX file, the map and the symbols describe.
TEST_F(Programs, SRecordsAfterCompressionHoldTheCompressedImage) {
    LODEX_REQUIRE_TOOLS("srec_cmp");
    const Program& p = kProgramList[0];
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-O"}, {"-O", "-elim"}}) {
        Linked hex = link(p, options);
        Linked s19 = link(p, options, "mots19");
        ASSERT_EQ(hex.result.status, 0) << hex.result.err;
        ASSERT_EQ(s19.result.status, 0) << s19.result.err;
        std::string output;
        EXPECT_EQ(run_command("srec_cmp " + shell_word(hex.hex) + " -intel " + shell_word(s19.hex) + " -motorola 2>&1",
                              &output),
                  0)
            << output;
        const std::string records = read_file(s19.hex);
        EXPECT_TRUE(records.ends_with("S903C0003C\n")) << "the end record names __start";
    }
}


}  // namespace
}  // namespace lodex
