// The ELF file of compiled programs compressed by Trimwise: what the tools
// load from it is lodex's HEX of the same link, it runs in the simulator
// like the uncompressed program, its symbols are the map listing's (those
// that -elim deleted left out), and with -g its DWARF follows the debug
// file's addresses after compression.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/elf_tools.h"
#include "support/link_fixture.h"
#include "support/simulator.h"
#include "support/tools.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::read_file;
using testing::ReadelfReport;
using testing::run_command;
using testing::run_link_in_process;
using testing::shell_word;
using testing::TempDir;

const std::string kPrograms = LODEX_SOURCE_DIR "/tests/programs";
constexpr uint32_t kRamDumped = 0x100;

const std::vector<std::vector<std::string>> kCompressions = {{},      {"-O"},  {"-elim"},      {"-O", "-elim"},
                                                             {"-gc"}, {"-O2"}, {"-O2", "-gc"}};


// The names in "symbol NAME is unused" lines.
std::set<std::string> unused_functions(const std::string& err) {
    std::set<std::string> names;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("symbol ") && line.ends_with(" is unused"))
            names.insert(line.substr(7, line.size() - 7 - 10));
    return names;
}

// Whether the link was given the option. (Not a search of the base name,
// whose temporary directory may itself be named "...-O...".)
bool given(const std::vector<std::string>& options, const char* option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// The index of the section of that name, as llvm-readelf prints it.
std::string elf_section_index(const ReadelfReport& elf, const std::string& name) {
    for (const auto& [index, section] : elf.sections)
        if (section.name == name) return std::to_string(index);
    return "";
}

class ElfCompressed : public ::testing::Test {
protected:
    void SetUp() override {
        LODEX_REQUIRE_TOOLS("llvm-readelf", "llvm-objcopy", "llvm-objdump", "llvm-dwarfdump", "srec_cmp", "mspdebug");
    }

    // Links object into dir_/<name><options> as HEX and ELF.
    std::string link(const std::string& name, const std::string& object, const std::vector<std::string>& options,
                     LinkResult& result) {
        std::string base = dir_.file(name);
        for (const std::string& o : options) base += o;
        std::vector<std::string> args = {"-R", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF", "-fihx_elf", "-o", base};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(object);
        result = run_link_in_process(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return base;
    }

    TempDir dir_;
};

TEST_F(ElfCompressed, ProgramsLoadRunAndListTheirSymbolsAsTheHexAndMapSay) {
    for (const char* program : {"features", "kernels"}) {
        std::map<uint32_t, int> plain_ram;
        for (const std::vector<std::string>& options : kCompressions) {
            LinkResult r;
            const std::string base = link(program, kPrograms + "/" + program + ".o", options, r);
            SCOPED_TRACE(base);
            int status = 0;
            ReadelfReport elf = testing::read_elf(base + ".elf", &status);
            ASSERT_EQ(status, 0) << elf.text;
            EXPECT_FALSE(testing::has_warning(elf.text)) << elf.text;

            ASSERT_NO_FATAL_FAILURE(testing::expect_loaded_bytes_equal_hex(base));

            // The symbols and addresses of the map listing, after the
            // compressor moved them; what -elim deleted is in neither. The
            // listing leaves out empty areas, the ELF file keeps their
            // symbols, in no section.
            std::map<std::string, uint32_t> listed = testing::map_symbols(read_file(base + ".mp"));
            ASSERT_GE(listed.size(), 5u);
            for (const auto& [name, address] : listed) {
                ASSERT_EQ(elf.symbols.count(name), 1u) << name;
                EXPECT_EQ(elf.symbols[name].value, address) << name;
            }
            const long procedures = testing::created_procedures_address(read_file(base + ".mp"));
            for (const auto& [name, symbol] : elf.symbols) {
                if (listed.count(name)) continue;
                if (name == "<created procedures>") {
                    // A local function from the listing's line of that name
                    // to the end of text.
                    EXPECT_EQ(static_cast<long>(symbol.value), procedures);
                    EXPECT_EQ(symbol.value + symbol.size, listed["__text_end"]);
                    EXPECT_EQ(symbol.type, "FUNC");
                    EXPECT_EQ(symbol.bind, "LOCAL");
                } else {
                    EXPECT_EQ(symbol.ndx, "ABS") << name << " is in no empty area";
                }
            }
            EXPECT_EQ(elf.symbols.count("<created procedures>"), procedures > 0 ? 1u : 0u);
            if (given(options, "-O") && std::string(program) == "features") {
                EXPECT_GT(procedures, 0) << "features has repeats worth a procedure";
            }
            // features has unused functions that -elim deletes; of kernels'
            // unused ones nothing goes when -O finds no repeat to keep.
            std::set<std::string> unused = unused_functions(r.err);
            if ((given(options, "-elim") || given(options, "-gc")) && std::string(program) == "features") {
                EXPECT_GE(unused.size(), 2u) << r.err;
                for (const std::string& name : unused) EXPECT_EQ(elf.symbols.count(name), 0u) << name;
            }

            // .text is the text area after compression, and every function
            // lies inside it.
            const ReadelfReport::Section* text = nullptr;
            for (const auto& [index, section] : elf.sections)
                if (section.name == ".text") text = &section;
            ASSERT_NE(text, nullptr) << elf.text;
            uint32_t text_end = listed["__text_end"];
            EXPECT_EQ(text->address + text->size, text_end) << elf.text;
            for (const auto& [name, symbol] : elf.symbols) {
                if (symbol.type != "FUNC") continue;
                EXPECT_GE(symbol.value, text->address) << name;
                EXPECT_LE(symbol.value + symbol.size, text_end) << name;
            }

            // The disassembly labels every function at its moved address
            // (of several at one address, with one of their names).
            std::string dump;
            ASSERT_EQ(run_command("llvm-objdump -d " + shell_word(base + ".elf") + " 2>&1", &dump), 0) << dump;
            std::map<uint32_t, std::vector<std::string>> at;
            for (const auto& [name, symbol] : elf.symbols)
                if (symbol.ndx == elf_section_index(elf, ".text") && symbol.value < text_end)
                    at[symbol.value].push_back(name);
            for (const auto& [address, names] : at) {
                bool labelled = false;
                for (const std::string& name : names)
                    labelled |= contains(dump, strprintf("%08x <%s>:\n", address, name.c_str()));
                EXPECT_TRUE(labelled) << names.front() << "\n" << dump;
            }

            std::string run;
            ASSERT_EQ(testing::run_in_simulator(base + ".elf", listed["__stop"], run, kRamDumped), 0) << run;
            EXPECT_EQ(testing::register_value(run, "PC"), static_cast<long>(listed["__stop"])) << run;
            std::map<uint32_t, int> ram = testing::parse_memory_dump(run);
            ASSERT_EQ(ram.size(), kRamDumped) << run;
            if (options.empty())
                plain_ram = ram;
            else
                EXPECT_EQ(ram, plain_ram) << "the compressed program's RAM differs from the plain one's";
        }
    }
}

// The features program with debug records made from its function markers:
// a source file in which each function is one line at its first address,
// from "$sb$name" to its end at "$se$name".
std::string with_debug_records(const std::string& object) {
    std::istringstream in(object);
    std::vector<std::string> lines;
    std::map<std::string, std::pair<std::string, std::string>> markers;  // name -> (begin, end) offsets
    std::vector<std::string> order;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        std::istringstream words(line);
        std::string s, name, type, offset;
        if (!(words >> s >> name >> type >> offset) || s != "S" || type != "Def") continue;
        if (name.starts_with("$sb$")) {
            markers[name.substr(4)].first = offset;
            order.push_back(name.substr(4));
        }
        if (name.starts_with("$se$")) markers[name.substr(4)].second = offset;
    }
    std::string records = "d.file /src/features.c\n";
    int source_line = 10;
    for (const std::string& f : order) {
        const auto& [begin, end] = markers[f];
        records += "d.func e " + f + " " + begin + " fV\n";
        records += "d.line FFFFFFFF " + begin + "\n";
        records += strprintf("d.line %X ", source_line) + begin + "\n";
        records += "d.line 0 " + end + "\n";
        source_line += 10;
    }
    std::string text;
    bool placed = false;
    for (const std::string& line : lines) {
        // The records belong to the text area: they go before the next A record.
        if (!placed && line.starts_with("A ") && !line.starts_with("A text ")) {
            text += records;
            placed = true;
        }
        text += line + "\n";
    }
    return text;
}

TEST_F(ElfCompressed, DwarfLinesAndFunctionsFollowTheDebugFileAfterCompression) {
    const std::string object = dir_.write("features-g.o", with_debug_records(read_file(kPrograms + "/features.o")));
    ASSERT_TRUE(contains(read_file(object), "d.func e main ")) << read_file(object);
    size_t functions = 0;
    for (size_t at = 0; (at = read_file(object).find("d.func ", at)) != std::string::npos; ++at) ++functions;
    for (const std::vector<std::string>& options : kCompressions) {
        std::vector<std::string> with_g = options;
        with_g.push_back("-g");
        LinkResult r;
        const std::string base = link("features", object, with_g, r);
        SCOPED_TRACE(base);
        const testing::DwarfDump dwarf = testing::dump_dwarf(base + ".elf");
        EXPECT_TRUE(dwarf.verified) << dwarf.verify;
        const std::string& line_dump = dwarf.lines;
        const std::string& info_dump = dwarf.info;
        EXPECT_FALSE(testing::has_warning(line_dump + info_dump)) << line_dump << info_dump;

        auto want = testing::debug_file_facts(read_file(base + ".dbg"))["features.c"];
        auto got = testing::dwarf_facts(line_dump, info_dump)["features.c"];
        ASSERT_GE(want.rows.size(), 10u);
        EXPECT_EQ(got.rows, want.rows) << line_dump;
        // A created procedure has no source line: the last function ends
        // where the procedures, which -O puts after the program's own code,
        // begin (the debug file's end record of it lies past them), and no
        // sequence reaches into them.
        const long procedures = testing::created_procedures_address(read_file(base + ".mp"));
        testing::end_functions_at_created_procedures(want, procedures);
        EXPECT_EQ(got.functions, want.functions) << info_dump;
        if (given(options, "-O") || given(options, "-O2")) {
            ASSERT_GT(procedures, 0) << read_file(base + ".mp");
            std::istringstream rows(line_dump);
            for (std::string row; std::getline(rows, row);) {
                if (!row.starts_with("0x")) continue;
                const long address = std::stol(row.substr(0, row.find(' ')), nullptr, 16);
                if (row.find("end_sequence") != std::string::npos)
                    EXPECT_LE(address, procedures) << row;
                else
                    EXPECT_LT(address, procedures) << row;
            }
        } else {
            EXPECT_EQ(procedures, -1);
        }

        // Each function's line lies at its final address, and runs to its
        // end marker: the size of its FUNC symbol.
        int status = 0;
        ReadelfReport symbols = testing::read_elf(base + ".elf", &status);
        ASSERT_EQ(status, 0);
        for (const auto& [name, range] : got.functions) {
            ASSERT_EQ(symbols.symbols.count(name), 1u) << name;
            EXPECT_EQ(symbols.symbols[name].value, range.first) << name;
            EXPECT_EQ(symbols.symbols[name].size, range.second - range.first) << name;
        }
        std::set<std::string> unused = unused_functions(r.err);
        if (given(options, "-elim") || given(options, "-gc")) {
            EXPECT_GE(unused.size(), 2u) << r.err;
        }
        for (const std::string& name : unused) EXPECT_EQ(got.functions.count(name), 0u) << name;
        EXPECT_EQ(got.functions.size() + unused.size(), functions) << info_dump;
    }
}

// -elim:boot takes in the area before text: its unused function goes,
// text moves down to where boot's code now ends, and the sections follow:
// boot holds what is left of it, .text starts at the moved __text_start,
// and the erased flash between them is no section.
TEST_F(ElfCompressed, EliminationOfTheAreaBeforeTextMovesTheSections) {
    std::string object = "XL\nH 3 areas 6 global symbols\nM m\nA boot size 4 flags 0\n";
    object += "S $sb$f Def 0\nS $se$f Def 2\nS f Def 0\nS g Def 2\n";
    object += "A text size 102 flags 0\nS __text_start Def 0\nA func_lit size 0 flags 0\nS __func_lit_start Def 0\n";
    object += "T 00 00 30 41 30 41\nR 00 00 00 00\n";  // f: ret, unused; g: ret
    std::vector<uint16_t> text = {0x12B0, 0xBFF2};     // call #g, then nops
    text.resize(0x81, 0x4303);
    for (size_t i = 0; i < text.size(); i += 6) {
        object += strprintf("T %02zX %02zX", (2 * i) & 0xFF, (2 * i) >> 8);
        for (size_t k = i; k < text.size() && k < i + 6; ++k)
            object += strprintf(" %02X %02X", text[k] & 0xFF, text[k] >> 8);
        object += "\nR 00 00 01 00\n";
    }
    const std::string base = dir_.file("boot");
    LinkResult r = run_link_in_process({"-R", "-o", base, "-bboot:0xBFF0.0xBFFF", "-btext:0xC000.0xFFDF", "-elim:boot",
                                        "-fihx_elf", dir_.write("boot.o", object)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(contains(r.err, "symbol f is unused\n2 bytes unused code deleted\n")) << r.err;
    int status = 0;
    ReadelfReport elf = testing::read_elf(base + ".elf", &status);
    ASSERT_EQ(status, 0) << elf.text;
    EXPECT_FALSE(testing::has_warning(elf.text)) << elf.text;
    std::vector<std::tuple<std::string, std::string, uint32_t, uint32_t>> sections;
    for (const auto& [index, section] : elf.sections)
        if (section.flags.find('A') != std::string::npos)
            sections.emplace_back(section.name, section.type, section.address, section.size);
    const std::vector<std::tuple<std::string, std::string, uint32_t, uint32_t>> expected = {
        {"boot", "PROGBITS", 0xBFF0, 2}, {".text", "PROGBITS", 0xBFFE, 0x102}};
    EXPECT_EQ(sections, expected) << elf.text;
    EXPECT_EQ(elf.symbols["g"].value, 0xBFF0u);
    EXPECT_EQ(elf.symbols["g"].ndx, elf_section_index(elf, "boot"));
    EXPECT_EQ(elf.symbols["__text_start"].value, 0xBFFEu);
    EXPECT_EQ(elf.symbols.count("f"), 0u);
    testing::expect_loaded_bytes_equal_hex(base);
}

}  // namespace
}  // namespace lodex
