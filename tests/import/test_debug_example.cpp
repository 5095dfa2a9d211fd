// A C example compiled with clang -g, imported and linked with -g: the
// debug file's LINE addresses are the rows of the line table llvm-dwarfdump
// shows for the same objects, placed where the link put their code; with
// -O -elim they are those addresses as Trimwise translates them, and rows
// of code it removed have no LINE.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "util/run_exit.h"

#include "link/compressor/codeblock.h"
#include "link/compressor/optimize.h"
#include "link/link.h"
#include "link/driver.h"
#include "support/coff_reader.h"
#include "support/dwarf_rows.h"
#include "support/elf_functions.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"
#include "tools/lodex-import/import_run.h"

namespace lodex {
namespace {

using testing::LinkResult;
using testing::read_file;
using testing::run_command;
using testing::TempDir;

const std::string kSource = LODEX_SOURCE_DIR;

using LineSet = std::set<std::pair<uint32_t, uint32_t>>;  // address, line

// The LINE lines of a debug file by the source file they belong to.
std::map<std::string, LineSet> debug_file_lines(const std::string& text) {
    std::map<std::string, LineSet> lines;
    std::istringstream in(text);
    std::string file;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, a, b;
        words >> key >> a >> b;
        if (key == "FILE") file = a;
        if (key == "LINE") lines[file].insert({static_cast<uint32_t>(std::stoul(b, nullptr, 16)), std::stoul(a)});
    }
    return lines;
}

// The first global function of an object's .text and its offset there.
std::pair<std::string, uint32_t> global_function(const std::string& object) {
    std::string output;
    run_command("llvm-nm --defined-only " + object, &output);
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string value, kind, name;
        if (words >> value >> kind >> name && kind == "T") return {name, std::stoul(value, nullptr, 16)};
    }
    return {"", 0};
}

// The functions of a debug file by source file and name: their address
// and the line of their BLOCK.
std::map<std::pair<std::string, std::string>, std::pair<uint32_t, uint32_t>> debug_file_functions(
    const std::string& text) {
    std::map<std::pair<std::string, std::string>, std::pair<uint32_t, uint32_t>> functions;
    std::istringstream in(text);
    std::string file, function;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, a, b;
        words >> key >> a >> b;
        if (key == "FILE") file = a;
        if (key == "FUNC") {
            function = a;
            functions[{file, function}] = {static_cast<uint32_t>(std::stoul(b, nullptr, 16)), 0};
        }
        if (key == "BLOCK") functions[{file, function}].second = static_cast<uint32_t>(std::stoul(a));
    }
    return functions;
}

// The C programs: the checksum example, and one made for these checks, with
// full debug information and with line tables only (functions without
// subprograms, named by the symbol table).
struct Program {
    const char* name;
    std::vector<std::string> sources;
    bool compresses;  // -O -elim moves and removes some of its lines
    const char* debug = "-g";
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

std::vector<std::string> c_files(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".c") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

const Program kPrograms[] = {
    {"checksum", c_files(kSource + "/examples/checksum"), false},
    {"debug_lines", {kSource + "/tests/import/data/debug_lines.c"}, true},
    {"checksum_line_tables", c_files(kSource + "/examples/checksum"), false, "-gline-tables-only"},
    {"debug_lines_line_tables", {kSource + "/tests/import/data/debug_lines.c"}, true, "-gline-tables-only"},
};

class DebugExample : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump", "llvm-nm", "llvm-readelf");
        std::filesystem::create_directory(dir_.file("elf"));
        std::filesystem::create_directory(dir_.file("obj"));
        // One .text per object, so that the line table's addresses are
        // offsets in it; the function-pointer table in a section of its own,
        // so that Trimwise can follow it.
        for (const std::string& source : GetParam().sources) {
            const std::string name = std::filesystem::path(source).stem().string();
            std::string object = dir_.file("elf/" + name + ".o"), output;
            std::string command = "clang --target=msp430 -Os " + std::string(GetParam().debug) + " -fdata-sections -fno-jump-tables -I " + kSource +
                                  "/runtime/include -c " + source + " -o " + object + " 2>&1";
            ASSERT_EQ(run_command(command, &output), 0) << output;
            elf_.push_back(object);
            objects_.push_back(dir_.file("obj/" + name + ".o"));
        }
        std::vector<std::string> args = elf_;
        args.insert(args.end(), {"-o", dir_.file("obj")});
        std::ostringstream out, err;
        ASSERT_EQ(import::run_import(args, out, err), 0) << err.str();
        EXPECT_EQ(err.str().find("debug information"), std::string::npos) << err.str();
    }

    std::vector<std::string> link_words(const std::string& base, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"-L", kSource + "/runtime/lib", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF",
                                         "-g", "-o", dir_.file(base)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), objects_.begin(), objects_.end());
        return args;
    }
    LinkResult link(const std::string& base, const std::vector<std::string>& extra) {
        return testing::run_link_in_process(link_words(base, extra));
    }

    // Where the link whose map is given put the object's .text.
    uint32_t text_address(const std::string& map, const std::string& object) {
        auto [function, offset] = global_function(object);
        long address = testing::map_symbol_address(map, function);
        EXPECT_GT(address, 0) << function;
        return static_cast<uint32_t>(address) - offset;
    }

    // What the line tables say, at the addresses of a link whose map is given.
    std::map<std::string, LineSet> expected_lines(const std::string& map) {
        std::map<std::string, LineSet> lines;
        for (const std::string& object : elf_) {
            const uint32_t base = text_address(map, object);
            LineSet& set = lines[std::filesystem::path(object).stem().string() + ".c"];
            for (const testing::DwarfRow& row : testing::dwarf_line_rows(object))
                if (!row.end_sequence && row.line != 0) set.insert({base + row.address, row.line});
        }
        return lines;
    }

    TempDir dir_;
    std::vector<std::string> elf_, objects_;
};

