// Linker scripts and device files: the reader on texts in memory, every
// device file of the msp430mcu package, and whole links with -T and -mmcu.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "link/linker_script.h"
#include "support/hex_image.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::contains;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;

// Reads text as file "main.ld"; INCLUDE finds the files of includes.
LinkerScripts read_script(const std::string& text, const std::map<std::string, std::string>& includes = {}) {
    LinkerScripts scripts;
    // An empty result tells the reader that the file does not exist, which it turns into an error
    // at the INCLUDE line. The name returned with a text is the one that later appears in files
    // and in a symbol's file.
    read_linker_script("main.ld", text, scripts, [&](const std::string& name) -> std::optional<IncludedFile> {
        auto found = includes.find(name);
        if (found == includes.end()) return std::nullopt;
        return IncludedFile{name, found->second};
    });
    return scripts;
}

// A missing symbol is recorded as a failure, but the test goes on. The odd return value avoids
// reading through a null pointer and makes the caller's comparison fail as well.
uint32_t value_of(const LinkerScripts& scripts, const std::string& name) {
    const ScriptSymbol* s = scripts.find_symbol(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? s->value : 0xDEADBEEF;
}

TEST(LinkerScript, ReadsEveryFormDeviceFilesUse) {
    LinkerScripts s = read_script(
        "/* a device\n   file */ MEMORY {\n"
        "  sfr : ORIGIN = 0x0000, LENGTH = 0x0010 /* END=0x0010 */\n"
        "  ram (wx) : org = 0x200, len = 512\n"
        "  rom (rx) : o = 0xC000, l = 16K - 32,\n"
        "  far : ORIGIN = 0x10000, LENGTH = 1M\n"
        "}\n"
        "REGION_ALIAS(\"REGION_TEXT\", rom);\n"
        "REGION_ALIAS(REGION_DATA, ram)\n"
        "__P1OUT = 0x0021;\n"
        "PROVIDE (__infoa = 0x10c0);\n"
        "PROVIDE(P1IN=0x20);\n"
        "sum = (2 + 3) * 4 - 10 / 3;\n"
        "wrap = 0 - 1;\n"
        "octal = 010;\n"
        "top = ORIGIN(ram) + LENGTH(REGION_DATA);\n"
        "twice = top * 2;\n"
        "INCLUDE periph.x\n"
        "INCLUDE \"more.x\";\n",
        {{"periph.x", "__WDTCTL = 0x0120;\n__P1OUT = 0x0022;\n"}, {"more.x", "PROVIDE(__WDTCTL = 1);"}});

    ASSERT_EQ(s.regions.size(), 4u);
    EXPECT_EQ(s.regions[1].name, "ram");
    EXPECT_EQ(s.regions[1].attributes, "wx");
    EXPECT_EQ(s.regions[1].origin, 0x200u);
    EXPECT_EQ(s.regions[1].length, 512u);
    // 16K - 32 is 16384 - 32 = 16352, so lengths are full expressions with size suffixes, not just
    // plain numbers.
    EXPECT_EQ(s.regions[2].length, 0x3FE0u);
    EXPECT_EQ(s.regions[3].length, 0x100000u);
    ASSERT_NE(s.find_region("REGION_TEXT"), nullptr);
    // An alias leads to the region itself, so the name found is the region's own. The alias may be
    // written with or without quotes, and the closing semicolon may be left out.
    EXPECT_EQ(s.find_region("REGION_TEXT")->name, "rom");
    EXPECT_EQ(s.find_region("REGION_DATA")->name, "ram");
    EXPECT_EQ(s.find_region("nothing"), nullptr);

    // Multiplication and division bind tighter than subtraction, and division drops the remainder:
    // 5 * 4 - 3 = 17.
    EXPECT_EQ(value_of(s, "sum"), 17u);
    // Arithmetic wraps at 32 bits, while a single number that needs more than 32 bits is an error,
    // as the bad scripts below show.
    EXPECT_EQ(value_of(s, "wrap"), 0xFFFFFFFFu);
    EXPECT_EQ(value_of(s, "octal"), 8u);
    // ORIGIN(ram) is 0x200 and LENGTH through the alias is 512, which add up to 0x400. The next
    // symbol then uses this one, so a value can be used once its assignment has been read.
    EXPECT_EQ(value_of(s, "top"), 0x400u);
    EXPECT_EQ(value_of(s, "twice"), 0x800u);
    // A later assignment wins; a PROVIDE never replaces an assignment.
    EXPECT_EQ(value_of(s, "__P1OUT"), 0x22u);
    EXPECT_EQ(value_of(s, "__WDTCTL"), 0x120u);
    EXPECT_FALSE(s.find_symbol("__WDTCTL")->provide);
    // The PROVIDE in more.x was read later but changed nothing, so file and line still point to
    // the assignment. Lines are counted within the included file, not in the joined text.
    EXPECT_EQ(s.find_symbol("__WDTCTL")->file, "periph.x");
    EXPECT_EQ(s.find_symbol("__WDTCTL")->line, 1);
    EXPECT_TRUE(s.find_symbol("__infoa")->provide);
    EXPECT_EQ(value_of(s, "P1IN"), 0x20u);
    // Files are listed in the order in which reading them began, with the main script first.
    EXPECT_EQ(s.files, (std::vector<std::string>{"main.ld", "periph.x", "more.x"}));
}

TEST(LinkerScript, AVectorsRegionSetsTheVectorBase) {
    EXPECT_EQ(interrupt_vector_base(read_script("MEMORY { vectors : ORIGIN = 0xff80, LENGTH = 0x80 }")), 0xFF80u);
    // A region of length zero counts as no region, and the base falls back to 0xFFE0, just as it
    // does for a script without any vectors region.
    EXPECT_EQ(interrupt_vector_base(read_script("MEMORY { vectors : ORIGIN = 0xff80, LENGTH = 0 }")), 0xFFE0u);
    EXPECT_EQ(interrupt_vector_base(read_script("x = 1;")), 0xFFE0u);
}

// Checks the file, the line and part of the text of the one error that ends each reading.
TEST(LinkerScript, EachBadScriptGivesOneErrorWithItsLine) {
    // What is never closed is reported at the line that opened it, as with the MEMORY block and
    // the comment. For 4M and 4096M, the first line must pass and the second fail: 4096 * 1048576
    // is 2^32, one more than 32 bits can hold. The region at 0xFFFFFFF0 with length 0x20 would end
    // at 0x100000010, although both of its numbers fit by themselves.
    const struct Case {
        const char* text;
        int line;
        const char* says;
    } cases[] = {
        {"x = 1;\nSECTIONS { .text : { *(.text) } }", 2, "'SECTIONS' is not a statement lodex reads: lodex reads"},
        {"ENTRY(main)", 1, "'ENTRY' is not a statement lodex reads"},
        {"MEMORY {\n rom : ORIGIN = 0, LENGTH = 1\n", 1, "MEMORY { opened here has no closing '}'"},
        {"x = 1;\n}\n", 2, "'}' without an opening '{'"},
        {"x = 0x100000000;", 1, "number 0x100000000 does not fit in 32 bits"},
        {"x = 4294967296;", 1, "does not fit in 32 bits"},
        {"x = 4M * 1;\ny = 4096M;", 2, "number 4096M does not fit in 32 bits"},
        {"PROVIDE(__x);", 1, "PROVIDE(__x) needs a value"},
        {"PROVIDE (__x = );", 1, "a value expected, found ')'"},
        {"\nINCLUDE missing.x\n", 2, "INCLUDE missing.x: file not found"},
        {"x = . + 4;", 1, "'.' (the location counter) is not read"},
        {". = 0x100;", 1, "'.' (the location counter) is not read"},
        {"x += 4;", 1, "only '=' assigns to 'x'"},
        {"x = 1", 1, "';' expected after the value of 'x', found the end of the file"},
        {"x = y + 1;", 1, "'y' has no value here"},
        {"x = ALIGN(4);", 1, "ALIGN(...) is not read"},
        {"x = 4 / (2 - 2);", 1, "division by zero"},
        {"x = 0x;", 1, "'0x' is not a number"},
        {"x = 09;", 1, "'09' is not a number"},
        {"x = (1 + 2;", 1, "')' expected to close the parenthesis"},
        {"/* open\n\n", 1, "comment opened here is not closed"},
        {"MEMORY { rom : ORIGIN = 0, SIZE = 4 }", 1, "LENGTH expected, found 'SIZE'"},
        {"MEMORY { rom (rx : ORIGIN = 0, LENGTH = 4 }", 1, "region attributes are not closed"},
        {"MEMORY { rom : ORIGIN = 0xFFFFFFF0, LENGTH = 0x20 }", 1, "ends beyond the 32-bit address space"},
        {"REGION_ALIAS(\"A\" rom);", 1, "',' expected after the alias name"},
        {"x = ORIGIN(nowhere);", 1, "ORIGIN(nowhere): no such memory region"},
    };
    for (const Case& c : cases) {
        try {
            read_script(c.text);
            // ADD_FAILURE lets the loop go on, so one run shows every case that fails.
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.file, "main.ld") << c.text;
            EXPECT_EQ(e.line, c.line) << c.text;
            EXPECT_TRUE(contains(e.what(), c.says)) << c.text << "\n  says: " << e.what();
        }
    }
}

