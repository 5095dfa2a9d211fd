// The ELF executable, read by the tools that firmware developers load and
// debug with: llvm-readelf reads every part of it without a warning, the
// bytes llvm-objcopy takes from it are lodex's own HEX, mspdebug runs it,
// llvm-objdump disassembles its text under the symbols' names.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/elfout.h"
#include "link/link.h"
#include "support/debug_program.h"
#include "support/elf_tools.h"
#include "support/link_fixture.h"
#include "support/object_text.h"
#include "support/simulator.h"
#include "support/tools.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::contains;
using testing::debug_file_facts;
using testing::dwarf_facts;
using testing::expect_loaded_bytes_equal_hex;
using testing::has_warning;
using testing::LinkResult;
using testing::map_symbols;
using testing::read_elf;
using testing::read_file;
using testing::ReadelfReport;
using testing::run_command;
using testing::run_link_in_process;
using testing::shell_word;
using testing::SourceFacts;
using testing::TempDir;

const std::string kExamples = LODEX_SOURCE_DIR "/examples";

// The example program with the library modules it needs, named explicitly,
// on the part it is written for: flash from 0xC000, RAM 0x200..0x9FF.
std::vector<std::string> example_link(const std::string& base, const std::string& format,
                                      const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-R", "-f" + format, "-o", base, "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const char* m : {"crt430", "main", "calc", "libc/ipow", "libc/memset", "libc/mulhi3"})
        args.push_back(kExamples + "/" + m + ".o");
    return args;
}


class ElfOutput : public ::testing::Test {
protected:
    void SetUp() override {
        LODEX_REQUIRE_TOOLS("llvm-readelf", "llvm-objcopy", "llvm-objdump", "srec_cmp");
    }

    // Links the example into dir_/base.hex and base.elf.
    std::string link(const std::string& base, const std::vector<std::string>& extra = {}) {
        LinkResult r = run_link_in_process(example_link(dir_.file(base), "ihx_elf", extra));
        EXPECT_EQ(r.status, 0) << r.err;
        return dir_.file(base);
    }

    ReadelfReport readelf(const std::string& elf) {
        int status = 0;
        ReadelfReport r = read_elf(elf, &status);
        EXPECT_EQ(status, 0) << r.text;
        EXPECT_FALSE(has_warning(r.text)) << r.text;
        return r;
    }

    TempDir dir_;
};

