// Compiled programs linked with -O, with -elim and with both run in
// mspdebug's simulator to their stop symbol and leave exactly the RAM the
// uncompressed program leaves. The programs (tests/programs) carry what
// Trimwise rewrites: repeated sequences, loops over replaced code, unused
// functions, an interrupt handler entered through its vector, a
// function-pointer table and a callback from it, pushes and pops, and
// SP-relative locals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"

namespace lodex {
namespace {

using testing::contains;
using testing::have_tool;
using testing::LinkResult;
using testing::read_file;
using testing::run_command;
using testing::run_link_in_process;
using testing::shell_word;
using testing::TempDir;

// The path comes from a macro set at build time, so the tests find their objects whatever
// directory they are started from.
const std::string kPrograms = LODEX_SOURCE_DIR "/tests/programs";
// 0xA00 is one past the last byte of the data range 0x200 to 0x9FF given to the linker. The MSP430
// stack grows down from there, so SP is back at this value only when as much was popped as was
// pushed.
constexpr uint32_t kRamDumped = 0x100, kStackTop = 0xA00;

// Where a run stopped and the RAM it left.
struct SimulatorRun {
    // No address is -1, so a field left unset cannot be taken for a stop address or the stack top.
    long pc = -1, sp = -1;
    // One entry per byte, keyed by address. Comparing two of these maps therefore checks which
    // addresses were dumped as well as what they hold.
    std::map<uint32_t, int> memory;
    std::string output;
};

// Runs the image and reads registers and RAM out of the simulator's printed output. It judges
// nothing: the caller has to compare pc with stop, because RAM from a run that ended elsewhere
// proves nothing.
SimulatorRun simulate(const std::string& hex, uint32_t stop, const std::vector<std::string>& setup = {}) {
    SimulatorRun r;
    testing::run_in_simulator(hex, stop, r.output, kRamDumped, setup);
    r.pc = testing::register_value(r.output, "PC");
    r.sp = testing::register_value(r.output, "SP");
    r.memory = testing::parse_memory_dump(r.output);
    return r;
}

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

// The size of an area in a map listing ("text   C000   05AE = ...").
uint32_t map_area_size(const std::string& map, const std::string& area) {
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, address, size;
        // The word "bytes" must also be on the line, so another listing line that merely begins
        // with the area's name is passed over. The size is hexadecimal: 05AE gives 1454.
        if (words >> name >> address >> size && name == area && line.find("bytes") != std::string::npos)
            return static_cast<uint32_t>(std::stoul(size, nullptr, 16));
    }
    return 0;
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
        // The options become part of the file name, as in "features-O-elim", so the plain image is
        // still there to compare when the compressed ones have been written to the same directory.
        std::string base = std::string(p.name);
        for (const std::string& o : options) base += o;
        Linked l;
        // Text ends at 0xFFDF, which keeps it below the MSP430 interrupt vectors at the top of the
        // 64K space.
        std::vector<std::string> args = {"-R", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF", "-f" + format,
                                         "-o", dir_.file(base)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kPrograms + "/" + p.name + ".o");
        l.result = run_link_in_process(args);
        l.hex = dir_.file(base + (format == "mots19" ? ".s19" : ".hex"));
        // Read at once, because a second link with the same options but another format writes its
        // map under the same name.
        l.map = read_file(dir_.file(base + ".mp"));
        l.stop = map_symbol(l.map, "__stop");
        l.text_size = map_area_size(l.map, "text");
        return l;
    }

    // The test framework builds a new fixture for each test, so tests do not see one another's
    // files, and the paths in a Linked are good only within its test.
    TempDir dir_;
};