TEST(LinkerScript, IncludesThatLoopOrNestTooDeepAreStopped) {
    std::map<std::string, std::string> chain;
    // f0 includes f1 and so on up to f19, which names f20, a file the map does not hold. The depth
    // limit has to stop the reader before it gets that far, or the error would be a missing file
    // instead.
    for (int i = 0; i < 20; ++i) chain["f" + std::to_string(i)] = "INCLUDE f" + std::to_string(i + 1) + "\n";
    // The main script counts as being read too. The second case supplies a main.ld in the map, so
    // the lookup itself succeeds and only the loop check can refuse it.
    const struct Case {
        std::string text;
        std::map<std::string, std::string> includes;
        const char* says;
    } cases[] = {
        {"INCLUDE a.x", {{"a.x", "INCLUDE b.x"}, {"b.x", "INCLUDE a.x"}}, "INCLUDE a.x: the file is being read already"},
        {"INCLUDE main.ld", {{"main.ld", "x = 1;"}}, "INCLUDE main.ld: the file is being read already"},
        {"INCLUDE f0", chain, "files include each other more than 16 deep"},
    };
    for (const Case& c : cases) {
        try {
            read_script(c.text, c.includes);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const ScriptError& e) {
            EXPECT_TRUE(contains(e.what(), c.says)) << e.what();
        }
    }
    // The same file twice, one after the other, is no loop.
    LinkerScripts twice = read_script("INCLUDE a.x\nINCLUDE a.x\n", {{"a.x", "x = 1;"}});
    // One entry for main.ld and two for a.x: the list holds readings, not distinct files.
    EXPECT_EQ(twice.files.size(), 3u);
}