TEST_F(ElfOutput, ReadelfReadsHeaderSegmentsSectionsAndSymbols) {
    std::string base = link("prog");
    ReadelfReport r = readelf(base + ".elf");
    EXPECT_EQ(r.header["Class"], "ELF32");
    EXPECT_EQ(r.header["Data"], "2's complement, little endian");
    EXPECT_EQ(r.header["Type"], "EXEC (Executable file)");
    EXPECT_EQ(r.header["Machine"], "Texas Instruments msp430 microcontroller");
    EXPECT_EQ(r.header["Entry point address"], "0xC000") << "__start";

    // One segment per run of the image, the initialised data cut out of
    // the ROM run: it loads at idata (0xC0E6) and runs at data (0x200).
    ASSERT_EQ(r.segments.size(), 3u) << r.text;
    struct Seg {
        uint32_t vaddr, paddr, size;
        const char* flags;
    } expected_segments[] = {{0xC000, 0xC000, 0xE6, "RE"}, {0x200, 0xC0E6, 6, "RW"}, {0xFFFE, 0xFFFE, 2, "R"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& got = r.segments[i];
        const Seg& want = expected_segments[i];
        EXPECT_EQ(got.vaddr, want.vaddr) << i;
        EXPECT_EQ(got.paddr, want.paddr) << i;
        EXPECT_EQ(got.filesz, want.size) << i;
        EXPECT_EQ(got.memsz, want.size) << i;
        EXPECT_EQ(got.flags, want.flags) << i;
    }

    struct Sec {
        const char* name;
        const char* type;
        uint32_t address, size;
        const char* flags;
    } expected_sections[] = {
        {".text", "PROGBITS", 0xC000, 0xDA, "AX"}, {".rodata", "PROGBITS", 0xC0DA, 0xC, "A"},
        {".data", "PROGBITS", 0x200, 6, "WA"},     {".bss", "NOBITS", 0x206, 0x10, "WA"},
        {"vectors", "PROGBITS", 0xFFFE, 2, "A"},   {".symtab", "SYMTAB", 0, 0x110, ""},
        {".strtab", "STRTAB", 0, 0x91, ""},        {".shstrtab", "STRTAB", 0, 0x3C, ""},
    };
    ASSERT_EQ(r.sections.size(), std::size(expected_sections) + 1) << r.text;
    EXPECT_EQ(r.sections[0].type, "NULL");
    std::map<std::string, int> index;
    for (size_t i = 0; i < std::size(expected_sections); ++i) {
        const Sec& want = expected_sections[i];
        const auto& got = r.sections[static_cast<int>(i + 1)];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.type, want.type) << want.name;
        if (got.type != "SYMTAB" && got.type != "STRTAB") {
            EXPECT_EQ(got.address, want.address) << want.name;
            EXPECT_EQ(got.size, want.size) << want.name;
        }
        EXPECT_EQ(got.flags, want.flags) << want.name;
        index[want.name] = static_cast<int>(i + 1);
    }

    // The same symbols at the same addresses as the map listing, each in
    // the section of its area; what lies in no section is absolute.
    std::map<std::string, uint32_t> listed = map_symbols(read_file(base + ".mp"));
    ASSERT_GE(listed.size(), 10u);
    ASSERT_EQ(r.symbols.size(), listed.size()) << r.text;
    for (const auto& [name, address] : listed) {
        auto it = r.symbols.find(name);
        ASSERT_NE(it, r.symbols.end()) << name;
        EXPECT_EQ(it->second.value, address) << name;
        EXPECT_EQ(it->second.bind, "GLOBAL") << name;
        // No function markers in the example: code labels have no type; a
        // symbol inside a data section names an object, an area's end none.
        const bool object = name == "bias" || name == "__reset_vector";
        EXPECT_EQ(it->second.type, object ? "OBJECT" : "NOTYPE") << name;
    }
    const std::pair<const char*, std::string> in_section[] = {
        {"__start", std::to_string(index[".text"])},          {"main", std::to_string(index[".text"])},
        {"__text_end", std::to_string(index[".text"])},       {"bias", std::to_string(index[".rodata"])},
        {"__data_end", std::to_string(index[".data"])},       {"__bss_end", std::to_string(index[".bss"])},
        {"__reset_vector", std::to_string(index["vectors"])}, {"__idata_end", "ABS"},
    };
    for (const auto& [name, ndx] : in_section) EXPECT_EQ(r.symbols[name].ndx, ndx) << name;
}

// Layouts that change the segments: the default one, a constant table in
// the second 64 KiB, and -F, whose HEX covers all memory with the fill.
TEST_F(ElfOutput, LoadedBytesAreTheHexOfTheSameLink) {
    // A table above 64 KiB that no 16-bit field names.
    auto far_object = [this] {
        return dir_.write("far.o", "XL\nH 1 areas 0 global symbols\nM far\nA far size 4 flags 0\n"
                                   "T 00 00 01 02 03 04\nR 00 00 00 00\n");
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        size_t segments;
    } cases[] = {
        {"plain", {}, 3},
        {"far_above_64k", {"-bfar:0x10100.0x1FFFF", far_object()}, 4},
        {"filled", {"-F0x3F"}, 1},
    };
    for (const Case& c : cases) {
        std::string base = link(c.name, c.options);
        ReadelfReport r = readelf(base + ".elf");
        EXPECT_EQ(r.segments.size(), c.segments) << c.name << "\n" << r.text;
        expect_loaded_bytes_equal_hex(base);
    }
}

TEST_F(ElfOutput, RunsInTheSimulatorWithTheResultsOfTheHex) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    std::string base = link("prog");
    uint32_t stop = testing::example_stop_address();
    ASSERT_NE(stop, 0u);
    std::string from_hex, from_elf;
    ASSERT_EQ(testing::run_in_simulator(base + ".hex", stop, from_hex), 0) << from_hex;
    ASSERT_EQ(testing::run_in_simulator(base + ".elf", stop, from_elf), 0) << from_elf;
    EXPECT_EQ(testing::register_value(from_elf, "PC"), static_cast<long>(stop)) << from_elf;
    EXPECT_EQ(testing::register_value(from_elf, "SP"), 0xA00) << from_elf;
    std::map<uint32_t, int> ram = testing::parse_memory_dump(from_elf);
    ASSERT_EQ(ram.size(), 32u) << from_elf;
    EXPECT_EQ(ram, testing::parse_memory_dump(from_hex));
    EXPECT_EQ(ram[0x208], 0xF3) << "ipow(3, 5), with base copied from the ELF's .data image\n" << from_elf;
}