TEST_P(DebugExample, LineAddressesAreThoseOfTheLineTable) {
    LinkResult r = link("prog", {});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, LineSet> expected = expected_lines(read_file(dir_.file("prog.mp")));
    std::map<std::string, LineSet> got = debug_file_lines(read_file(dir_.file("prog.dbg")));
    ASSERT_EQ(expected.size(), GetParam().sources.size());
    for (const auto& [file, lines] : expected) {
        EXPECT_GT(lines.size(), 10u) << file;
        EXPECT_EQ(got[file], lines) << file;
    }
}

// Every function of the symbol table is a FUNC of the debug file at its
// address, and its BLOCK has the line of the first row at its start in the
// object's line table (the line the function begins on); the COFF file has
// the function's symbol there with its line numbers.
TEST_P(DebugExample, EveryFunctionStartsAtTheLineOfItsObject) {
    LinkResult r = link("prog", {"-fihx_coff"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string map = read_file(dir_.file("prog.mp"));
    const auto got = debug_file_functions(read_file(dir_.file("prog.dbg")));
    const testing::CoffFile coff = testing::read_coff_file(dir_.file("prog.cof"));
    // A function's entry in the COFF line numbers: a line of 0 naming its symbol.
    auto coff_function_at = [&](const std::string& name, uint32_t address) {
        for (const testing::CoffSymbol& s : coff.symbols)
            if (s.name == name && s.value == address)
                for (const testing::CoffLine& l : coff.lines)
                    if (l.line == 0 && l.address == s.index) return true;
        return false;
    };
    size_t functions = 0;
    for (const std::string& object : elf_) {
        const std::string file = std::filesystem::path(object).stem().string() + ".c";
        const uint32_t base = text_address(map, object);
        const std::vector<testing::DwarfRow> rows = testing::dwarf_line_rows(object);
        for (const testing::ElfFunction& f : testing::elf_functions(object)) {
            SCOPED_TRACE(file + " " + f.name);
            auto row = std::find_if(rows.begin(), rows.end(), [&](const testing::DwarfRow& row) {
                return !row.end_sequence && row.line != 0 && row.address == f.value;
            });
            ASSERT_NE(row, rows.end());
            auto function = got.find({file, f.name});
            ASSERT_NE(function, got.end());
            EXPECT_EQ(function->second.first, base + f.value);
            EXPECT_EQ(function->second.second, row->line);
            EXPECT_TRUE(coff_function_at(f.name, base + f.value));
            ++functions;
        }
    }
    EXPECT_GE(functions, GetParam().sources.size() * 2);
    EXPECT_EQ(got.size(), functions);
}

// The same link with -O -elim runs in-process, so that Trimwise's own
// translation can be asked for every address of the plain link.
TEST_P(DebugExample, AfterCompressionLinesAreTranslatedAndRemovedCodeHasNone) {
    LinkResult plain = link("plain", {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::map<std::string, LineSet> before = expected_lines(read_file(dir_.file("plain.mp")));

    std::ostringstream out, err;
    Link lk(out, err);
    std::vector<std::string> argv = link_words("opt", {"-O", "-elim"});
    argv.insert(argv.begin(), "lodex");
    try {
        link_main(lk, argv);
    } catch (const RunExit& e) {
        FAIL() << "status " << e.status << "\n" << err.str();
    }
    if (GetParam().compresses) {
        ASSERT_TRUE(lk.compressor.run) << err.str();
    }
    // Without a run that changed the code every line stays where it was.
    const CodeBlock* text = lk.compressor.run ? &lk.compressor.run->setup->text_block : nullptr;

    size_t moved = 0, removed = 0;
    std::map<std::string, LineSet> expected;
    for (const auto& [file, lines] : before) {
        for (const auto& [address, line] : lines) {
            if (text && text->contains(address)) {
                const ByteInfo& info = text->info[address - text->start_pc];
                if (info.deleted || info.continuation) {
                    ++removed;
                    continue;
                }
            }
            const uint32_t now = translate_address(lk, address).value_or(address);
            moved += now != address;
            expected[file].insert({now, line});
        }
    }
    if (GetParam().compresses) {
        EXPECT_GT(moved, 0u);
        EXPECT_GT(removed, 0u);
    }
    std::map<std::string, LineSet> got = debug_file_lines(read_file(dir_.file("opt.dbg")));
    for (const auto& [file, lines] : expected) EXPECT_EQ(got[file], lines) << file;
}

INSTANTIATE_TEST_SUITE_P(Programs, DebugExample, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lodex