TEST(LinkerScript, NestingTooDeepIsAnErrorNotAStackOverflow) {
    // This text also lacks its closing parentheses, so an error would be due at any depth; what
    // counts is that the reader survives to report it.
    EXPECT_THROW(read_script("x = " + std::string(100000, '(') + "1;"), ScriptError);
    // A long row of minus signs is otherwise a valid expression, so here the error can only come
    // from a limit on depth.
    EXPECT_THROW(read_script("x = " + std::string(100000, '-') + "1;"), ScriptError);
}

// Tests that read the msp430mcu package's files.
class DeviceFiles : public testing::DeviceFilesTest {};

// Every memory map and register file of the package.
TEST_F(DeviceFiles, ReadsEveryDeviceFileOfThePackage) {
    const std::filesystem::path root = DEFAULT_DEVICE_SCRIPT_DIR;
    size_t memory_maps = 0, register_files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // The package tree holds other files as well; only these two names are read as scripts.
        if (name != "memory.x" && name != "periph.x") continue;
        LinkerScripts s;
        try {
            // The callback finds nothing, so each file has to be readable without any INCLUDE.
            read_linker_script(entry.path().string(), read_file(entry.path().string()), s,
                               [](const std::string&) { return std::nullopt; });
        } catch (const ScriptError& e) {
            ADD_FAILURE() << e.file << ":" << e.line << ": " << e.what();
            // After an error the symbols and regions may be incomplete, so the checks below are
            // skipped for this file and the walk goes on with the next.
            continue;
        }
        if (name == "memory.x") {
            ++memory_maps;
            const MemoryRegion* text = s.find_region("REGION_TEXT");
            const MemoryRegion* data = s.find_region("REGION_DATA");
            // The pointers are used right below, so a missing region must end the test here.
            ASSERT_TRUE(text && data) << entry.path();
            EXPECT_GT(text->length, 0u) << entry.path();
            EXPECT_GT(data->length, 0u) << entry.path();
            // Every device has vectors, apart from its code.
            const MemoryRegion* vectors = s.find_region("vectors");
            // 0x20 bytes is also the span from the default base 0xFFE0 to 0xFFFF.
            ASSERT_TRUE(vectors && vectors->length >= 0x20) << entry.path();
            EXPECT_EQ(interrupt_vector_base(s), vectors->origin);
            // last() is the final address inside a region, so a strict comparison on either side
            // means that the two regions share no byte.
            EXPECT_TRUE(text->last() < vectors->origin || text->origin > vectors->last()) << entry.path();
        } else {
            ++register_files;
            EXPECT_NE(s.find_symbol("__WDTCTL"), nullptr) << entry.path();
        }
    }
    // Without a lower bound, a walk that met few files or none would pass without having checked
    // anything.
    EXPECT_GT(memory_maps, 380u);
    EXPECT_GT(register_files, 380u);
}

