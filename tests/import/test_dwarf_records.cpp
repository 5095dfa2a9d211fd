// DWARF of clang -g objects turned into d records: versions 4 and 5 give
// the same records; functions, their line tables, variables and structure
// layouts; the line records are the rows llvm-dwarfdump shows; a debug
// section that cannot be read is a warning and the object still imports.
#include "link/import/debug_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "support/dwarf_rows.h"
#include "support/elf_functions.h"
#include "support/link_fixture.h"
#include "support/tools.h"
#include "link/import/elf_object.h"
#include "tools/lodex-import/import_run.h"

namespace lodex {
namespace {

using import::DwarfDebug;
using testing::contains;
using testing::read_file;
using testing::run_command;
using testing::TempDir;

// The tests look for records of these declarations by name, offset and line, so an edit here
// changes their expected strings. On this target the structure takes 4 bytes: a at 0, b at 2 and
// both bit-fields in the byte at 3. The two elements of table therefore fill 8 bytes, and hits
// follows at offset 8.
const char* const kSource =
    "struct pair { int a; unsigned char b; unsigned flag : 1; unsigned kind : 3; };\n"
    "struct pair table[2];\n"
    "static int hits;\n"
    "const char banner[] = \"hi\";\n"
    "int twice(int x) { return x * 2; }\n"
    "static int bump(struct pair *p) {\n"
    "    static int calls;\n"
    "    calls++;\n"
    "    p->a += twice(p->b);\n"
    "    return calls;\n"
    "}\n"
    "int main(void) {\n"
    "    hits = bump(&table[0]);\n"
    "    return hits;\n"
    "}\n";


// Writes the source again on each call and compiles it from inside the directory, so that s.c is
// found by its bare name. A failed compile is recorded with the compiler's output, but the path is
// still returned and the caller goes on.
std::string compile(const TempDir& dir, const std::string& flags, const std::string& name) {
    dir.write("s.c", kSource);
    std::string object = dir.file(name);
    std::string command = "cd " + dir.path() + " && clang --target=msp430 -c s.c -o " + object + " " + flags + " 2>&1";
    std::string output;
    EXPECT_EQ(run_command(command, &output), 0) << output;
    return object;
}

// Gives each unit's types first, then the records of its sections in stored order. Comparing two
// such lists therefore compares the order of the records as well as their text.
std::vector<std::string> record_lines(const DwarfDebug& debug) {
    std::vector<std::string> lines;
    for (const auto& unit : debug.units) {
        for (const auto& r : unit.types) lines.push_back(import::debug_record_text(r, 0));
        for (const auto& s : unit.sections)
            for (const auto& r : s.records) lines.push_back(import::debug_record_text(r, 0));
    }
    return lines;
}

// The bytes read here are gone once this returns, while the callers go on using the result.
DwarfDebug read_debug(const std::string& path) {
    std::string contents = read_file(path);
    return import::read_dwarf_debug(contents, import::parse_elf_object(contents));
}

TEST(DwarfRecords, VersionsFourAndFiveGiveTheSameRecords) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump");
    TempDir dir;
    DwarfDebug v4 = read_debug(compile(dir, "-g -gdwarf-4 -O0", "v4.o"));
    DwarfDebug v5 = read_debug(compile(dir, "-g -gdwarf-5 -O0", "v5.o"));
    EXPECT_TRUE(v4.warnings.empty());
    EXPECT_TRUE(v5.warnings.empty());
    std::vector<std::string> lines = record_lines(v5);
    EXPECT_EQ(record_lines(v4), lines);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    for (const char* expected :
         {"d.struct 4 pair\nd.field 0 a I\nd.field 2 b c\nd.field 3 flag F[0:1]\nd.field 3 kind F[1:3]\n",
          "d.func e twice 0 fI\nd.line FFFFFFFF 0\nd.line 5 0\n", "d.func s bump ", "d.func e main ",
          "d.sym e table 0 A[8:2]S[pair]\n", "d.sym s hits 8 I\n", "d.sym s calls ", "d.sym e banner 0 A[3:3]kC\n",
          "d.sym l x 0 I\n", "d.sym l p 0 pS[pair]\n"})
        EXPECT_TRUE(contains(text, expected)) << expected << "\n" << text;
}

// Every row of the line table with a source line is a line record at the
// row's address, and every line record is such a row.
TEST(DwarfRecords, LineRecordsAreTheRowsOfTheLineTable) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump");
    for (const char* flags : {"-g -gdwarf-4 -O0", "-g -gdwarf-5 -O0", "-g -gdwarf-5 -Os", "-gline-tables-only -O0",
                              "-gline-tables-only -gdwarf-4 -Os"}) {
        TempDir dir;
        std::string object = compile(dir, flags, "s.o");
        std::set<std::pair<uint32_t, uint32_t>> rows;
        for (const testing::DwarfRow& row : testing::dwarf_line_rows(object))
            if (!row.end_sequence && row.line != 0) rows.insert({row.address, row.line});
        std::set<std::pair<uint32_t, uint32_t>> records;
        for (const auto& unit : read_debug(object).units)
            for (const auto& s : unit.sections)
                for (const auto& r : s.records) {
                    unsigned long line = 0;
                    if (r.head.rfind("d.line ", 0) != 0) continue;
                    line = std::stoul(r.head.substr(7), nullptr, 16);
                    if (line != 0 && line != 0xFFFFFFFF) records.insert({r.offset, static_cast<uint32_t>(line)});
                }
        EXPECT_FALSE(rows.empty()) << flags;
        EXPECT_EQ(records, rows) << flags;
    }
}

