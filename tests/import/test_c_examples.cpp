// The C example programs, compiled by clang, imported and committed (their
// runs in the simulator under every link mode are in
// tests/link/test_c_example_runs): the same ELF objects linked by ld.lld,
// with a linker script that places every section where lodex does, give the
// same bytes as lodex's link of the imported objects. Then the code
// addresses the decoded code does not show: callbacks passed by address
// survive -elim through func_lit words or their relocated immediates, and
// function pointers in writable data follow their functions. Last, the committed objects are what the build
// scripts make.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/c_examples.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"
#include "tools/lodex-import/import_run.h"

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::read_file;
using testing::run_command;
using testing::SimulatorRun;
using testing::TempDir;
using testing::files_in;
using testing::shell_word;

const std::string kSource = LODEX_SOURCE_DIR;
const std::string kMklib = LODEX_BINARY_DIR "/tools/mklib";

// The modules the map lists after a file name, e.g. "<library> [ div16, memcpy ]".
std::vector<std::string> map_modules(const std::string& map) {
    std::vector<std::string> modules;
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        size_t open = line.find("[ "), close = line.rfind(" ]");
        if (open == std::string::npos || close == std::string::npos || close < open || contains(line, "module(s)"))
            continue;
        std::istringstream list(line.substr(open + 2, close - open - 2));
        std::string m;
        while (std::getline(list, m, ',')) {
            m.erase(0, m.find_first_not_of(' '));
            modules.push_back(m);
        }
    }
    return modules;
}

// Runs dir/base.hex (linked with its map dir/base.mp) in the simulator to
// __stop and gives the count words at "results"; empty when the run did
// not stop there with main returned. Failures say why.
std::vector<int> simulated_results(const TempDir& dir, const std::string& base, size_t count) {
    const std::string map = read_file(dir.file(base + ".mp"));
    const long stop = testing::map_symbol_address(map, "__stop"), results = testing::map_symbol_address(map, "results");
    EXPECT_GT(stop, 0);
    EXPECT_GT(results, 0);
    const SimulatorRun run = testing::simulate(dir.file(base + ".hex"), static_cast<uint32_t>(stop), {}, results, count);
    EXPECT_EQ(run.status, 0) << run.output;
    if (run.pc != stop || run.sp != 0xA00) {
        ADD_FAILURE() << "did not stop at __stop with main returned\n" << run.output;
        return {};
    }
    return run.results;
}

// A lodex run with the example placement, the runtime found in runtime_dir
// and the outputs named dir/base.
LinkResult link_program(const TempDir& dir, const std::vector<std::string>& objects, const std::string& runtime_dir,
                        const std::string& base, const std::vector<std::string>& extra = {}) {
    return testing::link_c_objects(objects, runtime_dir, extra, dir.file(base));
}


class CExample : public ::testing::TestWithParam<testing::CExample> {
protected:
    std::string program_dir() const { return testing::c_example_dir(GetParam()); }

    LinkResult link(const std::vector<std::string>& objects, const std::string& runtime_dir, const std::string& base,
                    const std::vector<std::string>& extra = {}) {
        return link_program(dir_, objects, runtime_dir, base, extra);
    }

    TempDir dir_;
};

// One input section description per ELF section, in lodex's order: by
// area, then by module in link order, then as the lodex object lists it.
struct ScriptSections {
    std::map<std::string, std::vector<std::string>> by_area;
    std::vector<std::pair<std::string, std::string>> vectors;  // address, section
};

void add_sections(ScriptSections& s, const std::string& module, const std::string& object_text) {
    std::istringstream in(object_text);
    std::string line;
    while (std::getline(in, line)) {
        // "; section .text.main at text+0x0 size 0x20"
        std::istringstream words(line);
        std::string semicolon, word, section, at, place;
        if (!(words >> semicolon >> word >> section >> at >> place) || word != "section" || at != "at") continue;
        if (contains(line, "(the RAM copy)")) continue;
        std::string area = place.substr(0, place.find('+'));
        // Data sections have their bytes in idata and run in RAM: they go to
        // the reference's data section, whose load address is in ROM. A
        // section of idata itself marks a place in ROM.
        if (area == "idata" && !section.starts_with(".data")) area = "idata_marks";
        const std::string description = "KEEP(*/" + module + ".o(" + section + "))";
        if (area == "vectors")
            s.vectors.emplace_back(place.substr(place.find('+') + 1), section);
        else
            s.by_area[area].push_back(description);
    }
}