// Every symbol of .text labels the disassembly at its address (of several
// at one address, llvm-objdump shows one).
TEST_F(ElfOutput, ObjdumpDisassemblesTextUnderTheSymbolNames) {
    std::string base = link("prog");
    std::string dump;
    ASSERT_EQ(run_command("llvm-objdump -d " + shell_word(base + ".elf") + " 2>&1", &dump), 0) << dump;
    EXPECT_FALSE(has_warning(dump)) << dump;
    EXPECT_TRUE(contains(dump, "Disassembly of section .text:")) << dump;
    EXPECT_FALSE(contains(dump, "Disassembly of section .rodata:")) << dump;
    std::map<std::string, uint32_t> listed = map_symbols(read_file(base + ".mp"));
    std::map<uint32_t, std::vector<std::string>> by_address;
    for (const auto& [name, address] : listed)
        if (address >= 0xC000 && address < 0xC0DA) by_address[address].push_back(name);
    ASSERT_GE(by_address.size(), 8u);
    for (const auto& [address, names] : by_address) {
        bool labelled = false;
        for (const std::string& name : names)
            labelled |= contains(dump, strprintf("%08x <%s>:\n", address, name.c_str()));
        EXPECT_TRUE(labelled) << names.front() << " at " << std::hex << address << "\n" << dump;
    }
    // main's first instruction and its call of checksum, at their addresses.
    EXPECT_TRUE(contains(dump, "0000c034 <main>:\n    c034: 3c 40 da c0  \tmov\t#49370, r12")) << dump;
    EXPECT_TRUE(contains(dump, strprintf("call\t#%u", listed["checksum"]))) << dump;
}

