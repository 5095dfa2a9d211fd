// ELF objects and ar archives of them given to lodex directly: the same
// image and map as a link of the objects lodex-import makes of them; archive
// members pulled by need; broken archives and malformed objects refused with
// one message naming them and no output; weak, common and COMDAT symbols
// settled between the objects of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/c_examples.h"
#include "support/elf_builder.h"
#include "support/elf_tools.h"
#include "support/hex_image.h"
#include "support/link_fixture.h"
#include "support/malformed_elf.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "util/format.h"
#include "link/import/import_module.h"
#include "tools/lodex-import/import_run.h"

namespace lodex {
namespace {

using testing::contains;
using testing::ElfBuilder;
using testing::LinkResult;
using testing::read_file;
using testing::TempDir;

const std::string kSource = LODEX_SOURCE_DIR;
constexpr uint32_t R_16 = import::R_MSP430_16;

std::vector<std::string> files_in(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix)) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The map with the words that name the inputs and the outputs taken out
// (lines naming a file keep only the modules after it), and without the
// date of the link.
std::string map_without_names(const std::string& map, const std::vector<std::string>& names) {
    std::string out = map;
    const size_t date = out.find("\nDate:");
    if (date != std::string::npos) out.erase(date, out.find('\n', date + 1) - date);
    for (const std::string& name : names)
        for (size_t at; (at = out.find(name)) != std::string::npos;) out.replace(at, name.size(), "<input>");
    return out;
}

struct Program {
    const char* name;
    std::vector<std::string> elf;        // the ELF objects, start-up module first when it has its own
    std::vector<std::string> link_words;  // beside the placement
};

std::vector<Program> programs() {
    std::vector<Program> list;
    for (const char* example : {"checksum", "sort", "ticker"})
        list.push_back({example, files_in(kSource + "/examples/" + example + "/elf", "", ".o"),
                        {"-L", kSource + "/runtime/lib"}});
    for (const char* program : {"features", "kernels"}) {
        std::vector<std::string> elf = files_in(kSource + "/tests/programs", std::string(program) + "-", ".elf");
        std::stable_partition(elf.begin(), elf.end(), [](const std::string& f) { return contains(f, "-crt."); });
        // The start-up code clears bss from __bss_start, which a linker
        // script defines; here the area starts where -bdata puts it.
        list.push_back({program, elf, {"-R", "-d__bss_start=0x200"}});
    }
    return list;
}

LinkResult link(const std::vector<std::string>& inputs, const std::vector<std::string>& words,
                const std::string& base) {
    std::vector<std::string> args = {"-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back("-o" + base);
    return testing::run_link_in_process(args);
}

// The objects of one program imported in one run (so that each knows the
// others' definitions, as the link of them all together does) and linked,
// then the ELF objects linked directly: the same bytes and the same map.
TEST(ElfInputs, DirectLinksGiveTheImageAndMapOfTheImportedObjects) {
    const std::vector<std::vector<std::string>> modes = {{}, {"-O"}, {"-elim"}, {"-O", "-elim"}};
    for (const Program& p : programs()) {
        ASSERT_FALSE(p.elf.empty()) << p.name;
        TempDir dir;
        std::filesystem::create_directory(dir.file("obj"));
        std::vector<std::string> args = p.elf;
        args.insert(args.end(), {"-o", dir.file("obj")});
        std::ostringstream out, err;
        ASSERT_EQ(import::run_import(args, out, err), 0) << p.name << ": " << err.str();
        std::vector<std::string> imported;
        for (const std::string& f : p.elf)
            imported.push_back(dir.file("obj/" + import::module_name_for(f) + ".o"));
        for (const auto& mode : modes) {
            std::vector<std::string> words = p.link_words;
            words.insert(words.end(), mode.begin(), mode.end());
            std::string label = p.name;
            for (const std::string& m : mode) label += " " + m;
            LinkResult a = link(imported, words, dir.file("imported"));
            LinkResult b = link(p.elf, words, dir.file("direct"));
            ASSERT_EQ(a.status, 0) << label << ": " << a.err;
            ASSERT_EQ(b.status, 0) << label << ": " << b.err;
            EXPECT_EQ(b.err, a.err) << label;
            EXPECT_EQ(read_file(dir.file("direct.hex")), read_file(dir.file("imported.hex"))) << label;
            std::vector<std::string> names = imported;
            names.insert(names.end(), p.elf.begin(), p.elf.end());
            names.insert(names.end(), {dir.file("imported"), dir.file("direct"), "imported", "direct"});
            EXPECT_EQ(map_without_names(read_file(dir.file("direct.mp")), names),
                      map_without_names(read_file(dir.file("imported.mp")), names))
                << label;
        }
    }
}

// ---- archives ------------------------------------------------------------

// call #target, then ret; defines `name` as a function.
std::string caller(const std::string& name, const std::string& target) {
    ElfBuilder b;
    const uint16_t text = b.code(".text." + name, {0xB0, 0x12, 0, 0, 0x30, 0x41});
    b.function(name, text, 0, 6);
    if (!target.empty()) b.relocate(text, 2, R_16, b.symbol(target, 0, 0));
    return b.build();
}

bool have_llvm_ar() { return testing::run_command("command -v llvm-ar > /dev/null") == 0; }

// An archive made by llvm-ar of the named objects written into dir.
std::string make_archive(const TempDir& dir, const std::string& archive,
                         const std::vector<std::pair<std::string, std::string>>& members,
                         const std::string& flags = "rc") {
    std::string command = "cd " + dir.path() + " && rm -f " + archive + " && llvm-ar " + flags + " " + archive;
    for (const auto& [name, bytes] : members) {
        dir.write(name, bytes);
        command += " " + name;
    }
    std::string output;
    EXPECT_EQ(testing::run_command(command + " 2>&1", &output), 0) << output;
    return dir.file(archive);
}

std::string library_line(const std::string& map) {
    std::istringstream lines(map);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("<library>")) return line;
    return "";
}

TEST(ElfInputs, ArchiveMembersArePulledByWhatTheLinkNeedsTransitively) {
    if (!have_llvm_ar()) GTEST_SKIP() << "llvm-ar is not installed";
    TempDir dir;
    const std::string main = dir.write("main.o", caller("main", "first"));
    // Members in an order the closure must not depend on: second is needed
    // only by first, which comes after it.
    make_archive(dir, "libparts.a",
                 {{"second.o", caller("second", "")}, {"unused.o", caller("unused", "")},
                  {"first.o", caller("first", "second")}});
    LinkResult r = link({main, "-lparts"}, {"-R", "-L", dir.path()}, dir.file("out"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string map = read_file(dir.file("out.mp"));
    EXPECT_EQ(library_line(map), "<library>\t[ second, first ]") << map;
    const long first = testing::map_symbol_address(map, "first");
    const long second = testing::map_symbol_address(map, "second");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(testing::map_symbol_address(map, "unused"), -1);
    const auto image = testing::read_intel_hex(read_file(dir.file("out.hex")));
    // main's call lands on first, first's on second.
    const long main_at = testing::map_symbol_address(map, "main");
    EXPECT_EQ(image.at(main_at + 2) | image.at(main_at + 3) << 8, first);
    EXPECT_EQ(image.at(first + 2) | image.at(first + 3) << 8, second);
}

// The bytes of an ar archive written by hand, for archives llvm-ar would
// not make.
std::string ar_member(const std::string& name, const std::string& bytes, const std::string& size = "") {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", name.c_str(), "0", "0", "0", "644",
                  size.empty() ? std::to_string(bytes.size()).c_str() : size.c_str());
    return std::string(header, 60) + bytes + (bytes.size() % 2 ? "\n" : "");
}

// Defines part, which main needs, and main, which main.o defines.
std::string part_and_main() {
    ElfBuilder b;
    const uint16_t text = b.code(".text", {0x30, 0x41, 0x30, 0x41});
    b.function("part", text, 0, 2);
    b.function("main", text, 2, 2);
    return b.build();
}

TEST(ElfInputs, BrokenArchivesAreOneErrorNamingTheArchiveAndNoOutput) {
    TempDir dir;
    const std::string main = dir.write("main.o", caller("main", "part"));
    const std::string part = caller("part", "");
    struct Case {
        const char* what;
        std::string archive;
        std::string message;
    };
    std::vector<Case> cases = {
        {"thin", "!<thin>\n" + ar_member("part.o/", ""), "libbad.a: a thin archive"},
        {"header cut short", "!<arch>\n" + ar_member("part.o/", part).substr(0, 40),
         "libbad.a: corrupt archive: a member header at offset 8 runs past the end"},
        {"size past the end", "!<arch>\n" + ar_member("part.o/", part, "99999"),
         "libbad.a: corrupt archive: the member at offset 8 of 99999 bytes runs past the end"},
        {"size not a number", "!<arch>\n" + ar_member("part.o/", part, "12x"),
         "libbad.a: corrupt archive: the member at offset 8 has no decimal size"},
        {"long name not there", "!<arch>\n" + ar_member("/40", part),
         "libbad.a: corrupt archive: the member at offset 8 names a long name that is not there"},
        {"member that is no ELF", "!<arch>\n" + ar_member("notes.txt/", "just words"),
         "libbad.a(notes.txt): not an ELF object"},
        {"malformed member", "!<arch>\n" + ar_member("part.o/", part.substr(0, 40)),
         "libbad.a(part.o): ELF header"},
        {"member defining what main defines", "!<arch>\n" + ar_member("dup.o/", part_and_main()),
         "libbad.a(dup.o): symbol 'main' is defined here and in " + main},
    };
    if (have_llvm_ar()) {
        make_archive(dir, "libthin.a", {{"part.o", part}}, "rc --thin");
        cases.push_back({"thin, made by llvm-ar", read_file(dir.file("libthin.a")), "libbad.a: a thin archive"});
    }
    for (const Case& c : cases) {
        dir.write("libbad.a", c.archive);
        std::filesystem::remove(dir.file("out.hex"));
        LinkResult r = link({main, dir.file("libbad.a")}, {"-R"}, dir.file("out"));
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line: " << r.err;
        EXPECT_FALSE(dir.exists("out.hex")) << c.what;
    }
}

TEST(ElfInputs, EveryMalformedObjectIsOneErrorNamingItAndNoOutput) {
    for (const testing::MalformedElf& c : testing::malformed_elf_cases()) {
        TempDir dir;
        // A name without the .o extension: the first bytes tell an ELF input.
        const std::string input = dir.write("in.elf", c.bytes);
        const bool elf = c.bytes.starts_with("\x7f" "ELF");
        LinkResult r = link({input}, {"-R"}, dir.file("out"));
        // Bytes that are no ELF are no input lodex knows, by content or name.
        EXPECT_EQ(r.status, elf ? 1 : -1) << c.what << ": " << r.err;
        if (elf) {
            EXPECT_TRUE(contains(r.err, input + ": ")) << c.what << ": " << r.err;
            EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, "unknown file type '" + input + "'")) << c.what << ": " << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line: " << r.err;
        EXPECT_FALSE(dir.exists("out.hex")) << c.what;
    }
}

// Many objects are read and converted on several threads; their messages
// still come in input order, as one after the other would give them: every
// malformed object's error, and of the conversions, the warnings up to the
// first that fails and its error alone.
TEST(ElfInputs, ManyObjectsGiveTheirMessagesInInputOrder) {
    constexpr int kObjects = 300;
    const std::vector<int> malformed = {17, 150, 299};
    const std::vector<int> unconvertible = {40, 250};
    // Objects with a data section of 4-byte alignment warn.
    auto warns = [](int n) { return n % 7 == 3; };
    auto object = [&](int n, bool broken) {
        ElfBuilder b;
        const std::string f = "f" + std::to_string(n);
        b.function(f, b.code(".text." + f, {0x30, 0x41}), 0, 2);
        if (warns(n)) {
            b.symbol("v" + std::to_string(n), b.section(".data.v" + std::to_string(n), import::FLAG_ALLOC | import::FLAG_WRITE,
                                                        {1, 2, 3, 4}), 0);
            b.sections.back().alignment = 4;
        }
        if (broken) b.section(".stack_guard", import::FLAG_ALLOC, {0, 0});
        return b.build();
    };
    auto name = [](int n) { return "m" + std::to_string(n) + ".o"; };
    auto has = [](const std::vector<int>& list, int n) { return std::find(list.begin(), list.end(), n) != list.end(); };
    // Who each message line names, in order.
    auto named = [&](const std::string& err, const std::string& what) {
        std::vector<int> order;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (contains(line, what))
                for (int n = 0; n < kObjects; ++n)
                    if (contains(line, "/" + name(n) + ":")) order.push_back(n);
        return order;
    };

    TempDir dir;
    std::vector<std::string> inputs;
    for (int n = 0; n < kObjects; ++n) {
        std::string bytes = object(n, false);
        if (has(malformed, n)) bytes.resize(40);
        inputs.push_back(dir.write(name(n), bytes));
    }
    LinkResult r = link(inputs, {"-R"}, dir.file("out"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(named(r.err, "shorter than the 52-byte header"), malformed) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(malformed.size())) << r.err;
    EXPECT_FALSE(dir.exists("out.hex"));

    inputs.clear();
    for (int n = 0; n < kObjects; ++n) inputs.push_back(dir.write(name(n), object(n, has(unconvertible, n))));
    r = link(inputs, {"-R"}, dir.file("out"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(named(r.err, "'.stack_guard' has no area"), std::vector<int>{unconvertible.front()}) << r.err;
    std::vector<int> early_warnings;
    for (int n = 0; n < unconvertible.front(); ++n)
        if (warns(n)) early_warnings.push_back(n);
    EXPECT_EQ(named(r.err, "asks for 4-byte alignment"), early_warnings) << r.err;
    EXPECT_FALSE(dir.exists("out.hex"));

    inputs.clear();
    for (int n = 0; n < kObjects; ++n) inputs.push_back(dir.write(name(n), object(n, false)));
    r = link(inputs, {"-R"}, dir.file("out"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> all_warnings;
    for (int n = 0; n < kObjects; ++n)
        if (warns(n)) all_warnings.push_back(n);
    EXPECT_EQ(named(r.err, "asks for 4-byte alignment"), all_warnings) << r.err;
}

// ---- what compilers put in real objects ----------------------------------

bool have_compilers() { return testing::run_command("command -v clang clang++ mspdebug > /dev/null") == 0; }

std::string compile(const TempDir& dir, const std::string& name, const std::string& source, const std::string& flags) {
    const std::string file = dir.write(name, source);
    const std::string object = dir.file(name + ".o");
    const bool cxx = name.ends_with(".cpp");
    std::string output;
    EXPECT_EQ(testing::run_command(std::string(cxx ? "clang++" : "clang") +
                                       " --target=msp430 -ffunction-sections -fdata-sections -fno-jump-tables " +
                                       flags + " -c " + file + " -o " + object + " 2>&1",
                                   &output),
              0)
        << output;
    return object;
}

// The words the program left in `results`, run in the simulator to __stop.
std::vector<int> results_of(const TempDir& dir, const std::string& base, size_t count) {
    const std::string map = read_file(dir.file(base + ".mp"));
    const long stop = testing::map_symbol_address(map, "__stop");
    const long results = testing::map_symbol_address(map, "results");
    EXPECT_GT(stop, 0);
    EXPECT_GE(results, 0x200);
    if (stop <= 0 || results < 0x200) return {};
    std::string output;
    EXPECT_EQ(testing::run_in_simulator(dir.file(base + ".hex"), static_cast<uint32_t>(stop), output,
                                        static_cast<uint32_t>(results - 0x200 + 2 * count)),
              0)
        << output;
    const std::map<uint32_t, int> ram = testing::parse_memory_dump(output);
    std::vector<int> words;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t at = static_cast<uint32_t>(results + 2 * k);
        if (!ram.count(at) || !ram.count(at + 1)) return words;
        words.push_back(static_cast<int16_t>(ram.at(at) | ram.at(at + 1) << 8));
    }
    return words;
}

// A weak default that a strong definition overrides, a weak default that
// stays, a weak reference nobody defines (0), tentative definitions in two
// files (one object at the largest size: the larger table does not
// reach the variable after it), and a C++ inline function whose
// out-of-line copy both files carry in a COMDAT group (one copy stays).
TEST(ElfInputs, WeakCommonAndComdatSymbolsAreSettledAsLdDoes) {
    if (!have_compilers()) GTEST_SKIP() << "clang, clang++ or mspdebug is not installed";
    TempDir dir;
    const std::string first = compile(dir, "first.c", R"(
        __attribute__((weak)) int handler(void) { return 1; }
        __attribute__((weak)) int fallback(void) { return 7; }
        extern int missing(void) __attribute__((weak));
        int shared;
        int table[2];
        int guard;
        int fill(void);
        int twice_from_first(int x);
        int twice_from_second(int x);
        volatile int results[8];
        int main(void) {
            shared = 5;
            guard = 77;
            results[0] = handler();
            results[1] = fallback();
            results[2] = missing ? missing() : -1;
            results[3] = shared;
            results[4] = fill();
            results[5] = twice_from_first(10);
            results[6] = twice_from_second(20);
            results[7] = guard;
            return 0;
        }
    )", "-O1 -fcommon");
    const std::string second = compile(dir, "second.c", R"(
        int handler(void) { return 42; }
        int shared;
        int table[4];
        int fill(void) { table[3] = 9; return table[3]; }
    )", "-O1 -fcommon");
    const char* inline_source = R"(
        inline int twice(int x) { return 2 * x; }
        extern "C" int twice_from_%s(int x) { return twice(x); }
    )";
    char text[256];
    std::snprintf(text, sizeof text, inline_source, "first");
    const std::string a = compile(dir, "inline_a.cpp", text, "-O0 -fno-exceptions");
    std::snprintf(text, sizeof text, inline_source, "second");
    const std::string b = compile(dir, "inline_b.cpp", text, "-O0 -fno-exceptions");

    const std::vector<int> expected = {42, 7, -1, 5, 9, 20, 40, 77};
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{{}, {"-O"}, {"-elim"}}) {
        std::vector<std::string> words = {"-L", kSource + "/runtime/lib", "-u", kSource + "/runtime/elf/crt430.o"};
        words.insert(words.end(), mode.begin(), mode.end());
        LinkResult r = link({first, second, a, b}, words, dir.file("prog"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(results_of(dir, "prog", expected.size()), expected) << (mode.empty() ? "plain" : mode[0]);
        const std::string map = read_file(dir.file("prog.mp"));
        EXPECT_EQ(testing::map_symbol_address(map, "missing"), 0) << "the weak reference nobody defines is 0";
    }
}

// The value a function of the image gives for its argument, called alone
// in the simulator: entered at its address with the argument in R12 and a
// return address of __stop on the stack.
long call_in_simulator(const TempDir& dir, const std::string& base, long function, int argument) {
    const std::string map = read_file(dir.file(base + ".mp"));
    const long stop = testing::map_symbol_address(map, "__stop");
    EXPECT_GT(stop, 0);
    if (stop <= 0 || function <= 0) return -1;
    std::string output;
    const std::string command = "timeout 60 mspdebug -n -q sim 'prog " + dir.file(base + ".hex") + "' " +
                                strprintf("'mw 0x3FE 0x%02lX 0x%02lX' 'set SP 0x3FE' 'set R12 %d' 'set PC 0x%lX' ",
                                          stop & 0xFF, stop >> 8, argument, function) +
                                strprintf("'setbreak 0x%lX' run regs < /dev/null 2>&1", stop);
    EXPECT_EQ(testing::run_command(command, &output), 0) << output;
    // The registers as the run left them (each set above prints them too).
    const size_t ran = output.rfind("Running.");
    EXPECT_NE(ran, std::string::npos) << output;
    if (ran == std::string::npos) return -1;
    const std::string after = output.substr(ran);
    EXPECT_EQ(testing::register_value(after, "PC"), stop) << output;
    return testing::register_value(after, "R12");
}

// Functions of retained sections (__attribute__((retain))) that nothing
// calls stay through -elim and -gc, whole and working; an unused function
// beside them goes. clang 14 gives plain __attribute__((used)) no mark in
// the object, so such a function is as unused as any other.
TEST(ElfInputs, RetainedFunctionsStayThroughElimAndGc) {
    if (!have_compilers()) GTEST_SKIP() << "clang, clang++ or mspdebug is not installed";
    TempDir dir;
    const std::string object = compile(dir, "retain.c", R"(
        __attribute__((retain, used)) int keep_me(int x) { return x + 31; }
        __attribute__((retain)) static int keep_local(int x) { return x - 2; }
        int unused_plain(int x) { return x ^ 5; }
        volatile int results[1];
        int main(void) { results[0] = 3; return 0; }
    )", "-O1");
    for (const char* mode : {"-elim", "-gc", "-O"}) {
        SCOPED_TRACE(mode);
        LinkResult r = link({object}, {"-L", kSource + "/runtime/lib", "-u", kSource + "/runtime/elf/crt430.o", mode},
                            dir.file("prog"));
        ASSERT_EQ(r.status, 0) << r.err;
        const bool deletes = std::string(mode) != "-O";
        EXPECT_EQ(contains(r.out + r.err, "symbol unused_plain is unused"), deletes) << r.out << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "keep_me is unused")) << r.out << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "keep_local is unused")) << r.out << r.err;
        const std::string map = read_file(dir.file("prog.mp"));
        EXPECT_FALSE(contains(map, "$kp$")) << "the keep markers stay out of the map";
        EXPECT_EQ(results_of(dir, "prog", 1), std::vector<int>{3});
        const long keep_me = testing::map_symbol_address(map, "keep_me");
        EXPECT_EQ(call_in_simulator(dir, "prog", keep_me, 11), 42);
    }
}

// ---- constructors and data the start-up never zeroes ---------------------

// The tests' own start-up module for both linkers: stack, bss cleared, the
// constructor table called, main, a stop loop. It copies no data (the ELF
// loader writes .data to RAM, lodex's HEX keeps it in idata), so the
// programs below have none. Its empty sections list lodex's areas in the
// order of the runtime's start-up module; __init_array_start and _end come
// from ld.lld's script and from lodex itself.
const char* const kTestStartUp = R"(
        .section .text.__start,"ax",@progbits
        .global __start, __stop
__start:
        mov     #0x0a00, sp
        mov     #__bss_start, r12
1:      cmp     #__bss_end, r12
        jhs     2f
        clr.b   0(r12)
        inc     r12
        jmp     1b
2:      mov     #__init_array_start, r10
3:      cmp     #__init_array_end, r10
        jhs     4f
        mov     @r10+, r12
        call    r12
        jmp     3b
4:      call    #main
__stop:
        jmp     __stop
        .section .func_lit,"a",@progbits
        .global __func_lit_start
__func_lit_start:
        .section .rodata,"a",@progbits
lit_start:
        .section .init_array,"aw",@init_array
constructors_start:
        .section .persistent,"aw",@progbits
persistent_start:
        .section .bss,"aw",@nobits
        .global __bss_start
__bss_start:
        .section .noinit,"aw",@nobits
noinit_start:
        .section __interrupt_vector_16,"a",@progbits
        .word   __start
)";