// --- whole links ------------------------------------------------------

const std::string kSource = LODEX_SOURCE_DIR;

// Builds the arguments for linking the checksum example. out has no extension: the link writes
// out.hex and the listing out.mp. The options go before the two objects.
std::vector<std::string> checksum_link(const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args{"-L", kSource + "/runtime/lib", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* o : {"algorithms.o", "checksum.o"}) args.push_back(kSource + "/examples/checksum/obj/" + o);
    return args;
}

TEST_F(DeviceFiles, MmcuLinksLikeTheSameDefinitionsWrittenByHand) {
    TempDir dir;
    auto device = run_link_in_process(checksum_link(dir.file("device"), {"-mmcu=msp430g2553"}));
    ASSERT_EQ(device.status, 0) << device.err;
    // The map listing names the regions and the files.
    std::string map = read_file(dir.file("device.mp"));
    EXPECT_TRUE(contains(map, "-btext:0xc000.0xffdf   (memory region REGION_TEXT = rom of "
                              "/usr/msp430/lib/ldscripts/msp430g2553/memory.x)"))
        << map;
    EXPECT_TRUE(contains(map, "-bdata:0x200.0x3ff   (memory region REGION_DATA = ram of "));
    // The count and the first symbol are checked together, so the symbols must be listed right
    // below their file.
    EXPECT_TRUE(contains(map, "/usr/msp430/lib/ldscripts/msp430g2553/periph.x: 93 symbols\n__IE1 = 0x0\n"));
    EXPECT_TRUE(contains(map, "/usr/msp430/lib/ldscripts/msp430g2553/memory.x: 0 symbols\n"));

    // These are the values that -mmcu takes from the memory map. The stack starts at 0x400, one
    // past the last RAM address 0x3ff.
    std::vector<std::string> by_hand{"-btext:0xc000.0xffdf", "-bdata:0x200.0x3ff", "-d__stack=0x400"};
    LinkerScripts periph;
    read_linker_script("periph.x", read_file("/usr/msp430/lib/ldscripts/msp430g2553/periph.x"), periph,
                       [](const std::string&) { return std::nullopt; });
    // to_string writes decimal numbers, so this also relies on -d taking decimal values beside the
    // hexadecimal ones above.
    for (const ScriptSymbol& s : periph.symbols) by_hand.push_back("-d" + s.name + "=" + std::to_string(s.value));
    auto hand = run_link_in_process(checksum_link(dir.file("hand"), by_hand));
    ASSERT_EQ(hand.status, 0) << hand.err;
    // The images must match byte for byte. The listings are not compared, because only the one
    // from -mmcu names regions and files.
    EXPECT_EQ(read_file(dir.file("device.hex")), read_file(dir.file("hand.hex")));
    EXPECT_EQ(device.err, hand.err);
}