// A function of the records: kind, name, start and end; lined when a
// source line follows its start marker.
struct RecordFunction {
    char kind = 0;
    std::string name;
    uint32_t start = 0, end = 0;
    bool lined = false;

    bool operator<(const RecordFunction& o) const { return std::tie(name, start) < std::tie(o.name, o.start); }
    bool operator==(const RecordFunction& o) const {
        return std::tie(kind, name, start, end, lined) == std::tie(o.kind, o.name, o.start, o.end, o.lined);
    }
};

std::ostream& operator<<(std::ostream& os, const RecordFunction& f) {
    return os << f.kind << " " << f.name << " " << f.start << "-" << f.end << (f.lined ? "" : " without lines");
}

std::vector<RecordFunction> record_functions(const DwarfDebug& debug) {
    std::vector<RecordFunction> functions;
    for (const auto& unit : debug.units)
        for (const auto& s : unit.sections) {
            RecordFunction* open = nullptr;
            for (const auto& r : s.records) {
                std::istringstream words(r.head);
                std::string key, kind, name;
                words >> key >> kind >> name;
                if (key == "d.func") {
                    open = &functions.emplace_back(RecordFunction{kind[0], name, r.offset, r.offset, false});
                } else if (key == "d.line" && open) {
                    if (kind == "0") {
                        open->end = r.offset;
                        open = nullptr;
                    } else if (kind != "FFFFFFFF") {
                        open->lined = true;
                    }
                }
            }
        }
    std::sort(functions.begin(), functions.end());
    return functions;
}

// Every function with a size in the symbol table has its records, with its
// binding, start, end and lines: from its subprogram where the DWARF has one
// (with -g all of them; with -gline-tables-only those that other code was
// inlined into), from the symbol table where it has none.
TEST(DwarfRecords, EveryFunctionOfTheSymbolTableHasItsRecords) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-readelf");
    for (const char* flags : {"-g -O0", "-gline-tables-only -O0", "-gline-tables-only -Os", "-gline-tables-only -O1",
                              "-gline-tables-only -Os -ffunction-sections", "-gline-tables-only -gdwarf-4 -O0"}) {
        SCOPED_TRACE(flags);
        TempDir dir;
        const std::string object = compile(dir, flags, "s.o");
        std::vector<RecordFunction> want;
        for (const testing::ElfFunction& f : testing::elf_functions(object))
            want.push_back({f.local ? 's' : 'e', f.name, f.value, f.value + f.size, true});
        std::sort(want.begin(), want.end());
        EXPECT_GE(want.size(), 2u);
        DwarfDebug debug = read_debug(object);
        EXPECT_TRUE(debug.warnings.empty());
        EXPECT_EQ(record_functions(debug), want);
    }
}