// ld.lld's placement of the same program, the persistent data at %s.
const char* const kTestScript = R"(
MEMORY {
  RAM (rw)  : ORIGIN = 0x0200, LENGTH = 0x0800
  INFO (rw) : ORIGIN = 0x1000, LENGTH = 0x0100
  ROM (rx)  : ORIGIN = 0xC000, LENGTH = 0x3FE0
  VEC (r)   : ORIGIN = 0xFFFE, LENGTH = 0x0002
}
SECTIONS {
  .text : { *(.text.__start) *(.text .text.*) } > ROM
  .rodata : { *(.func_lit .rodata .rodata.*) } > ROM
  .init_array : { __init_array_start = .; KEEP(*(.init_array)) __init_array_end = .; } > ROM
  .persistent : { *(.persistent) } > %s
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) __bss_end = .; } > RAM
  .noinit (NOLOAD) : { *(.noinit) } > RAM
  .vectors : { KEEP(*(__interrupt_vector_16)) } > VEC
  /DISCARD/ : { *(.MSP430.attributes) *(.comment) }
}
)";

// Runs the program to stop with the words at the preset addresses set to
// 0x1234 after loading (RAM that no start-up code clears keeps them);
// gives the count words at results.
std::vector<int> run_with_preset_ram(const std::string& image, long stop, long results, size_t count,
                                     const std::vector<long>& preset) {
    std::string command = "timeout 60 mspdebug -n -q sim " + testing::shell_word("prog " + image);
    for (long at : preset) command += " " + testing::shell_word(strprintf("mw 0x%lX 0x34 0x12", at));
    command += " " + testing::shell_word(strprintf("setbreak 0x%lX", stop)) + " run regs " +
               testing::shell_word(strprintf("md 0x%lX %zu", results, 2 * count));
    std::string output;
    EXPECT_EQ(testing::run_command(command + " < /dev/null 2>&1", &output), 0) << output;
    EXPECT_EQ(testing::register_value(output, "PC"), stop) << output;
    const std::map<uint32_t, int> ram = testing::parse_memory_dump(output);
    std::vector<int> words;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t at = static_cast<uint32_t>(results + 2 * k);
        if (!ram.count(at) || !ram.count(at + 1)) break;
        words.push_back(ram.at(at) | ram.at(at + 1) << 8);
    }
    return words;
}