TEST_F(DeviceFiles, AnExplicitPlacementWinsOverTheMemoryMap) {
    TempDir dir;
    auto r = run_link_in_process(checksum_link(dir.file("out"), {"-mmcu=msp430g2553", "-btext:0xE000.0xFFDF"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string map = read_file(dir.file("out.mp"));
    // The line ends right after the range: a placement given by option carries no region note,
    // while the data area below still takes its range from the memory map.
    EXPECT_TRUE(contains(map, "-btext:0xe000.0xffdf\n")) << map;
    EXPECT_TRUE(contains(map, "-bdata:0x200.0x3ff   (memory region"));
    // The listing could show the option without obeying it, so the address of __start proves that
    // the code really moved.
    EXPECT_TRUE(contains(map, "\n       E000  __start\n")) << map;
}

// The start-up module's first instruction, "mov #__stack, sp", shows where
// the stack starts.
TEST_F(DeviceFiles, TheStackStartsAtTheTopOfTheDevicesRam) {
    TempDir dir;
    // With areas given by hand the stack is 0x0A00, whatever range -bdata names. With a device it
    // is the end of the device's RAM, and a narrower -bdata does not lower it: 0x2FF still gives
    // 0x0400. A -d__stack option wins over both.
    const struct Case {
        std::vector<std::string> options;
        uint32_t text_start;
        int32_t stack;
    } cases[] = {
        {{"-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"}, 0xC000, 0x0A00},
        {{"-btext:0xC000.0xFFDF", "-bdata:0x200.0x3FF"}, 0xC000, 0x0A00},
        {{"-mmcu=msp430g2553"}, 0xC000, 0x0400},
        {{"-mmcu=msp430g2553", "-bdata:0x200.0x2FF"}, 0xC000, 0x0400},
        {{"-mmcu=msp430f5438a"}, 0x5C00, 0x5C00},
        {{"-mmcu=msp430g2553", "-d__stack=0x300"}, 0xC000, 0x0300},
    };
    for (const Case& c : cases) {
        auto r = run_link_in_process(checksum_link(dir.file("out"), c.options));
        ASSERT_EQ(r.status, 0) << r.err;
        auto image = testing::read_intel_hex(read_file(dir.file("out.hex")));
        // 0x4031 is the opcode word of that mov; the value loaded into sp is the word that follows
        // it, two bytes on.
        EXPECT_EQ(testing::word_at(image, c.text_start), 0x4031) << c.options[0];
        EXPECT_EQ(testing::word_at(image, c.text_start + 2), c.stack) << c.options.back();
    }
}

// The MSP430L092 has its vectors at 0x1C60: the runtime's reset vector at
// 0xFFFE is memory the part does not have.
TEST_F(DeviceFiles, ABytePlacedOutsideEveryRegionIsAnError) {
    TempDir dir;
    auto r = run_link_in_process(checksum_link(dir.file("out"), {"-mmcu=msp430l092"}));
    // Code and data fit the device; the two bytes of the reset vector alone make the link fail.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "!ERROR {linker} bytes at 0xfffe..0xffff (module 'crt430') lie outside every "
                                "memory region of /usr/msp430/lib/ldscripts/msp430l092/memory.x\n"))
        << r.err;
    // The same link by hand is the link the user asked for.
    auto by_hand = run_link_in_process(checksum_link(dir.file("hand"), {"-btext:0x1C80.0x237F", "-bdata:0x2380.0x23FF"}));
    // Without -mmcu there are no regions to compare with, so the same vector at 0xFFFE is
    // accepted.
    EXPECT_EQ(by_hand.status, 0) << by_hand.err;
}

// A module that refers to three names and defines two.
constexpr const char* kUserObject =
    "XL\n"
    "H 1 areas 5 global symbols\n"
    "M user\n"
    "S wanted Ref0000\n"
    "S overridden Ref0000\n"
    "S plain Ref0000\n"
    "A text size 2 flags 0\n"
    "S main Def0000\n"
    "S clash Def0000\n"
    "T 00 00 03 43\n"
    "R 00 00 00 00\n";

TEST_F(DeviceFiles, ProvideDefinesOnlyWhatAModuleRefersToAndYieldsToDefinitions) {
    TempDir dir;
    std::string object = dir.write("user.o", kUserObject);
    dir.write("dev.ld",
              "PROVIDE(wanted = 0x21);\nPROVIDE(unused = 0x22);\nPROVIDE(overridden = 0x23);\n"
              "PROVIDE(clash = 0x24);\nplain = 0x25;\nalways = 0x26;\n");
    // The script is named without a folder and is found through the -L path.
    auto r = run_link_in_process({"-R", "-btext:0x4000", "-L", dir.path(), "-Tdev.ld", "-doverridden=0x99", "-o",
                                  dir.file("out"), object});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string map = read_file(dir.file("out.mp"));
    // Three of the six names remain. wanted is referred to and has no other definition, while
    // plain and always are assignments, which count even when no module refers to them. unused has
    // no reference, overridden is already set by -d, and clash is defined by the module itself.
    EXPECT_TRUE(contains(map, dir.file("dev.ld") + ": 3 symbols\nwanted = 0x21\nplain = 0x25\nalways = 0x26\n")) << map;
    EXPECT_TRUE(contains(map, "overridden = 0x99\n"));
    EXPECT_FALSE(contains(map, "unused"));
}

TEST_F(DeviceFiles, AnAssignmentToAModulesSymbolIsARedefinition) {
    TempDir dir;
    std::string object = dir.write("user.o", kUserObject);
    std::string script = dir.write("dev.ld", "wanted = 1;\noverridden = 2;\nplain = 3;\n\nclash = 4;\n");
    auto r = run_link_in_process({"-R", "-btext:0x4000", "-T", script, "-o", dir.file("out"), object});
    EXPECT_EQ(r.status, 1);
    // The whole error text is compared, so the three allowed assignments must not add messages of
    // their own.
    EXPECT_EQ(r.err, "!ERROR {linker} " + script + ":5: redefinition of symbol 'clash'\n");
}

TEST_F(DeviceFiles, ABadOrMissingScriptEndsTheLinkWithOneMessage) {
    TempDir dir;
    std::string object = dir.write("user.o", kUserObject);
    // Covers a statement that is not read, a script that is not found, an INCLUDE inside a script
    // that is not found, and a device without files. The option is given both as -T with a
    // separate name and joined as one word.
    const struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-T", dir.write("bad.ld", "x = 1;\n\nSECTIONS {}\n")},
         "!E {linker} " + dir.file("bad.ld") + ":3: 'SECTIONS' is not a statement lodex reads: lodex reads "
         "NAME = expression;, PROVIDE(NAME = expression);, MEMORY { name (attributes) : ORIGIN = n, LENGTH = n }, "
         "REGION_ALIAS(\"alias\", region); and INCLUDE file\n"},
        {{"-Tnowhere.ld"}, "!E {linker} cannot find linker script 'nowhere.ld' (as named, nor in the -L paths)\n"},
        {{"-T", dir.write("inc.ld", "INCLUDE gone.x\n")},
         "!E {linker} " + dir.file("inc.ld") + ":1: INCLUDE gone.x: file not found in the -L paths\n"},
        {{"-L", dir.path(), "-mmcu=msp430nothing"},
         "!E {linker} no device files for 'msp430nothing': msp430nothing/memory.x is in none of the -L paths nor in "
         "/usr/msp430/lib/ldscripts\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-R", "-o", dir.file("out"), object};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = run_link_in_process(args);
        // These errors end the run with -1, unlike the redefinition and the misplaced bytes above,
        // which end it with 1.
        EXPECT_EQ(r.status, -1) << c.message;
        EXPECT_EQ(r.err, c.message);
        // The link must stop before any image is written.
        EXPECT_FALSE(dir.exists("out.hex"));
    }
}