TEST_F(Programs, CompressedProgramsLeaveTheSameRam) {
    if (!have_tool("mspdebug")) GTEST_SKIP() << "mspdebug is not installed; apt-get install mspdebug";
    for (const Program& p : kProgramList) {
        SCOPED_TRACE(p.name);
        Linked plain = link(p, {});
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        ASSERT_NE(plain.stop, 0u) << plain.map;
        const SimulatorRun base = simulate(plain.hex, plain.stop);
        // These are assertions rather than expectations because this run is the reference for the
        // three compressed ones. A failure ends the whole test, later programs included.
        ASSERT_EQ(base.pc, static_cast<long>(plain.stop)) << base.output;
        ASSERT_EQ(base.sp, static_cast<long>(kStackTop)) << "main returned to the start-up code\n" << base.output;
        const uint32_t sentinel = map_symbol(plain.map, p.sentinel_symbol) + p.sentinel_offset;
        // The lookup below would throw on an address that was not dumped; this reports it as a
        // plain failure first.
        ASSERT_EQ(base.memory.count(sentinel), 1u);
        EXPECT_EQ(base.memory.at(sentinel) | (base.memory.at(sentinel + 1) << 8), p.sentinel) << base.output;

        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-O"}, {"-elim"}, {"-O", "-elim"}}) {
            SCOPED_TRACE(options.size() == 2 ? "-O -elim" : options[0]);
            Linked c = link(p, options);
            ASSERT_EQ(c.result.status, 0) << c.result.err;
            // The pair -O -elim counts as -O here, since only the first option is looked at. For
            // "kernels" it must therefore leave the plain image, although -elim alone shrinks that
            // program: when no repeat is worth a procedure, the elimination is dropped too.
            const bool changes = options[0] == "-elim" || p.abstracts;
            if (changes) {
                EXPECT_LT(c.text_size, plain.text_size) << c.result.err;
                EXPECT_NE(read_file(c.hex), read_file(plain.hex));
            } else {
                EXPECT_TRUE(contains(c.result.err, "no worthwhile duplicate found\n")) << c.result.err;
                EXPECT_EQ(read_file(c.hex), read_file(plain.hex));
            }
            // The stop address comes from this link's own map, since __stop moves when code before
            // it shrinks.
            const SimulatorRun run = simulate(c.hex, c.stop);
            EXPECT_EQ(run.pc, static_cast<long>(c.stop)) << run.output;
            EXPECT_EQ(run.sp, static_cast<long>(kStackTop)) << run.output;
            EXPECT_EQ(run.memory, base.memory) << run.output;
        }
    }
}