std::string linker_script(const ScriptSections& s) {
    auto list = [&s](const std::string& area) {
        std::string text;
        auto found = s.by_area.find(area);
        if (found != s.by_area.end())
            for (const std::string& d : found->second) text += "    " + d + "\n    . = ALIGN(2);\n";
        return text;
    };
    std::string script =
        "MEMORY {\n"
        "  RAM (rw) : ORIGIN = 0x0200, LENGTH = 0x0800\n"
        "  ROM (rx) : ORIGIN = 0xC000, LENGTH = 0x3FE0\n"
        "  VEC (r)  : ORIGIN = 0xFFE0, LENGTH = 0x20\n"
        "}\n"
        // Where lodex puts the start-up module's stack without a memory map.
        "__stack = 0x0A00;\n"
        "SECTIONS {\n"
        "  text : {\n" + list("text") + "  } > ROM\n"
        "  func_lit : {\n" + list("func_lit") + "  } > ROM\n"
        "  lit : {\n" + list("lit") + "  } > ROM\n"
        "  init_array : {\n    __init_array_start = .;\n" + list("init_array") +
        "    __init_array_end = .;\n  } > ROM\n"
        "  persistent : {\n" + list("persistent") + "  } > ROM\n"
        "  idata_marks : {\n" + list("idata_marks") + "  } > ROM\n"
        "  data : {\n" + list("idata") + "    __data_end = .;\n  } > RAM AT> ROM\n"
        "  bss (NOLOAD) : {\n" + list("bss") + "    __bss_end = .;\n  } > RAM\n"
        "  noinit (NOLOAD) : {\n" + list("noinit") + "  } > RAM\n";
    // In address order: each one moves the vector region's location on.
    std::vector<std::pair<std::string, std::string>> vectors = s.vectors;
    std::sort(vectors.begin(), vectors.end(), [](const auto& a, const auto& b) {
        return std::stoul(a.first, nullptr, 16) < std::stoul(b.first, nullptr, 16);
    });
    for (size_t i = 0; i < vectors.size(); ++i)
        script += "  vector" + std::to_string(i) + " " + vectors[i].first + " : { KEEP(*(" + vectors[i].second +
                  ")) } > VEC\n";
    // The empty .text sections that clang writes into every object would
    // be placed, 4-byte aligned, between the areas.
    return script + "  /DISCARD/ : { *(.text) }\n}\n";
}

TEST_P(CExample, TheSameElfObjectsLinkedByLldGiveTheSameBytes) {
    LODEX_REQUIRE_TOOLS("ld.lld", "llvm-objcopy", "srec_cmp");
    // #f operands stay as they are: the reference linker knows nothing of
    // the func_lit words that would replace them.
    TempDir imported, elf;
    std::ostringstream out, err;
    std::vector<std::string> runtime = files_in(kSource + "/runtime/elf", ".o");
    std::vector<std::string> program = files_in(program_dir() + "/elf", ".o");
    std::vector<std::string> args = {"--keep-immediates"};
    args.insert(args.end(), runtime.begin(), runtime.end());
    args.insert(args.end(), program.begin(), program.end());
    args.insert(args.end(), {"-o", imported.path()});
    ASSERT_EQ(import::run_import(args, out, err), 0) << err.str();

    std::vector<std::string> libc, objects;
    for (const std::string& path : files_in(imported.path(), ".o")) {
        const std::string name = std::filesystem::path(path).stem().string();
        if (name == "crt430") continue;
        const bool from_program = std::any_of(program.begin(), program.end(), [&](const std::string& p) {
            return std::filesystem::path(p).stem() == name;
        });
        (from_program ? objects : libc).push_back(path);
    }
    std::string output;
    std::string mklib = kMklib + " " + shell_word(imported.file("libc430.a"));
    for (const std::string& l : libc) mklib += " " + shell_word(l);
    ASSERT_EQ(run_command(mklib + " 2>&1", &output), 0) << output;
    LinkResult r = link(objects, imported.path(), "prog");
    ASSERT_EQ(r.status, 0) << r.err;

    ScriptSections sections;
    std::string inputs;
    for (const std::string& module : map_modules(read_file(dir_.file("prog.mp")))) {
        add_sections(sections, module, read_file(imported.file(module + ".o")));
        std::string source;
        for (const auto& p : runtime)
            if (std::filesystem::path(p).stem() == module) source = p;
        for (const auto& p : program)
            if (std::filesystem::path(p).stem() == module) source = p;
        ASSERT_FALSE(source.empty()) << module;
        std::filesystem::copy_file(source, elf.file(module + ".o"));
        inputs += " " + shell_word(elf.file(module + ".o"));
    }
    const std::string script = dir_.write("placement.ld", linker_script(sections));
    const std::string reference = dir_.file("reference.elf"), reference_hex = dir_.file("reference.hex");
    ASSERT_EQ(run_command("ld.lld -m msp430elf -O0 -e __start -T " + shell_word(script) + inputs + " -o " +
                              shell_word(reference) + " 2>&1 && llvm-objcopy -O ihex " + shell_word(reference) + " " +
                              shell_word(reference_hex) + " 2>&1",
                          &output),
              0)
        << output << read_file(script);
    EXPECT_EQ(run_command("srec_cmp " + shell_word(reference_hex) + " -intel " + shell_word(dir_.file("prog.hex")) +
                              " -intel 2>&1",
                          &output),
              0)
        << output << read_file(script);
}