TEST_F(DeviceFiles, DeviceFoldersInTheLibraryPathsComeBeforeThePackage) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("msp430g2553"));
    // This map has no REGION_TEXT alias, so the code has to be placed by the name rom: 0x8000 plus
    // 0x100 ends at 0x80ff.
    dir.write("msp430g2553/memory.x", "MEMORY { rom : ORIGIN = 0x8000, LENGTH = 0x100 ram : o = 0x1100, l = 0x100 }\n"
                                      "INCLUDE extra.x\n");
    // Only the device's own folder holds this file while -L names the folder above it, so the
    // INCLUDE has to be looked up beside memory.x.
    dir.write("msp430g2553/extra.x", "__extra = 5;\n");
    dir.write("msp430g2553/periph.x", "__P1OUT = 0x21;\n");
    std::string object = dir.write("user.o", kUserObject);
    // The module refers to wanted, overridden and plain, and the device files here define none of
    // them, so they are given by -d.
    auto r = run_link_in_process({"-R", "-L", dir.path(), "-mmcu=msp430g2553", "-dwanted=1", "-doverridden=1",
                                  "-dplain=1", "-o", dir.file("out"), object});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string map = read_file(dir.file("out.mp"));
    // The note names rom directly, without an alias before it, and the path shows that the local
    // folder was used instead of the package.
    EXPECT_TRUE(contains(map, "-btext:0x8000.0x80ff   (memory region rom of " + dir.file("msp430g2553/memory.x")))
        << map;
    EXPECT_TRUE(contains(map, dir.file("msp430g2553/extra.x") + ": 1 symbol\n__extra = 0x5\n")) << map;
    // main is the first symbol of the module's code, so it stands at the start of rom.
    EXPECT_TRUE(contains(map, "\n       8000  main\n"));
}