// The objects say what the compiled code says: the plain link gives the
// image ld.lld gives of the ELF objects they were made from.
TEST_F(Programs, PlainLinksMatchLld) {
    for (const char* tool : {"ld.lld", "llvm-objcopy", "srec_cmp"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (packages lld, llvm, srecord)";
    for (const Program& p : kProgramList) {
        SCOPED_TRACE(p.name);
        Linked plain = link(p, {});
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        std::string objects;
        // The leading space separates the names on the command line, and the objects keep the
        // order given in the program list.
        for (const std::string& o : p.elf_objects) objects += " " + shell_word(kPrograms + "/" + o);
        const std::string elf = dir_.file(std::string(p.name) + ".elf"), hex = dir_.file(std::string(p.name) + "-lld.hex");
        std::string output;
        // The conversion runs only if the link succeeded, and both send their error text to
        // output, so a failure of either is shown.
        ASSERT_EQ(run_command("ld.lld -m msp430elf -e __start -T " + shell_word(kPrograms + "/program.ld") + objects +
                                  " -o " + shell_word(elf) + " 2>&1 && llvm-objcopy -O ihex " + shell_word(elf) + " " +
                                  shell_word(hex) + " 2>&1",
                              &output),
                  0)
            << output;
        // srec_cmp compares the bytes held at each address, not the text of the files, so the two
        // linkers may split their records differently.
        EXPECT_EQ(run_command("srec_cmp " + shell_word(hex) + " -intel " + shell_word(plain.hex) + " -intel 2>&1", &output),
                  0)
            << output;
    }
}

// After Trimwise the S-records are written from the final image: they load
// the program the HEX file, the map and the symbols describe.
TEST_F(Programs, SRecordsAfterCompressionHoldTheCompressedImage) {
    if (!have_tool("srec_cmp")) GTEST_SKIP() << "srecord is not installed; apt-get install srecord";
    // "features" is the program that -O changes. With "kernels" the image would equal the plain
    // one and the test would show nothing about compressed output.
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
        // The S9 record carries the entry address 0xC000. Its last byte is the checksum: 03 + C0 +
        // 00 = C3, whose complement is 3C.
        EXPECT_TRUE(records.ends_with("S903C0003C\n")) << "the end record names __start";
    }
}


// The C examples (examples/, imported from clang's objects) and their
// runtime, the same way.
TEST_F(Programs, CExamplesCompressedLeaveTheSameRam) {
    if (!have_tool("mspdebug")) GTEST_SKIP() << "mspdebug is not installed; apt-get install mspdebug";
    struct Example {
        const char* name;
        // Given alike to the plain and the compressed runs. "ticker" needs a simulated timer wired
        // to an interrupt, the other two nothing.
        std::vector<std::string> simulator_setup;  // simulated peripherals
    } examples[] = {
        {"checksum", {}},
        {"sort", {}},
        {"ticker", {"simio add timer timer_a", "simio config timer_a irq0 9"}},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        const std::string objects = std::string(LODEX_SOURCE_DIR) + "/examples/" + e.name + "/obj";
        // Does for an example what the fixture's link does for a program, but takes in a whole
        // directory of objects and adds the runtime library's search path.
        auto link_example = [&](const std::vector<std::string>& options, const std::string& base) {
            std::vector<std::string> args = {"-L", LODEX_SOURCE_DIR "/runtime/lib", "-btext:0xC000.0xFFDF",
                                             "-bdata:0x200.0x9FF", "-o", dir_.file(base)};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(objects))
                if (entry.path().extension() == ".o") files.push_back(entry.path().string());
            // Directory order is unspecified. Sorting gives the four links of an example the same
            // object order, without which the layouts could differ and the comparison with the
            // plain HEX file would fail for no good reason.
            std::sort(files.begin(), files.end());
            args.insert(args.end(), files.begin(), files.end());
            Linked l;
            l.result = run_link_in_process(args);
            l.hex = dir_.file(base + ".hex");
            l.map = read_file(dir_.file(base + ".mp"));
            l.stop = map_symbol(l.map, "__stop");
            l.text_size = map_area_size(l.map, "text");
            return l;
        };
        Linked plain = link_example({}, std::string(e.name));
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        const SimulatorRun base = simulate(plain.hex, plain.stop, e.simulator_setup);
        ASSERT_EQ(base.pc, static_cast<long>(plain.stop)) << base.output;
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-O"}, {"-elim"}, {"-O", "-elim"}}) {
            SCOPED_TRACE(options.size() == 2 ? "-O -elim" : options[0]);
            Linked c = link_example(options, std::string(e.name) + (options.size() == 2 ? "-both" : options[0]));
            ASSERT_EQ(c.result.status, 0) << c.result.err;
            // -elim always finds unused runtime code; -O may find nothing
            // worth a procedure, and then the run is discarded whole.
            const bool discarded = contains(c.result.err, "no worthwhile duplicate found\n") ||
                                   contains(c.result.err, "Sorry. No code saving from using the Trimwise\n");
            // A discarded -O -elim run falls to the second branch and must equal the plain image,
            // eliminated code included. With -elim alone the text has to shrink whatever the
            // messages say.
            if (options[0] == "-elim" || !discarded) {
                EXPECT_LT(c.text_size, plain.text_size) << c.result.err;
            } else {
                EXPECT_EQ(read_file(c.hex), read_file(plain.hex)) << c.result.err;
            }
            const SimulatorRun r = simulate(c.hex, c.stop, e.simulator_setup);
            EXPECT_EQ(r.pc, static_cast<long>(c.stop)) << r.output;
            // SP is not compared for the examples; the stop address and the dumped RAM decide.
            EXPECT_EQ(r.memory, base.memory) << r.output;
        }
    }
}

}  // namespace
}  // namespace lodex