struct CompiledProgram {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sources;  // file name, text
    std::vector<std::string> lodex_words;                      // beside the placement and the runtime
    const char* persistent_region;                              // of ld.lld's script
    std::vector<std::string> preset;  // variables whose words are 0x1234 when the program starts
    std::vector<int> expected;        // the words at results
    // Where lodex must put a variable, or nothing.
    std::string placed_variable;
    long placed_at;
};

std::vector<CompiledProgram> constructor_programs() {
    // note() logs the order the constructors run in; each sets state that
    // main reads. The log is volatile, or the compiler runs the
    // constructors itself and leaves initialised data. Nothing but the
    // table refers to the constructors, and unused_helper is there for
    // -elim and -gc to delete; the stir functions give -O repeats to
    // abstract, moving the code of the constructors after them.
    std::string log = R"(
        volatile unsigned results[13];
        volatile int log_count;
        volatile int log_ids[6];
        void note(int id) { if (log_count < 6) log_ids[log_count] = id; ++log_count; }
        int unused_helper(int x) { return (x ^ 0x5A) + 3; }
        volatile int sink[4];
        #define STIR(n) void stir##n(int a) { sink[0] = a + 3; sink[1] = sink[0] ^ 0x55; \
                                          sink[2] = sink[1] + sink[0]; sink[3] = sink[2] - a; }
        STIR(1) STIR(2) STIR(3) STIR(4) STIR(5) STIR(6) STIR(7) STIR(8)
        void stir(void) { stir1(1); stir2(2); stir3(3); stir4(4); stir5(5); stir6(6); stir7(7); stir8(8); }
    )";
    const std::string once = R"(
        extern "C" void note(int id);
        struct Once { int v; Once() : v(0x77) { note(9); } };
        inline Once once;
    )";
    return {
        {"constructors",
         {{"main.c", log + R"(
              int first_value(void);
              int flag_value(void);
              extern int c_state;
              int once_from_a(void);
              int once_from_b(void);
              int held_value(void);
              int main(void) {
                  stir();
                  results[0] = log_count;
                  for (int i = 0; i < 6; ++i) results[1 + i] = log_ids[i];
                  results[7] = first_value();
                  results[8] = flag_value();
                  results[9] = c_state;
                  results[10] = once_from_a();
                  results[11] = once_from_b();
                  results[12] = held_value();
                  return 0;
              })"},
          {"first.cpp", R"(
              extern "C" void note(int id);
              struct Counter {
                  int value;
                  Counter(int id, int x) : value(x * 3) { note(id); }
              };
              Counter first(1, 7), second(2, 5);
              extern "C" int first_value(void) { return first.value + second.value; })"},
          {"second.cpp", R"(
              extern "C" void note(int id);
              struct Flag {
                  int set;
                  Flag() : set(0x55) { note(3); }
              };
              Flag flag;
              extern "C" int flag_value(void) { return flag.set; }
              // A destructor is registered with the runtime's __cxa_atexit
              // and never runs: the program does not exit.
              struct Held {
                  int v;
                  Held() : v(0x66) { note(5); }
                  ~Held() { note(6); }
              };
              Held held;
              extern "C" int held_value(void) { return held.v; })"},
          {"setup.c", R"(
              void note(int id);
              int c_state;
              __attribute__((constructor)) static void setup(void) { c_state = 99; note(4); })"},
          // An inline variable: both objects carry its constructor and its
          // table word in one COMDAT group, and one copy stays.
          {"inline_a.cpp", once + "extern \"C\" int once_from_a(void) { return once.v; }"},
          {"inline_b.cpp", once + "extern \"C\" int once_from_b(void) { return once.v; }"}},
         {},
         "ROM",
         {},
         {6, 1, 2, 3, 5, 4, 9, 36, 0x55, 99, 0x77, 0x77, 0x66},
         "",
         0},
        {"data never zeroed",
         {{"main.c", log + R"(
              __attribute__((section(".noinit"))) int kept;
              int cleared;
              __attribute__((section(".persistent"))) int boots = 5;
              __attribute__((section(".persistent"))) int pattern = 0x0F0F;
              int main(void) {
                  stir();
                  results[0] = kept;
                  results[1] = cleared;
                  results[2] = ++boots;
                  results[3] = pattern;
                  kept = 7;
                  return 0;
              })"}},
         {"-bpersistent:0x1000.0x10FF"},
         "INFO",
         {"kept", "cleared"},
         {0x1234, 0, 6, 0x0F0F},
         "boots",
         0x1000},
    };
}