INSTANTIATE_TEST_SUITE_P(Programs, CExample, ::testing::ValuesIn(testing::c_examples()),
                         [](const ::testing::TestParamInfo<testing::CExample>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lodex

namespace lodex {
namespace {

using testing::contains;
using testing::LinkResult;
using testing::read_file;
using testing::SimulatorRun;
using testing::TempDir;
using testing::files_in;

// Imports ELF objects into dir with the options given; gives the messages.
std::string import_into(const TempDir& dir, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", dir.path()});
    std::ostringstream out, err;
    EXPECT_EQ(import::run_import(args, out, err), 0) << err.str();
    return err.str();
}

TEST(CodeAddressRuns, CallbacksPassedByAddressSurviveEliminationThroughFuncLitWords) {
    LODEX_REQUIRE_TOOLS("mspdebug", "cc");
    const std::string sort = kSource + "/examples/sort";
    TempDir dir;
    const std::vector<int> expected = testing::host_results(dir.path(), files_in(sort, ".c"));
    const std::string runtime = kSource + "/runtime/lib";

    // As committed: #ascending and the others read func_lit words, which
    // Trimwise follows, so elimination keeps the comparisons.
    LinkResult r = link_program(dir, files_in(sort + "/obj", ".o"), runtime, "prog", {"-elim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, " bytes unused code deleted\n")) << r.err;
    for (const char* callback : {"ascending$", "by_value_descending", "by_key_then_name$"})
        EXPECT_FALSE(contains(r.err, std::string("symbol ") + callback)) << r.err;

    // Kept as immediates the addresses are recorded: -elim is refused, and
    // the program runs as built.
    TempDir kept;
    const std::string warnings = import_into(kept, files_in(sort + "/elf", ".o"), {"--keep-immediates"});
    EXPECT_TRUE(contains(warnings, "the address of function 'ascending' of module 'main' is kept in an immediate "
                                   "operand"))
        << warnings;
    // The records stop nothing: the relocated immediates name the
    // comparisons, so both jobs run, elimination keeps them, and the
    // program runs as built.
    r = link_program(dir, files_in(kept.path(), ".o"), runtime, "kept", {"-O", "-elim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "Info: ")) << r.err;
    EXPECT_TRUE(contains(r.err, " bytes unused code deleted\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "symbol ascending$main$")) << r.err;
    EXPECT_FALSE(contains(r.err, "symbol by_value_descending is unused\n")) << r.err;
    EXPECT_EQ(simulated_results(dir, "kept", expected.size()), expected);
}

TEST(CodeAddressRuns, FunctionPointersInWritableDataFollowTheirFunctions) {
    LODEX_REQUIRE_TOOLS("mspdebug", "cc");
    const std::string data = kSource + "/tests/import/data";
    TempDir dir, imported;
    const std::vector<int> expected = testing::host_results(dir.path(), {data + "/handlers.c"});
    const std::string warnings = import_into(imported, {data + "/handlers.elf"});
    for (const char* f : {"twice", "square", "add_seven"})
        EXPECT_TRUE(contains(warnings, std::string("the address of function '") + f +
                                           "' of module 'handlers' is kept in writable data (.data.slots)"))
            << warnings;
    EXPECT_FALSE(contains(warnings, "'negate'")) << "#negate reads a func_lit word\n" << warnings;

    const std::string runtime = kSource + "/runtime/lib";
    // The relocated words of the table name the handlers: both jobs run,
    // keep them, and the program runs as built.
    LinkResult r = link_program(dir, files_in(imported.path(), ".o"), runtime, "prog", {"-O", "-elim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "Info: ")) << r.err;
    EXPECT_FALSE(contains(r.err, "symbol twice$handlers$")) << r.err;
    EXPECT_TRUE(contains(r.err, " bytes unused code deleted\n")) << r.err;
    EXPECT_EQ(simulated_results(dir, "prog", expected.size()), expected);
}

}  // namespace
}  // namespace lodex

namespace lodex {
namespace {

using testing::run_command;
using testing::shell_word;
using testing::SimulatorRun;
using testing::TempDir;
using testing::files_in;

// Copies runtime/ and examples/ into dir and runs the given build commands
// there; gives what they printed.
std::string rebuild_copy(const TempDir& dir, const std::string& commands) {
    std::string output;
    const std::string cmd = "cp -r " + shell_word(kSource + "/runtime") + " " + shell_word(kSource + "/examples") + " " +
                            shell_word(dir.path()) + " && cd " + shell_word(dir.path()) + " && " + commands + " 2>&1";
    EXPECT_EQ(run_command(cmd, &output), 0) << cmd << "\n" << output;
    return output;
}

// diff -r of the generated directories of the copy against the repository's.
std::string differences(const TempDir& dir, const std::vector<std::string>& generated) {
    std::string all;
    for (const std::string& d : generated) {
        std::string output;
        run_command("diff -r " + shell_word(kSource + "/" + d) + " " + shell_word(dir.file(d)) + " 2>&1", &output);
        all += output;
    }
    return all;
}

std::vector<std::string> generated_directories() {
    std::vector<std::string> dirs = {"runtime/elf", "runtime/lib"};
    for (const testing::CExample& p : testing::c_examples()) {
        dirs.push_back(std::string("examples/") + p.name + "/elf");
        dirs.push_back(std::string("examples/") + p.name + "/obj");
    }
    return dirs;
}

// The committed lodex objects and library are what the importer and mklib
// make of the committed ELF objects today.
TEST(CommittedObjects, AreWhatTheImporterMakesOfTheCommittedElfObjects) {
    TempDir dir;
    std::string import = shell_word(LODEX_BINARY_DIR "/lodex-import");
    std::string commands = import + " runtime/elf/crt430.o -o runtime/lib/crt430.o && mkdir libc && " + import +
                           " $(ls runtime/elf/*.o | grep -v crt430) -o libc && " + shell_word(kMklib) +
                           " runtime/lib/libc430.a libc/*.o";
    for (const testing::CExample& p : testing::c_examples()) {
        const std::string d = std::string("examples/") + p.name;
        commands += " && rm " + d + "/obj/*.o && " + import + " " + d + "/elf/*.o -o " + d + "/obj";
    }
    rebuild_copy(dir, commands);
    EXPECT_EQ(differences(dir, generated_directories()), "") << "run runtime/build.sh and examples/build-c.sh";
}

// The committed ELF objects are what clang makes of the sources, through
// the build scripts.
TEST(CommittedObjects, AreWhatTheBuildScriptsMakeOfTheSources) {
    LODEX_REQUIRE_TOOLS("clang");
    // examples/blink includes its part's header.
    if (!testing::have_device_files()) GTEST_SKIP() << "not installed: msp430mcu";
    TempDir dir;
    const std::string build = shell_word(LODEX_BINARY_DIR);
    rebuild_copy(dir, "runtime/build.sh " + build + " && examples/build-c.sh " + build + " && cp -r " +
                          shell_word(kSource + "/tests/import/data") + " data && data/build.sh");
    EXPECT_EQ(differences(dir, generated_directories()), "") << "run runtime/build.sh and examples/build-c.sh";
    std::string output;
    EXPECT_EQ(run_command("cmp " + shell_word(kSource + "/tests/import/data/handlers.elf") + " " +
                              shell_word(dir.file("data/handlers.elf")) + " 2>&1",
                          &output),
              0)
        << "run tests/import/data/build.sh\n" << output;
}

}  // namespace
}  // namespace lodex
