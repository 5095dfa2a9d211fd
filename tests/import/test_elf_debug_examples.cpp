// The C examples compiled with -g and with -gline-tables-only: clang's
// DWARF, imported as debug records, comes out of lodex's ELF file as line
// tables and compile units that say what the debug file says, at the
// addresses after compression too, and a tool finds each row's source line by
// its address. Every function of the objects' symbol tables is there, with or
// without a subprogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/elf_functions.h"
#include "support/elf_tools.h"
#include "support/link_fixture.h"
#include "support/simulator.h"
#include "support/tools.h"
#include "tools/lodex-import/import_run.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::read_file;
using testing::run_command;
using testing::shell_word;
using testing::SourceFacts;
using testing::TempDir;

const std::string kSource = LODEX_SOURCE_DIR;

// Gives bare file names, as the compiler is run inside the directory. A directory is listed in no
// fixed order, so the names are sorted to make each run take them alike.
std::vector<std::string> sources_of(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".c") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The object compile_with_debug makes of an example's source file.
std::string object_of(const TempDir& dir, const std::string& example, const std::string& debug, const std::string& c) {
    return dir.file(example + debug + "-" + c + ".o");
}

// Compiles the example's sources with the debug option as
// examples/build-c.sh does, from inside its directory, and imports them into
// dir/obj; gives the objects.
std::vector<std::string> compile_with_debug(const TempDir& dir, const std::string& example, const std::string& debug) {
    const std::string source_dir = kSource + "/examples/" + example;
    std::vector<std::string> elf;
    for (const std::string& c : sources_of(source_dir)) {
        const std::string object = object_of(dir, example, debug, c);
        std::string output;
        EXPECT_EQ(run_command("cd " + shell_word(source_dir) + " && clang --target=msp430 -Os " + debug +
                                  " -ffunction-sections -fdata-sections -fno-jump-tables -I ../../runtime/include -c " +
                                  c + " -o " + shell_word(object) + " 2>&1",
                              &output),
                  0)
            << output;
        elf.push_back(object);
    }
    const std::string obj = dir.file(example + debug + "-obj");
    std::filesystem::create_directories(obj);
    std::vector<std::string> args = elf;
    args.insert(args.end(), {"-o", obj});
    std::ostringstream out, err;
    EXPECT_EQ(import::run_import(args, out, err), 0) << err.str();
    std::vector<std::string> objects;
    for (const auto& entry : std::filesystem::directory_iterator(obj)) objects.push_back(entry.path().string());
    std::sort(objects.begin(), objects.end());
    return objects;
}

TEST(ElfDebugExamples, LinesAndFunctionsAreTheDebugFilesPlainAndCompressed) {
    LODEX_REQUIRE_TOOLS("clang", "llvm-dwarfdump", "llvm-addr2line", "llvm-readelf");
    TempDir dir;
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-O"}, {"-O", "-elim"}};
    for (const auto& [example, debug] : std::vector<std::pair<std::string, std::string>>{
             {"checksum", "-g"}, {"sort", "-g"}, {"ticker", "-g"}, {"checksum", "-gline-tables-only"},
             {"sort", "-gline-tables-only"}, {"ticker", "-gline-tables-only"}}) {
        const std::vector<std::string> objects = compile_with_debug(dir, example, debug);
        ASSERT_FALSE(objects.empty());
        for (const std::vector<std::string>& options : option_sets) {
            std::string base = dir.file(example + debug);
            for (const std::string& o : options) base += o;
            SCOPED_TRACE(base);
            std::vector<std::string> args = {
                "-L", kSource + "/runtime/lib", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF", "-g", "-felf", "-o",
                base};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), objects.begin(), objects.end());
            testing::LinkResult r = testing::run_link_in_process(args);
            ASSERT_EQ(r.status, 0) << r.err;

            const std::string elf = shell_word(base + ".elf");
            const testing::DwarfDump dwarf = testing::dump_dwarf(base + ".elf");
            EXPECT_TRUE(dwarf.verified) << dwarf.verify;
            const std::string& line_dump = dwarf.lines;
            const std::string& info_dump = dwarf.info;
            EXPECT_FALSE(testing::has_warning(line_dump + info_dump)) << line_dump << info_dump;

            std::map<std::string, SourceFacts> want = testing::debug_file_facts(read_file(base + ".dbg"));
            std::map<std::string, SourceFacts> got = testing::dwarf_facts(line_dump, info_dump);
            const long procedures = testing::created_procedures_address(read_file(base + ".mp"));
            ASSERT_EQ(want.size(), sources_of(kSource + "/examples/" + example).size());
            EXPECT_EQ(got.size(), want.size()) << line_dump;
            for (auto& [file, facts] : want) {
                SCOPED_TRACE(file);
                ASSERT_GE(facts.rows.size(), 5u);
                // -elim may delete a function; nothing else does.
                if (std::find(options.begin(), options.end(), "-elim") == options.end()) {
                    EXPECT_EQ(facts.functions.size(), testing::elf_functions(object_of(dir, example, debug, file)).size());
                }
                testing::end_functions_at_created_procedures(facts, procedures);
                EXPECT_EQ(got[file].rows, facts.rows) << line_dump;
                EXPECT_EQ(got[file].functions, facts.functions) << info_dump;

                // Each row's address leads back to its file and line (of
                // rows at one address, the last one's).
                std::map<uint32_t, int> line_at;
                for (const auto& [address, line] : facts.rows) line_at[address] = line;
                std::string addresses, lines, expected;
                for (const auto& [address, line] : line_at) {
                    addresses += strprintf(" 0x%X", address);
                    expected += "/examples/" + example + "/" + file + ":" + std::to_string(line) + "\n";
                }
                ASSERT_EQ(run_command("llvm-addr2line -e " + elf + addresses + " 2>&1", &lines), 0) << lines;
                std::istringstream got_lines(lines), want_lines(expected);
                for (std::string g, w; std::getline(want_lines, w);) {
                    ASSERT_TRUE(static_cast<bool>(std::getline(got_lines, g))) << lines;
                    EXPECT_TRUE(g.ends_with(w)) << g << " is not " << w;
                }
            }
        }
    }
}

}  // namespace
}  // namespace lodex