// Two names for one function give one function, the global name before a
// local one; a weak function is one others can call. With -g the
// subprogram names it.
TEST(DwarfRecords, AnAliasGivesOneFunction) {
    LODEX_REQUIRE_TOOLS("clang");
    struct Case {
        const char* flags;
        std::vector<std::string> functions;  // kind and name
    };
    const Case cases[] = {{"-g -O0", {"e hook", "s helper"}},
                          {"-gline-tables-only -O0", {"e api", "e hook"}},
                          {"-gline-tables-only -Os -ffunction-sections", {"e api", "e hook"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TempDir dir;
        dir.write("alias.c",
                  "static int helper(int x) { return x + 1; }\n"
                  "int api(int) __attribute__((alias(\"helper\")));\n"
                  "__attribute__((weak)) int hook(int x) { return x * 3; }\n");
        std::string output;
        ASSERT_EQ(run_command("cd " + dir.path() + " && clang --target=msp430 -c alias.c -o alias.o " + c.flags + " 2>&1",
                              &output),
                  0)
            << output;
        std::vector<std::string> got;
        for (const RecordFunction& f : record_functions(read_debug(dir.file("alias.o")))) {
            EXPECT_TRUE(f.lined) << f;
            got.push_back(std::string(1, f.kind) + " " + f.name);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.functions);
    }
}

// Hand-written assembly assembled with -g has a line table and labels, no
// subprograms: its functions with a type and a size get their lines; code
// without a size gets none; a function whose size takes in the next one
// ends where that one begins.
TEST(DwarfRecords, AssemblyFunctionsWithASizeGetTheirLines) {
    LODEX_REQUIRE_TOOLS("clang");
    TempDir dir;
    dir.write("f.s",
              "\t.text\n\t.globl twice\n\t.type twice,@function\ntwice:\n\tadd r12, r12\n\tret\n"
              "\t.size twice, .-twice\n"
              "\t.type helper,@function\nhelper:\n\tmov #3, r12\n\tret\n\t.size helper, .-helper\n"
              "\t.globl loose\nloose:\n\tret\n"
              "\t.type outer,@function\nouter:\n\tmov #1, r12\n\t.type inner,@function\ninner:\n\tadd r12, r12\n"
              "\tret\n\t.size inner, .-inner\n\t.size outer, .-outer\n");
    std::string output;
    ASSERT_EQ(run_command("cd " + dir.path() + " && clang --target=msp430 -g -c f.s -o f.o 2>&1", &output), 0) << output;
    const std::vector<RecordFunction> want = {{'s', "helper", 4, 10, true},
                                              {'s', "inner", 14, 18, true},
                                              {'s', "outer", 12, 14, true},
                                              {'e', "twice", 0, 4, true}};
    EXPECT_EQ(record_functions(read_debug(dir.file("f.o"))), want);
    std::vector<std::string> lines;
    for (const std::string& line : record_lines(read_debug(dir.file("f.o"))))
        if (line.starts_with("d.line ")) lines.push_back(line);
    const std::vector<std::string> rows = {"d.line FFFFFFFF 0", "d.line 5 0", "d.line 6 2", "d.line 0 4",
                                           "d.line FFFFFFFF 4", "d.line A 4", "d.line B 8", "d.line 0 A",
                                           "d.line FFFFFFFF C", "d.line 12 C", "d.line 0 E",
                                           "d.line FFFFFFFF E", "d.line 15 E", "d.line 16 10", "d.line 0 12"};
    EXPECT_EQ(lines, rows);
}

TEST(DwarfRecords, AnUnreadableDebugSectionIsAWarningAndTheObjectStillImports) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump");
    TempDir dir;
    std::string object = compile(dir, "-g -O0", "s.o");
    // Overwrite the line table's header with bytes no version has.
    std::string output;
    ASSERT_EQ(run_command("llvm-readelf -S " + object + " | grep ' .debug_line '", &output), 0);
    std::istringstream fields(output.substr(output.find(".debug_line")));
    std::string name, type, address, offset;
    fields >> name >> type >> address >> offset;
    std::string contents = read_file(object);
    size_t at = std::stoul(offset, nullptr, 16);
    for (size_t k = 0; k < 8; ++k) contents[at + k] = '\xEE';
    std::ofstream(object, std::ios::binary) << contents;

    std::ostringstream out, err;
    EXPECT_EQ(import::run_import({object, "-o", dir.file("s.lodex")}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(err.str(), "lodex-import: " + object + ": warning: debug information: ")) << err.str();
    EXPECT_TRUE(dir.exists("s.lodex"));
}

// A fuzzed -g object on which LLVM 14's line-table prologue parser jumps to
// address 0: the reader's process dies, the import does not.
TEST(DwarfRecords, AnObjectThatCrashesLlvmsReaderImportsWithoutDebugRecords) {
    TempDir dir;
    // The input is a stored object, so this test needs no compiler and has no check for one.
    const std::string object = std::string(LODEX_SOURCE_DIR) + "/fuzz/crashes/import/line-table-prologue-segv";
    std::ostringstream out, err;
    ASSERT_EQ(import::run_import({object, "-o", dir.file("s.lodex")}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(err.str(), "lodex-import: " + object + ": warning: debug information: LLVM's DWARF reader "))
        << err.str();
    EXPECT_TRUE(contains(err.str(), "the object is imported without debug records")) << err.str();
    ASSERT_TRUE(dir.exists("s.lodex"));
    std::istringstream lines(read_file(dir.file("s.lodex")));
    int records = 0;
    // Each comparison adds 1 or 0, which counts the lines that begin with d, the letter the debug
    // records start with.
    for (std::string line; std::getline(lines, line);) records += line.starts_with("d");
    EXPECT_EQ(records, 0);
    // Without this, an object with nothing in it would also pass the count of zero.
    EXPECT_TRUE(contains(read_file(dir.file("s.lodex")), "\nT ")) << "no section bytes imported";
}

// All objects of a run are read by one child; the one that kills it costs
// only its own records: the objects before and after it keep theirs.
TEST(DwarfRecords, ACrashCostsOnlyTheObjectBeingRead) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump");
    TempDir dir;
    const std::string before = compile(dir, "-g -O0", "before.o");
    const std::string crash = dir.write("crash.o", read_file(std::string(LODEX_SOURCE_DIR) +
                                                             "/fuzz/crashes/import/line-table-prologue-segv"));
    const std::string after = compile(dir, "-g -O0", "after.o");
    std::filesystem::create_directory(dir.file("out"));
    std::ostringstream out, err;
    ASSERT_EQ(import::run_import({before, crash, after, "-o", dir.file("out")}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(err.str(), "lodex-import: " + crash + ": warning: debug information: LLVM's DWARF reader "))
        << err.str();
    EXPECT_FALSE(contains(err.str(), before + ": warning")) << err.str();
    EXPECT_FALSE(contains(err.str(), after + ": warning")) << err.str();
    for (const char* name : {"before.o", "after.o"})
        EXPECT_TRUE(contains(read_file(dir.file("out/") + name), "\nd.func ")) << name;
}

// Relocation sections that LLVM's DWARF reader would stop the process on
// (it reads their entries through accessors that end in report_fatal_error)
// are a warning: the object imports without its debug information.
TEST(DwarfRecords, BrokenDebugRelocationsAreAWarningAndTheObjectStillImports) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump");
    struct Case {
        const char* what;
        bool size;  // a size that is no whole number of entries; else a symbol past the table
    };
    const Case cases[] = {{"size", true}, {"symbol", false}};
    for (const Case& c : cases) {
        TempDir dir;
        std::string object = compile(dir, "-g -O0", "s.o");
        std::string output;
        ASSERT_EQ(run_command("llvm-readelf -S " + object + " | grep ' .rela.debug_info '", &output), 0);
        const size_t open = output.find('[');
        const uint32_t index = static_cast<uint32_t>(std::stoul(output.substr(open + 1)));
        std::istringstream fields(output.substr(output.find(".rela.debug_info")));
        std::string name, type, address, offset, size;
        fields >> name >> type >> address >> offset >> size;
        const unsigned bytes = static_cast<unsigned>(std::stoul(size, nullptr, 16));
        ASSERT_LT(bytes, 0xFFu) << output;
        std::string contents = read_file(object);
        auto word = [&](size_t at) {
            return static_cast<uint32_t>(static_cast<uint8_t>(contents[at]) | static_cast<uint8_t>(contents[at + 1]) << 8 |
                                         static_cast<uint8_t>(contents[at + 2]) << 16 |
                                         static_cast<uint32_t>(static_cast<uint8_t>(contents[at + 3])) << 24);
        };
        std::string warning = "relocation naming a symbol past the symbol table";
        if (c.size) {
            const size_t header = word(0x20) + 40 * index;
            contents[header + 20] = static_cast<char>(bytes + 1);
            warning = "relocation section of " + std::to_string(bytes + 1) + " bytes with entries of 12";
        } else {
            const size_t info = std::stoul(offset, nullptr, 16) + 4;
            contents[info + 1] = contents[info + 2] = contents[info + 3] = '\xFF';
        }
        std::ofstream(object, std::ios::binary) << contents;

        std::ostringstream out, err;
        EXPECT_EQ(import::run_import({object, "-o", dir.file("s.lodex")}, out, err), 0) << c.what << ": " << err.str();
        EXPECT_TRUE(contains(err.str(), "lodex-import: " + object + ": warning: debug information: " + warning))
            << c.what << ": " << err.str();
        EXPECT_TRUE(dir.exists("s.lodex")) << c.what;
    }
}

}  // namespace
}  // namespace lodex