// C++ global objects and C constructors run before main in link order;
// .noinit keeps what RAM held while bss is cleared; .persistent keeps its
// initial values where -b puts it. ld.lld's link with the tests' own
// start-up module and script runs them so; lodex's does with the runtime's
// start-up module in every link mode (the constructors, which only the
// table refers to, are never deleted nor left behind by moved code),
// plain with the tests' start-up module, whose table bounds lodex defines,
// and from the lodex objects lodex-import makes of them (the same image).
TEST(ElfInputs, ConstructorsAndDataNeverZeroedRunAsLdLinksThem) {
    LODEX_REQUIRE_TOOLS("clang", "clang++", "mspdebug", "ld.lld", "llvm-mc", "llvm-readelf", "llvm-objcopy");
    for (const CompiledProgram& p : constructor_programs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        std::vector<std::string> objects;
        for (const auto& [file, text] : p.sources)
            // clang 14 cannot select the atomic load of a thread-safe guard
            // for the MSP430.
            objects.push_back(compile(dir, file, text,
                                      file.ends_with(".cpp")
                                          ? "-Os -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics"
                                          : "-Os"));
        const std::string crt = dir.file("crt.o");
        dir.write("crt.s", kTestStartUp);
        std::string output;
        ASSERT_EQ(testing::run_command("llvm-mc -triple=msp430 -filetype=obj " + dir.file("crt.s") + " -o " + crt +
                                           " 2>&1",
                                       &output),
                  0)
            << output;

        char script[4096];
        std::snprintf(script, sizeof script, kTestScript, p.persistent_region);
        dir.write("prog.ld", script);
        std::string lld = "ld.lld -m msp430elf -e __start -T " + dir.file("prog.ld") + " " + crt;
        for (const std::string& o : objects) lld += " " + o;
        lld += " " + kSource + "/runtime/elf/libc430.a";
        // mspdebug loads no SHT_INIT_ARRAY section of an ELF file: the
        // simulator gets the image as Intel HEX.
        ASSERT_EQ(testing::run_command(lld + " -o " + dir.file("lld.elf") + " 2>&1 && llvm-objcopy -O ihex " +
                                           dir.file("lld.elf") + " " + dir.file("lld.hex") + " 2>&1",
                                       &output),
                  0)
            << output;
        int status = -1;
        const testing::ReadelfReport elf = testing::read_elf(dir.file("lld.elf"), &status);
        ASSERT_EQ(status, 0) << elf.text;
        auto elf_address = [&elf](const std::string& name) -> long {
            auto found = elf.symbols.find(name);
            return found == elf.symbols.end() ? -1 : found->second.value;
        };
        std::vector<long> preset;
        for (const std::string& v : p.preset) preset.push_back(elf_address(v));
        EXPECT_EQ(run_with_preset_ram(dir.file("lld.hex"), elf_address("__stop"), elf_address("results"),
                                      p.expected.size(), preset),
                  p.expected)
            << "ld.lld";

        // Gives the link's messages.
        auto run_lodex = [&](const std::string& label, const std::vector<std::string>& inputs,
                             const std::vector<std::string>& words) -> std::string {
            SCOPED_TRACE(label);
            LinkResult r = link(inputs, words, dir.file("prog"));
            EXPECT_EQ(r.status, 0) << r.err;
            if (r.status != 0) return r.err;
            EXPECT_FALSE(contains(r.err, "_GLOBAL__sub_I") || contains(r.err, "setup$")) << r.err;
            const std::string map = read_file(dir.file("prog.mp"));
            std::vector<long> at;
            for (const std::string& v : p.preset) at.push_back(testing::map_symbol_address(map, v));
            EXPECT_EQ(run_with_preset_ram(dir.file("prog.hex"), testing::map_symbol_address(map, "__stop"),
                                          testing::map_symbol_address(map, "results"), p.expected.size(), at),
                      p.expected);
            if (!p.placed_variable.empty()) {
                EXPECT_EQ(testing::map_symbol_address(map, p.placed_variable), p.placed_at) << map;
            }
            return r.err;
        };
        std::string plain_image;
        for (const testing::LinkMode& mode : testing::link_modes()) {
            std::vector<std::string> words = {"-L", kSource + "/runtime/lib", "-u", kSource + "/runtime/elf/crt430.o"};
            words.insert(words.end(), p.lodex_words.begin(), p.lodex_words.end());
            words.insert(words.end(), mode.options.begin(), mode.options.end());
            const std::string messages = run_lodex(mode.name, objects, words);
            if (mode.options.empty()) plain_image = read_file(dir.file("prog.hex"));
            // The mode did its work: the deletion found what it should, the
            // repeat search moved code.
            EXPECT_TRUE(contains(messages, mode.done_message)) << messages;
            if (contains(mode.done_message, "unused code deleted")) {
                EXPECT_TRUE(contains(messages, "symbol unused_helper is unused")) << messages;
            }
        }
        std::vector<std::string> words = {"-L", kSource + "/runtime/lib", "-u", crt};
        words.insert(words.end(), p.lodex_words.begin(), p.lodex_words.end());
        run_lodex("the tests' start-up module", objects, words);

        // Imported into lodex objects in one run and linked with the
        // runtime's lodex start-up module: the image of the direct link.
        std::filesystem::create_directory(dir.file("obj"));
        std::vector<std::string> args = objects;
        args.insert(args.end(), {"-o", dir.file("obj")});
        std::ostringstream out, err;
        ASSERT_EQ(import::run_import(args, out, err), 0) << err.str();
        std::vector<std::string> imported;
        for (const std::string& o : objects) imported.push_back(dir.file("obj/" + import::module_name_for(o) + ".o"));
        words = {"-L", kSource + "/runtime/lib"};
        words.insert(words.end(), p.lodex_words.begin(), p.lodex_words.end());
        run_lodex("imported", imported, words);
        EXPECT_EQ(read_file(dir.file("prog.hex")), plain_image);
    }
}