// An interrupt handler compiled by clang and given to lodex as an ELF object:
// its vector goes where the device's memory map puts the vectors, as
// lodex-import --mmcu puts it.
TEST_F(DeviceFiles, ElfInputsTakeTheDevicesVectorBase) {
    LODEX_REQUIRE_TOOLS("clang");
    TempDir dir;
    const std::string source = dir.write("isr.c", R"(
        volatile int ticks;
        __attribute__((interrupt(1))) void tick(void) { ++ticks; }
        int main(void) { return ticks; }
    )");
    std::string output;
    // The compiler's error output is joined to its normal output, so a failed compilation shows
    // its reason in the test's message.
    ASSERT_EQ(testing::run_command("clang --target=msp430 -Os -c " + source + " -o " + dir.file("isr.o") + " 2>&1",
                                   &output),
              0)
        << output;
    struct Case {
        const char* device;
        long vector;
    } cases[] = {{"msp430g2553", 0xFFE0}, {"msp430f5438a", 0xFF80}};
    // The same object is linked for both devices, so only the device's memory map can account for
    // the different vector addresses.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Each device gets its own output name, so the second link cannot leave the first one's
        // listing to be read by mistake.
        const std::string out = dir.file(c.device);
        auto r = run_link_in_process({"-L", kSource + "/runtime/elf", std::string("-mmcu=") + c.device, "-o", out,
                                      dir.file("isr.o")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string map = read_file(out + ".mp");
        // Vector 1 is expected at the vector base itself, so the symbol's address shows directly
        // which base the link used.
        EXPECT_EQ(testing::map_symbol_address(map, "__interrupt_vector_1"), c.vector) << map;
    }
}

}  // namespace
}  // namespace lodex