// -felf writes the ELF alone, -fihx_elf the HEX beside it; the same link
// twice gives the same bytes (nothing in the file depends on the clock).
TEST(ElfFormats, ElfAloneOrWithHexAndTheSameBytesEachTime) {
    TempDir dir;
    LinkResult r = run_link_in_process(example_link(dir.file("alone"), "elf"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("alone.elf"));
    EXPECT_FALSE(dir.exists("alone.hex"));
    EXPECT_TRUE(dir.exists("alone.mp"));

    for (const char* base : {"both1", "both2"}) {
        LinkResult b = run_link_in_process(example_link(dir.file(base), "ihx_elf"));
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(dir.exists(std::string(base) + ".hex"));
    }
    std::string elf = read_file(dir.file("both1.elf"));
    ASSERT_GT(elf.size(), 52u);
    EXPECT_EQ(elf.substr(0, 4),
              "\x7f"
              "ELF");
    EXPECT_EQ(read_file(dir.file("both2.elf")), elf);
    EXPECT_EQ(read_file(dir.file("alone.elf")), elf);
}

// A link that fails leaves no ELF file: not a partial one, nor the one an
// earlier link wrote under that name.
TEST(ElfFormats, AFailedLinkLeavesNoElfFile) {
    TempDir dir;
    ASSERT_EQ(run_link_in_process(example_link(dir.file("prog"), "elf")).status, 0);
    ASSERT_TRUE(dir.exists("prog.elf"));
    std::vector<std::string> args = example_link(dir.file("prog"), "elf");
    args.pop_back();  // without mulhi3, its callers' references stay undefined
    LinkResult r = run_link_in_process(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "undefined symbol '__mulhi3'")) << r.err;
    EXPECT_FALSE(dir.exists("prog.elf"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("prog.elf")) << entry.path();
}

// A function with its compiler markers, $sb$f at its first byte and $se$f
// just past its last, is a sized FUNC symbol; the markers themselves are
// left out, and a label without markers stays untyped.
TEST(ElfSymbols, FunctionMarkersGiveTypeAndSize) {
    LODEX_REQUIRE_TOOLS("llvm-readelf", "llvm-objdump");
    TempDir dir;
    const std::string object =
        "XL\n"
        "H 2 areas 6 global symbols\n"
        "M fn\n"
        "A text size A flags 0\n"
        "S f Def 0\n"
        "S $sb$f Def 0\n"
        "S $se$f Def 6\n"
        "S g Def 6\n"
        "S g_end Def A\n"
        "A bss size 2 flags 20\n"
        "S counter Def 0\n"
        "T 00 00 1F 53 1F 53 30 41 0F 43 30 41\n"
        "R 00 00 00 00\n";
    LinkResult r = testing::link_objects(dir, {"-felf", "-btext:0xC000.0xFFDF", "-bbss:0x200.0x9FF"}, {object});
    ASSERT_EQ(r.status, 0) << r.err;
    int status = 0;
    ReadelfReport elf = read_elf(dir.file("out.elf"), &status);
    ASSERT_EQ(status, 0) << elf.text;
    EXPECT_FALSE(has_warning(elf.text)) << elf.text;
    const struct {
        const char* name;
        uint32_t value, size;
        const char* type;
    } expected[] = {
        {"f", 0xC000, 6, "FUNC"},
        {"g", 0xC006, 0, "NOTYPE"},
        {"g_end", 0xC00A, 0, "NOTYPE"},
        {"counter", 0x200, 0, "OBJECT"},
    };
    for (const auto& e : expected) {
        auto it = elf.symbols.find(e.name);
        ASSERT_NE(it, elf.symbols.end()) << e.name << "\n" << elf.text;
        EXPECT_EQ(it->second.value, e.value) << e.name;
        EXPECT_EQ(it->second.size, e.size) << e.name;
        EXPECT_EQ(it->second.type, e.type) << e.name;
    }
    EXPECT_EQ(elf.symbols.count("$sb$f"), 0u);
    EXPECT_EQ(elf.symbols.count("$se$f"), 0u);

    std::string dump;
    ASSERT_EQ(run_command("llvm-objdump -d " + shell_word(dir.file("out.elf")) + " 2>&1", &dump), 0) << dump;
    EXPECT_TRUE(contains(dump, "0000c000 <f>:\n")) << dump;
    EXPECT_TRUE(contains(dump, "0000c006 <g>:\n")) << dump;
}

// An image of 65536 separate written bytes needs more program headers than
// e_phnum holds, and a RAM area over them more sections than e_shnum holds:
// counted errors, and the file stays empty rather than carry a wrapped count.
TEST(ElfLimits, CountsAFieldCannotHoldAreCountedErrors) {
    TempDir dir;
    std::ostringstream out, err;
    Link lk(out, err);
    create_memory_maps(lk, 0xFF, 0x20000);
    Image& map = find_memory_map(lk, 0);
    for (uint32_t a = 0; a < 0x20000; a += 2) {
        map.written[a] = 1;
        map.bytes[a] = static_cast<uint8_t>(a >> 1);
    }
    Area& area = lk.areas.area_storage.emplace_back();
    area.name = "data";
    area.flags = A_RAM;  // its unwritten bytes are NOBITS sections
    AreaSection* section = lk.areas.new_section();
    section->area = &area;
    section->size = 0x20000;
    area.sections.push_back(section);
    lk.areas.list.push_back(&area);

    lk.outputs.elf = create_output_file(lk, dir.file("many"), "elf", true);
    const std::string written = lk.outputs.elf->temp_name;
    write_elf(lk);
    close_output_file(lk, lk.outputs.elf);
    ASSERT_TRUE(std::filesystem::exists(written)) << written;
    EXPECT_EQ(std::filesystem::file_size(written), 0u);
    EXPECT_EQ(lk.diag.error_count, 2) << err.str();
    const std::string name = dir.file("many.elf");
    EXPECT_TRUE(contains(err.str(), "cannot write '" + name +
                                        "': program header count 65536 is more than its ELF field "
                                        "holds (65534)"))
        << err.str();
    EXPECT_TRUE(contains(err.str(), "cannot write '" + name +
                                        "': section count 131076 is more than its ELF field "
                                        "holds (65279)"))
        << err.str();
}

// With -g the ELF file carries a line table and compile units that say what
// the debug file says: each source file's lines at their addresses, and its
// functions from their first address to their end. The debug records'
// file-local symbols are local symbols of their file.
TEST(ElfDwarf, LinesAndFunctionsAreThoseOfTheDebugFile) {
    LODEX_REQUIRE_TOOLS("llvm-dwarfdump", "llvm-readelf", "llvm-addr2line");
    TempDir dir;
    LinkResult r = testing::link_debug_program(dir, {"-g", "-felf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string elf = shell_word(dir.file("out.elf"));
    const testing::DwarfDump dwarf = testing::dump_dwarf(dir.file("out.elf"));
    EXPECT_TRUE(dwarf.verified) << dwarf.verify;
    const std::string& line_dump = dwarf.lines;
    const std::string& info_dump = dwarf.info;
    EXPECT_FALSE(has_warning(line_dump + info_dump)) << line_dump << info_dump;

    std::map<std::string, SourceFacts> want = debug_file_facts(read_file(dir.file("out.dbg")));
    std::map<std::string, SourceFacts> got = dwarf_facts(line_dump, info_dump);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(got.size(), want.size()) << line_dump << info_dump;
    for (const auto& [file, facts] : want) {
        EXPECT_FALSE(facts.rows.empty()) << file;
        EXPECT_EQ(got[file].rows, facts.rows) << file << "\n" << line_dump;
        EXPECT_EQ(got[file].functions, facts.functions) << file << "\n" << info_dump;
    }
    EXPECT_EQ(got["main.c"].functions.size(), 2u) << info_dump;
    EXPECT_TRUE(contains(info_dump, "DW_AT_name\t(\"/src/lib/utilities_for_long_names_123.c\")")) << info_dump;

    // The compile units name their code, so a tool finds the source line of
    // an address: every row's, from its own file.
    for (const auto& [file, facts] : want) {
        std::string addresses;
        for (const auto& [address, line] : facts.rows) addresses += strprintf(" 0x%X", address);
        std::string lines;
        ASSERT_EQ(run_command("llvm-addr2line -e " + elf + addresses + " 2>&1", &lines), 0) << lines;
        std::string expected;
        const std::string dir = file == "utilities_for_long_names_123.c" ? "/src/lib/" : "/src/app/";
        for (const auto& [address, line] : facts.rows) expected += dir + file + ":" + std::to_string(line) + "\n";
        EXPECT_EQ(lines, expected) << file;
    }

    int status = 0;
    ReadelfReport symbols = read_elf(dir.file("out.elf"), &status);
    ASSERT_EQ(status, 0) << symbols.text;
    EXPECT_FALSE(has_warning(symbols.text)) << symbols.text;
    for (const char* section : {".debug_info", ".debug_abbrev", ".debug_line"})
        EXPECT_TRUE(contains(symbols.text, section)) << section;
    const struct {
        const char* name;
        const char* type;
        const char* bind;
    } expected[] = {
        {"main.c", "FILE", "LOCAL"},  {"io.c", "FILE", "LOCAL"},    {"helper", "NOTYPE", "LOCAL"},
        {"total", "OBJECT", "LOCAL"}, {"main", "NOTYPE", "GLOBAL"}, {"io_put_char", "NOTYPE", "GLOBAL"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(symbols.symbols[e.name].type, e.type) << e.name << "\n" << symbols.text;
        EXPECT_EQ(symbols.symbols[e.name].bind, e.bind) << e.name;
    }
    EXPECT_EQ(symbols.symbols["helper"].value, 0x4410u);
    EXPECT_EQ(symbols.symbols.count("main.c:helper"), 0u);
}

// Without -g there is no DWARF.
TEST(ElfDwarf, NoDebugSectionsWithoutG) {
    LODEX_REQUIRE_TOOLS("llvm-readelf");
    TempDir dir;
    LinkResult r = testing::link_debug_program(dir, {"-felf"});
    ASSERT_EQ(r.status, 0) << r.err;
    int status = 0;
    ReadelfReport elf = read_elf(dir.file("out.elf"), &status);
    ASSERT_EQ(status, 0) << elf.text;
    EXPECT_FALSE(contains(elf.text, ".debug_")) << elf.text;
    EXPECT_FALSE(contains(elf.text, "FILE")) << elf.text;
}

}  // namespace
}  // namespace lodex