// An object of -gsplit-dwarf keeps its debug information in a .dwo file
// that a link with -g does not read: one warning naming that file, and the
// link goes on. An object with its debug information in it gets none, nor
// does one of -gline-tables-only -gsplit-dwarf, whose skeleton names no .dwo
// (clang leaves it empty). Either way main has its lines.
TEST(ElfInputs, SplitDwarfObjectsWarnThatTheirDebugInformationIsElsewhere) {
    if (!have_compilers()) GTEST_SKIP() << "clang, clang++ or mspdebug is not installed";
    struct Case {
        const char* flags;
        bool split;
    };
    for (const Case& c : {Case{"-g", false}, Case{"-g -gsplit-dwarf", true}, Case{"-g -gdwarf-4 -gsplit-dwarf", true},
                          Case{"-gline-tables-only", false}, Case{"-gline-tables-only -gsplit-dwarf", false},
                          Case{"-gline-tables-only -gdwarf-4 -gsplit-dwarf", true}}) {
        SCOPED_TRACE(c.flags);
        TempDir dir;
        const std::string object = compile(dir, "split.c", "volatile int results[1];\nint main(void) { results[0] = 3; return 0; }\n",
                                           std::string("-O1 ") + c.flags);
        LinkResult r = link({object}, {"-L", kSource + "/runtime/lib", "-u", kSource + "/runtime/elf/crt430.o", "-g"},
                            dir.file("prog"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contains(r.err, "split.c.dwo' (-gsplit-dwarf), which is not read"), c.split) << r.err;
        EXPECT_EQ(contains(r.err, "warning") || contains(r.err, "!W"), c.split) << r.err;
        EXPECT_EQ(results_of(dir, "prog", 1), std::vector<int>{3});
        const std::string dbg = read_file(dir.file("prog.dbg"));
        EXPECT_TRUE(contains(dbg, "FILE split.c\nFUNC main ")) << dbg;
        EXPECT_TRUE(contains(dbg, "\nLINE 2 ")) << dbg;
    }
}

}  // namespace
}  // namespace lodex
