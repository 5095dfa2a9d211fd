// lodex-import: ELF objects built in memory are imported, the lodex objects
// linked by lodex in-process, and the bytes of the linked image checked
// against what the ELF relocations mean.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/elf_builder.h"
#include "support/malformed_elf.h"
#include "support/hex_image.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/tools.h"
#include "tools/lodex-import/import_run.h"

namespace lodex {
namespace {

using testing::contains;
using testing::ElfBuilder;
using testing::minimal_object;
using testing::read_file;
using testing::TempDir;

// Short names for the relocation types that the object builders below apply. Types the importer
// refuses are passed as bare numbers in UnsupportedTypesAreRefusedByName.
constexpr uint32_t R_32 = import::R_MSP430_32, R_10_PCREL = import::R_MSP430_10_PCREL, R_16 = import::R_MSP430_16,
                   R_16_PCREL = import::R_MSP430_16_PCREL, R_16_BYTE = import::R_MSP430_16_BYTE,
                   R_16_PCREL_BYTE = import::R_MSP430_16_PCREL_BYTE, R_8 = import::R_MSP430_8;

// What one in-process import left behind. Tests assert on status before they trust object, because
// an import that failed leaves object empty.
struct Imported {
    int status = 0;
    std::string err;
    std::string object;  // the lodex object's text, empty when none was written
};

// Writes the ELF bytes to name.elf, imports them to name.o in the same directory and collects the
// results. The base name matters: it becomes the module name seen in messages and in the names of
// static functions. The object stays in dir, so link() can pick it up later by the same name.
Imported import(const TempDir& dir, const std::string& name, const std::string& elf,
                const std::vector<std::string>& options = {}) {
    const std::string input = dir.write(name + ".elf", elf);
    const std::string output = dir.file(name + ".o");
    std::vector<std::string> args = options;
    // The options go in front of the input, so a test's options take effect without it having to
    // spell out the paths.
    args.insert(args.end(), {input, "-o", output});
    std::ostringstream out, err;
    Imported r;
    r.status = import::run_import(args, out, err);
    r.err = err.str();
    // A refused import writes no object, so the file is read only if it exists. The refusal tests
    // rely on object staying empty in that case.
    if (dir.exists(name + ".o")) r.object = read_file(output);
    return r;
}

// The result of linking imported objects. image maps an address to the byte the hex file holds
// there, and map is the text of the map file. Both stay empty when the link fails, so a test has
// to check result.status first.
struct Linked {
    testing::LinkResult result;
    std::map<uint32_t, uint8_t> image;
    std::string map;
};

// Links objects that import() left in dir, given by name without the .o ending. Objects are passed
// in the order given, which decides the addresses inside an area. extra adds options such as the
// base of a further area.
Linked link(const TempDir& dir, const std::vector<std::string>& objects, const std::vector<std::string>& extra = {}) {
    // The addresses expected throughout the tests follow from these two ranges: code starts at
    // 0xC000 and data at 0x200. The text range stops at 0xFFDF, just below the default vector base
    // 0xFFE0, so it cannot run into the vectors.
    std::vector<std::string> args = {"-R", "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& o : objects) args.push_back(dir.file(o + ".o"));
    args.push_back("-o" + dir.file("out"));
    Linked l;
    l.result = testing::run_link_in_process(args);
    if (l.result.status == 0) {
        l.image = testing::read_intel_hex(read_file(dir.file("out.hex")));
        l.map = read_file(dir.file("out.mp"));
    }
    return l;
}

// Returns the matching lines in the order of the text and without their line ends. Comparing the
// whole result with a list therefore also checks order and catches extra lines.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(prefix)) found.push_back(line);
    return found;
}

// Placeholder content for fields that a relocation fills in. With zero bytes here, a value found
// in the linked image comes from the relocation's symbol and addend.
std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// ---- relocation types -------------------------------------------------

// text: .text.j at 0xC000 (two jumps); lit: .rodata.fields at 0xC004 (the
// relocated fields), .rodata.t at 0xC014 with g at 0xC016. The two byte
// fields come first: the PC-relative field after them in the same record
// must still be measured from its own address.
std::string relocation_object() {
    ElfBuilder b;
    // Each word is 0x3C00, an unconditional jump with a zero offset. The relocation fills the low
    // ten bits, so the upper six must still read as the jump opcode after linking.
    const uint16_t text = b.code(".text.j", {0x00, 0x3C, 0x00, 0x3C});
    const uint16_t fields = b.section(".rodata.fields", testing::FLAG_ALLOC, zeros(16));
    const uint16_t target = b.section(".rodata.t", testing::FLAG_ALLOC, {1, 2, 3, 4});
    const uint32_t text_symbol = b.section_symbol(text);
    const uint32_t t = b.section_symbol(target);
    const uint32_t g = b.symbol("g", target, 2);
    // The addend makes the target g+2, which is 0xC018. A jump counts in words from the address
    // after itself, so the offset from 0xC000 is (0xC018 - 0xC002) / 2 = 11, giving 0x3C0B.
    b.relocate(text, 0, R_10_PCREL, g, 2);
    // A backward jump checks the sign: from 0xC002 to 0xC000 is (0xC000 - 0xC004) / 2 = -2 words,
    // which is 0x3FE in ten bits and gives 0x3FFE with the opcode.
    b.relocate(text, 2, R_10_PCREL, text_symbol, 0);
    // Two byte fields share one word of the image. g is 0xC016 and leaves 0x16, section+1 is
    // 0xC015 and leaves 0x15 in the higher byte, so the little-endian word at 0xC004 reads 0x1516.
    b.relocate(fields, 0, R_8, g);
    b.relocate(fields, 1, R_8, t, 1);
    b.relocate(fields, 2, R_16_PCREL, g);
    b.relocate(fields, 4, R_16, g);
    b.relocate(fields, 6, R_16_BYTE, g, 4);
    b.relocate(fields, 8, R_16_PCREL_BYTE, t, 2);
    // The addend carries the sum past 16 bits: 0xC016 + 0x10000 = 0x1C016. The low word alone
    // would look right if the upper half were dropped, so the test reads both words.
    b.relocate(fields, 10, R_32, g, 0x10000);
    // Section+6 lies beyond the four bytes of .rodata.t. The result must still be 0xC014 + 6 =
    // 0xC01A, measured from the section's start whatever happens to lie at that address.
    b.relocate(fields, 14, R_16, t, 6);
    return b.build();
}

TEST(ImportRelocations, EachTypeLinksToTheValueItsElfMeaningGives) {
    TempDir dir;
    Imported im = import(dir, "rel", relocation_object());
    ASSERT_EQ(im.status, 0) << im.err;
    Linked l = link(dir, {"rel"});
    ASSERT_EQ(l.result.status, 0) << l.result.err;
    // Checks the layout that the table below assumes: 4 bytes of text, 16 bytes of fields, then g
    // two bytes into the target section. If this moved, every expected value would be off, so the
    // test stops here.
    ASSERT_EQ(testing::map_symbol_address(l.map, "g"), 0xC016);

    struct Case {
        const char* what;
        uint32_t address;
        int32_t word;
    };
    const Case cases[] = {
        {"R_MSP430_10_PCREL forward to g+2: (0xC018 - 0xC000 - 2) / 2", 0xC000, 0x3C0B},
        {"R_MSP430_10_PCREL back to the section start: -2 words", 0xC002, 0x3FFE},
        {"R_MSP430_8 g, R_MSP430_8 section+1", 0xC004, 0x1516},
        {"R_MSP430_16_PCREL g - field, after two byte fields", 0xC006, 0xC016 - 0xC006},
        {"R_MSP430_16 g", 0xC008, 0xC016},
        {"R_MSP430_16_BYTE g+4", 0xC00A, 0xC01A},
        {"R_MSP430_16_PCREL_BYTE section+2 - field", 0xC00C, 0xC016 - 0xC00C},
        {"R_MSP430_32 g+0x10000, low word", 0xC00E, 0xC016},
        {"R_MSP430_32 g+0x10000, high word", 0xC010, 0x0001},
        {"R_MSP430_16 section+6 (a local target)", 0xC012, 0xC01A},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::word_at(l.image, c.address), c.word) << c.what;
    // The section being pointed at keeps its content: bytes 1 and 2 read as the little-endian word
    // 0x0201.
    EXPECT_EQ(testing::word_at(l.image, 0xC014), 0x0201) << "the target's own bytes";
}

// A relocation type with a known name is reported by that name, and a number without one, such as
// 200, by the number. The message also has to give the file, the offset and the section, and no
// object may be written.
TEST(ImportRelocations, UnsupportedTypesAreRefusedByName) {
    const std::pair<uint32_t, const char*> cases[] = {
        {7, "unsupported relocation R_MSP430_2X_PCREL"},
        {8, "unsupported relocation R_MSP430_RL_PCREL"},
        {10, "unsupported relocation R_MSP430_SYM_DIFF"},
        {200, "unsupported relocation type 200"},
    };
    for (const auto& [type, message] : cases) {
        TempDir dir;
        ElfBuilder b;
        const uint16_t data = b.section(".rodata", testing::FLAG_ALLOC, zeros(2));
        // x is undefined, which is legal in an object and would become a reference. That leaves
        // the relocation type as the reason for the refusal.
        b.relocate(data, 0, type, b.symbol("x", 0, 0));
        Imported im = import(dir, "bad", b.build());
        EXPECT_EQ(im.status, 1) << type;
        EXPECT_TRUE(contains(im.err, "bad.elf: relocation at 0x0 in '.rodata': ")) << im.err;
        EXPECT_TRUE(contains(im.err, message)) << im.err;
        EXPECT_TRUE(im.object.empty());
    }
}

// ---- sections and conventions -----------------------------------------

std::string sections_object() {
    // One module holding a section for each area the importer fills, shared by several tests. The
    // order of the calls matters, since sections of one area are laid out in the order they are
    // added and the tests expect exact offsets.
    ElfBuilder b;
    const uint16_t f = b.code(".text.f", {0x30, 0x41});
    const uint16_t s = b.code(".text.s", {0x30, 0x41});
    // Both words of this section receive code addresses and nothing else is in it. That is what
    // moves it from read-only data to the func_lit area.
    const uint16_t tab = b.section(".rodata.tab", testing::FLAG_ALLOC, zeros(4));
    // An odd size of three bytes: the next section in lit has to start at offset 4, not 3.
    b.section(".rodata.odd", testing::FLAG_ALLOC, {'a', 'b', 0});
    // The first word is the plain number 0x1234 and only the second is relocated to f. The section
    // is thus not purely a table of code addresses, so it stays in lit and the address of f in it
    // is reported.
    const uint16_t mixed = b.section(".rodata.mixed", testing::FLAG_ALLOC, {0x34, 0x12, 0, 0});
    const uint16_t user = b.section(".func_lit.user", testing::FLAG_ALLOC, zeros(2));
    const uint16_t v = b.section(".data.v", testing::FLAG_ALLOC | testing::FLAG_WRITE, {0x78, 0x56});
    const uint16_t p = b.section(".data.p", testing::FLAG_ALLOC | testing::FLAG_WRITE, zeros(2));
    // Three bytes without content, padded to four in bss. This is why the common symbol c lands at
    // offset 4.
    const uint16_t z = b.nobits(".bss.z", 3);
    const uint16_t boot = b.code(".lodex.boot", {0x30, 0x41});
    // An empty section still has to produce its area, with size 0, and a symbol defined at its
    // start.
    const uint16_t mark = b.section(".lodex.mark", testing::FLAG_ALLOC, {});
    const uint16_t vector = b.code("__interrupt_vector_5", zeros(2));
    // Without the alloc flag a section is not part of the loaded program, so the importer has to
    // skip it.
    b.section(".comment", 0, {'x', 0});
    // The static function s is reached through the symbol of its section, not through its own
    // name. The table entry at tab+2 must still resolve to the address of s.
    const uint32_t s_section = b.section_symbol(s);
    b.function("s", s, 0, 2, false);
    const uint32_t fn = b.function("f", f, 0, 2);
    b.symbol("tab", tab, 0);
    b.symbol("v", v, 0);
    b.symbol("z", z, 0);
    // The third argument is the symbol's value, which for a common symbol holds its alignment in
    // ELF, not an offset.
    b.symbol("c", 0xFFF2, 2, 1, 1, 2);  // common, 2 bytes, aligned to 2
    b.function("boot_entry", boot, 0, 2);
    b.symbol("mark", mark, 0);
    // Section index 0 makes ext an undefined symbol. It becomes a reference that another module
    // has to satisfy before this object can be linked.
    const uint32_t ext = b.symbol("ext", 0, 0);
    b.relocate(tab, 0, R_16, fn);
    b.relocate(tab, 2, R_16_BYTE, s_section);
    b.relocate(mixed, 2, R_16, fn);
    b.relocate(user, 0, R_16, ext);
    b.relocate(p, 0, R_16, fn);
    b.relocate(vector, 0, R_16, fn);
    return b.build();
}

TEST(ImportSections, EachKindGoesToItsAreaInTheModulesOrder) {
    TempDir dir;
    Imported im = import(dir, "kinds", sections_object());
    ASSERT_EQ(im.status, 0) << im.err;
    // The sizes add up from the sections: func_lit is the 4-byte table plus the user's 2 bytes,
    // lit is 3 padded to 4 plus 4, bss is 3 padded to 4 plus the 2 of the common symbol. idata and
    // data have the same size, because one holds the initial values and the other the RAM they
    // belong to.
    EXPECT_EQ(lines_starting(im.object, "A "),
              (std::vector<std::string>{"A text size 4 flags 0", "A func_lit size 6 flags 0", "A lit size 8 flags 0",
                                        "A idata size 4 flags 0", "A data size 4 flags 20", "A bss size 6 flags 20",
                                        "A boot size 2 flags 0", "A mark size 0 flags 0", "A vectors size 2 flags C"}));
    // Symbols of initialised data live in the RAM copy; bss holds .bss.z
    // padded to 4 bytes, then the common symbol.
    const std::string o = im.object;
    EXPECT_TRUE(contains(o, "A data size 4 flags 20\nS v Def 0\n")) << o;
    EXPECT_TRUE(contains(o, "A bss size 6 flags 20\nS z Def 0\nS c Def 4\n")) << o;
    EXPECT_TRUE(contains(o, "A mark size 0 flags 0\nS mark Def 0\n")) << o;
    EXPECT_TRUE(contains(o, "; section .rodata.odd at lit+0x0 size 0x3\n; section .rodata.mixed at lit+0x4 size 0x4\n"))
        << "sections padded to even sizes\n" << o;
    // Vectors are numbered from 1 and take two bytes each, so vector 5 is at 0xFFE0 + 2 * (5 - 1)
    // = 0xFFE8. The symbol carries this absolute address, not an offset in the area.
    EXPECT_TRUE(contains(o, "A vectors size 2 flags C\nS __interrupt_vector_5 Def FFE8\n")) << o;
    EXPECT_TRUE(contains(o, "S ext Ref 0\n")) << o;
    EXPECT_FALSE(contains(o, "comment")) << "a section that is not loaded leaves no trace";
}

TEST(ImportSections, LinkedDataCodeTablesAndVectorsHoldTheRightAddresses) {
    TempDir dir;
    ASSERT_EQ(import(dir, "kinds", sections_object()).status, 0);
    ElfBuilder other;  // defines ext, the target of the user's func_lit section
    other.function("ext", other.code(".text.ext", {0x30, 0x41}), 0, 2);
    ASSERT_EQ(import(dir, "other", other.build()).status, 0);
    // The boot area comes from a section named .lodex.boot, and its base is given here so that
    // boot_entry has a known address. The module other is needed as well, since kinds refers to
    // ext.
    Linked l = link(dir, {"kinds", "other"}, {"-bboot:0xE000.0xE0FF"});
    ASSERT_EQ(l.result.status, 0) << l.result.err;

    const int64_t f = testing::map_symbol_address(l.map, "f");
    // f heads the first module's text, so it has to be at the start of the text range. The test
    // stops if it is not, since later checks compare table words and the vector with this value.
    ASSERT_EQ(f, 0xC000);
    const int64_t tab = testing::map_symbol_address(l.map, "tab");
    EXPECT_EQ(testing::word_at(l.image, static_cast<uint32_t>(tab)), f);
    EXPECT_EQ(testing::word_at(l.image, static_cast<uint32_t>(tab + 2)), 0xC002) << "the static function s";
    // The user's func_lit section follows the 4-byte table in the same area, so its single word is
    // at tab+4.
    EXPECT_EQ(testing::word_at(l.image, static_cast<uint32_t>(tab + 4)), testing::map_symbol_address(l.map, "ext"));
    // RAM starts at 0x200 with the 4 bytes of data (v and p), bss follows at 0x204 with z, and c
    // comes 4 bytes later at 0x208.
    EXPECT_EQ(testing::map_symbol_address(l.map, "v"), 0x200);
    EXPECT_EQ(testing::map_symbol_address(l.map, "z"), 0x204);
    EXPECT_EQ(testing::map_symbol_address(l.map, "c"), 0x208);
    EXPECT_EQ(testing::map_symbol_address(l.map, "boot_entry"), 0xE000);
    EXPECT_EQ(testing::word_at(l.image, 0xFFE8), f);
    // idata follows lit in ROM: the initial value of v, then the address of f.
    const int64_t idata = testing::map_symbol_address(l.map, "__lit_end");
    EXPECT_EQ(testing::word_at(l.image, static_cast<uint32_t>(idata)), 0x5678);
    EXPECT_EQ(testing::word_at(l.image, static_cast<uint32_t>(idata + 2)), f);
}

// Each row puts one two-byte section into an object of its own and looks for one text, in the
// object if the import should succeed and in the error otherwise.
TEST(ImportSections, ConventionsForVectorsAndAreaNames) {
    struct Case {
        const char* section;
        std::vector<std::string> options;
        const char* expected;  // in the object, or in the error
        bool ok;
    };
    // A vector's address is the base plus 2 * (n - 1): vector 16 from 0xFFE0 is 0xFFFE, vector 64
    // from 0xFF80 is 0xFFFE too, and vector 16 from 0x1C60 is 0x1C7E. Vector 17 from 0xFFE0 would
    // be 0x10000, past the 16-bit address space, and numbering starts at 1, so 0 is refused.
    const Case cases[] = {
        {"__interrupt_vector_16", {}, "S __interrupt_vector_16 Def FFFE", true},
        {"__interrupt_vector_1", {"--vector-base=0xFF80"}, "S __interrupt_vector_1 Def FF80", true},
        {"__interrupt_vector_64", {"--vector-base=0xFF80"}, "S __interrupt_vector_64 Def FFFE", true},
        // A device's memory map: 64 vectors from 0xFF80, 16 from 0xFFE0, 16 from 0x1C60.
        {"__interrupt_vector_64", {"--mmcu=msp430f5438a"}, "S __interrupt_vector_64 Def FFFE", true},
        {"__interrupt_vector_1", {"--mmcu=msp430f5438a"}, "S __interrupt_vector_1 Def FF80", true},
        {"__interrupt_vector_16", {"--mmcu=msp430g2553"}, "S __interrupt_vector_16 Def FFFE", true},
        {"__interrupt_vector_16", {"--mmcu=msp430l092"}, "S __interrupt_vector_16 Def 1C7E", true},
        {"__interrupt_vector_17", {"--mmcu=msp430g2553"}, "no interrupt vector 17 with the vector base 0xFFE0", false},
        {"__interrupt_vector_17", {}, "no interrupt vector 17 with the vector base 0xFFE0", false},
        {"__interrupt_vector_0", {}, "no interrupt vector 0", false},
        {"__interrupt_vector_x", {}, "no interrupt vector x", false},
        {".lodex.my_area", {}, "A my_area size 2 flags 0", true},
        {".lodex.a-b", {}, "'a-b' cannot be an area name", false},
        {".noinit", {}, "A noinit size 2 flags 20", true},
        {".persistent", {}, "A persistent size 2 flags 0", true},
        {".init_array", {}, "section '.init_array' holds other things than one 16-bit function address a word",
         false},
        {".init_array.101", {}, "section '.init_array.101': constructor priorities are not supported", false},
        {".fini_array", {}, "section '.fini_array' has no area", false},
    };
    for (const Case& c : cases) {
        const bool device = !c.options.empty() && c.options[0].rfind("--mmcu=", 0) == 0;
        // Rows that name a device need its files on the machine. Skipping just the row keeps the
        // other conventions tested where those files are not installed.
        if (device && !testing::have_device_files()) continue;
        TempDir dir;
        ElfBuilder b;
        // The two bytes are zero and have no relocation. This is why .init_array is refused here:
        // its word is a plain number, not the address of a function.
        b.section(c.section, testing::FLAG_ALLOC, zeros(2));
        Imported im = import(dir, "conv", b.build(), c.options);
        EXPECT_EQ(im.status, c.ok ? 0 : 1) << c.section;
        EXPECT_TRUE(contains(c.ok ? im.object : im.err, c.expected)) << c.section << "\n" << im.object << im.err;
    }
}

TEST(ImportSections, MoreThanWordAlignmentIsReportedForDataOnly) {
    TempDir dir;
    ElfBuilder b;
    b.code(".text", {0x30, 0x41});
    // The alignment is set on the section added last, so this line has to come directly after the
    // call that adds it.
    b.sections.back().alignment = 4;  // what the assembler gives .text
    b.section(".rodata.table", testing::FLAG_ALLOC, {1, 2, 3, 4});
    b.sections.back().alignment = 8;
    Imported im = import(dir, "aligned", b.build());
    EXPECT_EQ(im.status, 0);
    // The whole error text is compared, not searched. This also proves that the 4-byte alignment
    // of .text produces no warning.
    EXPECT_EQ(im.err, "lodex-import: " + dir.file("aligned.elf") +
                          ": warning: section '.rodata.table' asks for 8-byte alignment; lodex aligns it to 2 bytes\n");
}

TEST(ImportSections, RamSectionsWithInitialValuesAreRefused) {
    TempDir dir;
    ElfBuilder b;
    // The first byte is not zero, and nothing at startup would put it into a RAM area such as bss.
    // Importing the section would lose the value silently, hence an error and not a warning.
    b.section(".bss.x", testing::FLAG_ALLOC | testing::FLAG_WRITE, {1, 0});
    Imported im = import(dir, "ram", b.build());
    EXPECT_EQ(im.status, 1);
    EXPECT_TRUE(contains(im.err, "ram.elf: section '.bss.x' goes to the RAM area 'bss' but holds initial values"))
        << im.err;
}

// ---- function markers -------------------------------------------------

std::string util_object(uint8_t variant) {
    ElfBuilder b;
    const uint16_t text = b.code(".text", {0x30, 0x41, 0x0C, 0x43, 0x30, 0x41, variant, 0x43});
    b.function("helper", text, 0, 2, false);
    b.function(variant == 1 ? "first" : "second", text, 2, 4);
    return b.build();
}

TEST(ImportMarkers, FunctionsGetBeginAndEndMarkersStaticOnesAModuleUniqueName) {
    TempDir dir;
    Imported im = import(dir, "util", util_object(1));
    ASSERT_EQ(im.status, 0) << im.err;
    const std::vector<std::string> defs = lines_starting(im.object, "S ");
    // Two functions with three symbols each: the function itself, its begin marker $sb$ and its
    // end marker $se$.
    ASSERT_EQ(defs.size(), 6u) << im.object;
    // helper$util$<hash of the object file>
    const std::string helper = defs[0].substr(2, defs[0].find(' ', 2) - 2);
    // "helper$util$" has 12 characters, so a total of 20 leaves 8 for the hash.
    EXPECT_TRUE(helper.starts_with("helper$util$") && helper.size() == 20) << helper;
    // An end marker holds the first address after the function: helper covers 0 to 2, and first
    // starts at 2 with size 4 and ends at 6. The two trailing bytes of the section belong to no
    // marker pair.
    EXPECT_EQ(defs, (std::vector<std::string>{"S " + helper + " Def 0", "S $sb$" + helper + " Def 0",
                                              "S $se$" + helper + " Def 2", "S first Def 2", "S $sb$first Def 2",
                                              "S $se$first Def 6"}));
}

TEST(ImportMarkers, StaticFunctionsOfTwoModulesOfOneNameNeverCollide) {
    // Both objects must be called util.o so that the module names are equal and the hash alone
    // keeps the two helpers apart. That takes two directories, which is also why the arguments are
    // put together here and not by link().
    TempDir a, b, out;
    ASSERT_EQ(import(a, "util", util_object(1)).status, 0);
    ASSERT_EQ(import(b, "util", util_object(2)).status, 0);
    std::vector<std::string> args = {"-R", "-btext:0xC000.0xFFDF", a.file("util.o"), b.file("util.o"),
                                     "-o" + out.file("out")};
    testing::LinkResult r = testing::run_link_in_process(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Checked in addition to the status, so that a report of a duplicate symbol is caught even if
    // the link were to succeed.
    EXPECT_FALSE(contains(r.err, "multiple define")) << r.err;
    const std::string map = read_file(out.file("out.mp"));
    int helpers = 0;
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line))
        if (contains(line, "helper$util$")) ++helpers;
    // One line for each module's helper. The marker names contain the same text, so a count of 2
    // also means that they get no lines of their own in the map.
    EXPECT_EQ(helpers, 2) << map;
}

// ---- code addresses -----------------------------------------------------

// mov #f,r12; push #f; call #f; br #f; mov #d,r12; mov #f,r13; ret, then f
// and the data word d.
std::string immediates_object() {
    ElfBuilder b;
    const uint16_t text = b.code(".text.main", {0x3C, 0x40, 0, 0, 0x30, 0x12, 0, 0, 0xB0, 0x12, 0, 0, 0x30, 0x40, 0, 0,
                                                0x3C, 0x40, 0, 0, 0x3D, 0x40, 0, 0, 0x30, 0x41});
    const uint16_t ftext = b.code(".text.f", {0x30, 0x41});
    const uint16_t data = b.section(".rodata.d", testing::FLAG_ALLOC, {0xAA, 0x55});
    b.function("main", text, 0, 26);
    const uint32_t f = b.function("f", ftext, 0, 2);
    const uint32_t d = b.symbol("d", data, 0, 1, 1, 2);
    // The offsets are those of the operand words, two bytes after the start of each four-byte
    // instruction. Offset 18 is left out because that instruction loads the address of d, which is
    // data.
    for (uint32_t at : {2u, 6u, 10u, 14u, 22u}) b.relocate(text, at, R_16_BYTE, f);
    b.relocate(text, 18, R_16_BYTE, d);
    return b.build();
}

// A function address used as a value is replaced by a read from a func_lit word, so the address
// itself sits in a table. Calls and branches keep their operand since they go to the function at
// once, and so does the address of data.
TEST(ImportCodeAddresses, ImmediateOperandsReadTheAddressFromANewFuncLitWord) {
    TempDir dir;
    Imported im = import(dir, "imm", immediates_object());
    ASSERT_EQ(im.status, 0) << im.err;
    EXPECT_EQ(im.err, "") << "every use of f is visible: no warning";
    EXPECT_TRUE(contains(im.object, "A func_lit size 2 flags 0")) << "one word for the two #f of one target";
    EXPECT_FALSE(contains(im.object, "$ca$"));
    Linked l = link(dir, {"imm"});
    ASSERT_EQ(l.result.status, 0) << l.result.err;
    // Text is 26 bytes of main and 2 of f, so f is at 0xC000 + 26 = 0xC01A. The rewritten
    // instructions have the same length as the old ones, which is why f does not move.
    ASSERT_EQ(testing::map_symbol_address(l.map, "f"), 0xC01A);
    ASSERT_EQ(testing::map_symbol_address(l.map, "__func_lit_end"), 0xC01E) << "func_lit follows text";
    const uint32_t entry = 0xC01C, d = 0xC01E;
    // The opcodes show the change of source operand from immediate to absolute: 0x403C becomes
    // 0x421C, 0x1230 becomes 0x1212 and 0x403D becomes 0x421D. The three uses share one entry at
    // 0xC01C, directly after text.
    const std::pair<uint32_t, int32_t> words[] = {
        {0xC000, 0x421C}, {0xC002, entry},   // mov &entry, r12
        {0xC004, 0x1212}, {0xC006, entry},   // push &entry
        {0xC008, 0x12B0}, {0xC00A, 0xC01A},  // call #f stays
        {0xC00C, 0x4030}, {0xC00E, 0xC01A},  // br #f stays
        {0xC010, 0x403C}, {0xC012, d},       // mov #d, r12: data stays
        {0xC014, 0x421D}, {0xC016, entry},   // mov &entry, r13
        {entry, 0xC01A},                     // the entry holds f
    };
    for (const auto& [address, word] : words) EXPECT_EQ(testing::word_at(l.image, address), word) << std::hex << address;
}

TEST(ImportCodeAddresses, KeptImmediatesAndDataAddressesAreRecordedAndReported) {
    TempDir dir;
    Imported im = import(dir, "imm", immediates_object(), {"--keep-immediates"});
    ASSERT_EQ(im.status, 0) << im.err;
    // With the immediates kept, the object carries a $ca$ symbol for f. This is how the use of its
    // address stays known after the import.
    EXPECT_TRUE(contains(im.object, "S $ca$f Equ 0\n")) << im.object;
    EXPECT_TRUE(contains(im.err, "imm.elf: warning: the address of function 'f' of module 'imm' is kept in an "
                                 "immediate operand (.text.main+0x0)"))
        << im.err;
    Linked l = link(dir, {"imm"});
    ASSERT_EQ(l.result.status, 0) << l.result.err;
    // The instruction is unchanged: still the immediate form, with the address of f directly in
    // its operand word.
    EXPECT_EQ(testing::word_at(l.image, 0xC000), 0x403C);
    EXPECT_EQ(testing::word_at(l.image, 0xC002), 0xC01A);

    // No option is given this time. Addresses inside data are not rewritten by default as operands
    // are, so they are recorded and reported either way.
    Imported kinds = import(dir, "kinds", sections_object());
    ASSERT_EQ(kinds.status, 0);
    EXPECT_TRUE(contains(kinds.err, "function 'f' of module 'kinds' is kept in read-only data that is not a table "
                                    "of code addresses only (.rodata.mixed)"))
        << kinds.err;
    EXPECT_TRUE(contains(kinds.err, "function 'f' of module 'kinds' is kept in writable data (.data.p)")) << kinds.err;
    EXPECT_TRUE(contains(kinds.object, "S $ca$f Equ 0\n"));
    EXPECT_FALSE(contains(kinds.err, "__interrupt_vector_5")) << "a vector at 0xFFE8 is visible";

    // Trimwise reads the vectors from 0xFF80 up: with the table moved to
    // 0xFF70, vector 5 at 0xFF78 lies below and its handler's address is
    // kept where Trimwise cannot see it; at 0xFF80 vector 5 is at 0xFF88.
    Imported low = import(dir, "low", sections_object(), {"--vector-base=0xFF70"});
    ASSERT_EQ(low.status, 0) << low.err;
    EXPECT_TRUE(contains(low.err, "function 'f' of module 'low' is kept in an interrupt vector outside the vector "
                                  "table Trimwise reads (__interrupt_vector_5)"))
        << low.err;
    Imported high = import(dir, "high", sections_object(), {"--vector-base=0xFF80"});
    ASSERT_EQ(high.status, 0) << high.err;
    EXPECT_TRUE(contains(high.object, "S __interrupt_vector_5 Def FF88\n")) << high.object;
    EXPECT_FALSE(contains(high.err, "__interrupt_vector_5")) << high.err;
}

TEST(ImportCodeAddresses, ObjectsImportedTogetherKnowEachOthersFunctions) {
    // The user loads the address of a function it does not define. Its own object cannot tell
    // whether callback is code or data, so the outcome depends on whether the provider is imported
    // in the same run.
    ElfBuilder user;
    const uint16_t text = user.code(".text.main", {0x3C, 0x40, 0, 0, 0x30, 0x41});
    user.relocate(text, 2, R_16_BYTE, user.symbol("callback", 0, 0));
    ElfBuilder provider;
    provider.function("callback", provider.code(".text.callback", {0x30, 0x41}), 0, 2);

    TempDir dir;
    const std::string u = dir.write("user.elf", user.build()), p = dir.write("provider.elf", provider.build());
    const std::string alone = dir.file("alone.o");
    std::ostringstream out, err;
    ASSERT_EQ(import::run_import({u, "-o", alone}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(read_file(alone), "S $ca$callback Equ 0")) << "unknown alone: recorded for the linker";
    EXPECT_EQ(err.str(), "") << "and not reported, as it may be data";

    TempDir both;
    // With several inputs -o names a directory, and each output takes its input's base name with
    // .o. Knowing now that callback is a function, the importer rewrites the operand to read a
    // func_lit word and needs no $ca$ record.
    ASSERT_EQ(import::run_import({u, p, "-o", both.path()}, out, err), 0) << err.str();
    const std::string rewritten = read_file(both.file("user.o"));
    EXPECT_FALSE(contains(rewritten, "$ca$")) << rewritten;
    EXPECT_TRUE(contains(rewritten, "A func_lit size 2 flags 0")) << rewritten;
    EXPECT_TRUE(both.exists("provider.o"));
}

// ---- malformed input ----------------------------------------------------

TEST(ImportMalformed, RefusedCleanlyWithTheFileAndWhatIsWrong) {
    // Every malformed object has to end in status 1 with a single line that starts with the path
    // of the input and says what is wrong. Neither an object nor a temporary file may remain.
    for (const testing::MalformedElf& c : testing::malformed_elf_cases()) {
        TempDir dir;
        Imported im = import(dir, "in", c.bytes);
        EXPECT_EQ(im.status, 1) << c.what;
        EXPECT_TRUE(im.err.starts_with("lodex-import: " + dir.file("in.elf") + ": ")) << c.what << ": " << im.err;
        EXPECT_TRUE(contains(im.err, c.message)) << c.what << ": " << im.err;
        // Counting line ends makes sure that the first problem ends the import and no further
        // messages follow from the same damage.
        EXPECT_EQ(std::count(im.err.begin(), im.err.end(), '\n'), 1) << c.what << ": one line: " << im.err;
        EXPECT_TRUE(im.object.empty()) << c.what;
        EXPECT_FALSE(dir.exists("in.o.tmp")) << c.what;
    }
}

TEST(ImportCommand, WordsThatCannotBeUsed) {
    TempDir dir;
    // One directory serves all rows, and most of them name x.o in it as output. The check after
    // the loop therefore covers every row at once.
    const std::string input = dir.write("x.elf", minimal_object());
    // A memory map with a syntax error. The row with -L and --mmcu=. finds it because the device
    // name is used as a directory below the search path, and "." leads back to the directory
    // itself.
    dir.write("memory.x", "PROVIDE x = 1;\n");
    // A directory named x.o blocks the place where the output for x.elf would go, which provokes a
    // write error without depending on file permissions.
    std::filesystem::create_directories(dir.file("into/x.o"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{input}, "usage: lodex-import"},
        {{input, "-o"}, "-o needs a path"},
        {{"--vector-base=0x12345", input, "-o", dir.file("x.o")}, "--vector-base needs an even address"},
        {{"--vector-base=0xFFE1", input, "-o", dir.file("x.o")}, "--vector-base needs an even address"},
        {{"--frobnicate", input, "-o", dir.file("x.o")}, "unknown option '--frobnicate'"},
        {{"--mmcu=msp430nothing", input, "-o", dir.file("x.o")},
         "lodex-import: msp430nothing: no device files for 'msp430nothing': msp430nothing/memory.x is in none of"},
        {{"-L", dir.path(), "--mmcu=.", input, "-o", dir.file("x.o")}, "memory.x:1: '(' expected after PROVIDE, found 'x'"},
        {{input, input, "-o", dir.file("x.o")}, "with several inputs -o names an existing directory"},
        {{dir.file("missing.elf"), "-o", dir.file("x.o")}, "missing.elf: cannot open the file"},
        {{dir.path(), "-o", dir.file("x.o")}, ": is a directory"},
        {{"--threads=0", input, "-o", dir.file("x.o")}, "--threads needs a number from 1 to 256: '0'"},
        {{"--threads=many", input, "-o", dir.file("x.o")}, "--threads needs a number from 1 to 256: 'many'"},
        {{input, "-o", dir.file(std::string(5000, 'x'))}, ": cannot write the file (File name too long)"},
        {{input, "-o", dir.file("into")}, "into/x.o: cannot write the file (Is a directory)"},
        {{input, input, "-o", dir.file(std::string(5000, 'x'))}, "with several inputs -o names an existing directory"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(import::run_import(c.args, out, err), 1) << c.message;
        EXPECT_TRUE(contains(err.str(), c.message)) << err.str();
    }
    EXPECT_FALSE(dir.exists("x.o"));
}

TEST(ImportCommand, TwoInputsOfOneBaseNameIntoOneDirectoryAreRefused) {
    TempDir a, b, into;
    const std::string first = a.write("x.elf", minimal_object());
    // Different endings and directories but the same base name, so both inputs map to x.o. Writing
    // them in turn would silently lose the first, so the run is refused before either is written.
    const std::string second = b.write("x.o", minimal_object());
    std::ostringstream out, err;
    EXPECT_EQ(import::run_import({first, second, "-o", into.path()}, out, err), 1);
    EXPECT_TRUE(contains(err.str(), "lodex-import: " + second + ": its output " + into.file("x.o") +
                                        " is also that of " + first + "\n"))
        << err.str();
    EXPECT_FALSE(into.exists("x.o"));
}

// One input that fails fails the run, which changes no file of an
// output's name (not even for the inputs converted before it) and leaves
// no temporary file.
TEST(ImportCommand, ARunThatFailsChangesNoOutput) {
    struct Case {
        const char* what;
        bool second_refused;  // else a directory stands in the way of its output
        const char* message;
    } cases[] = {
        {"an input refused after one converted", true, "second.elf: not an ELF file"},
        {"an output that cannot be written", false, "second.o: cannot write the file (Is a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir in, into;
        const std::string first = in.write("first.elf", minimal_object());
        const std::string second = in.write("second.elf", c.second_refused ? std::string("XL\n") : minimal_object());
        // The older content shows whether the run touched the file, which a missing file could not
        // show for an overwrite that was later undone by deletion.
        into.write("first.o", "an older import\n");
        if (!c.second_refused) std::filesystem::create_directory(into.file("second.o"));
        std::ostringstream out, err;
        EXPECT_EQ(import::run_import({first, second, "-o", into.path()}, out, err), 1);
        EXPECT_TRUE(contains(err.str(), c.message)) << err.str();
        EXPECT_EQ(read_file(into.file("first.o")), "an older import\n");
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(into.path())) {
            // The names reveal a temporary file left behind, while the count below reveals an
            // entry that was removed. The directory second.o is there in the second case only,
            // hence 1 or 2.
            EXPECT_TRUE(entry.path().filename() == "first.o" || entry.path().filename() == "second.o")
                << entry.path() << " left behind";
            ++files;
        }
        EXPECT_EQ(files, c.second_refused ? 1u : 2u);
    }
    // Objects converted in place: each output replaces its own input, but
    // only when the whole run succeeds.
    TempDir dir;
    const std::string elf = minimal_object();
    const std::string first = dir.write("first.o", elf);
    const std::string second = dir.write("second.o", "XL\n");
    std::ostringstream out, err;
    EXPECT_EQ(import::run_import({first, second, "-o", dir.path()}, out, err), 1);
    EXPECT_EQ(read_file(first), elf) << "a failed run keeps its inputs";
    dir.write("second.o", elf);
    EXPECT_EQ(import::run_import({first, second, "-o", dir.path()}, out, err), 0) << err.str();
    // The lodex text has now replaced the ELF bytes under the same name. These inputs can no
    // longer be imported again, which is why a failed run must not get this far.
    EXPECT_TRUE(read_file(first).starts_with("; module first")) << read_file(first);
    EXPECT_TRUE(read_file(second).starts_with("; module second")) << read_file(second);
}

// Many inputs converted on several threads: the messages come in the order
// of the inputs, each input's together, and the files and the status are
// those of a run on one thread; a refused input in the middle still keeps
// every output from being written.
TEST(ImportCommand, SeveralThreadsGiveWhatOneThreadGives) {
    ElfBuilder bad;
    const uint16_t data = bad.section(".rodata", testing::FLAG_ALLOC, zeros(2));
    bad.relocate(data, 0, 200, bad.symbol("x", 0, 0));
    const std::string refused = bad.build();
    constexpr int kInputs = 48;
    for (const bool with_refused : {false, true}) {
        SCOPED_TRACE(with_refused ? "two inputs refused" : "all convert");
        TempDir in;
        std::vector<std::string> inputs;
        for (int i = 0; i < kInputs; ++i) {
            // The refused inputs 17 and 40 are not multiples of 3, so they do not replace any of
            // the inputs that give warnings. The reference is valid through the loop body, since
            // binding it to the temporary extends its lifetime.
            const std::string& elf = with_refused && (i == 17 || i == 40) ? refused
                                     : i % 3 == 0                         ? sections_object()  // gives warnings
                                                                          : minimal_object();
            inputs.push_back(in.write("m" + std::to_string(i) + ".elf", elf));
        }
        struct Run {
            int status;
            std::string err;
            std::map<std::string, std::string> files;
        };
        // Each run writes to a fresh directory, so its files are its own. The error texts are
        // compared for equality later, which works only as long as they name the inputs and not
        // the output directory.
        auto run = [&](const char* threads) {
            TempDir into;
            std::vector<std::string> args = {threads};
            args.insert(args.end(), inputs.begin(), inputs.end());
            args.insert(args.end(), {"-o", into.path()});
            std::ostringstream out, err;
            // Initialisers in braces are evaluated from left to right, so err.str() is read after
            // the import has filled the stream. In a call with parentheses that order would not be
            // guaranteed.
            Run r{import::run_import(args, out, err), err.str(), {}};
            for (const auto& entry : std::filesystem::directory_iterator(into.path()))
                r.files[entry.path().filename().string()] = read_file(entry.path().string());
            return r;
        };
        const Run one = run("--threads=1");
        const Run many = run("--threads=8");
        EXPECT_EQ(one.status, with_refused ? 1 : 0) << one.err;
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.files, one.files);
        EXPECT_EQ(one.files.size(), with_refused ? 0u : size_t(kInputs));
        // Each line names its input; the inputs come in order.
        std::vector<int> named;
        std::istringstream lines(many.err);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(in.path() + "/m");
            ASSERT_NE(at, std::string::npos) << line;
            // Skips the directory and the two characters "/m", then std::stoi reads the digits and
            // stops at the dot: "m17.elf" gives 17.
            const int input = std::stoi(line.substr(at + in.path().size() + 2));
            EXPECT_TRUE(named.empty() || named.back() <= input) << many.err;
            // An input is added when it differs from the one before, so several warnings of one
            // input count once. Together with the check for ascending order this shows that the
            // messages of different inputs are not interleaved.
            if (named.empty() || named.back() != input) named.push_back(input);
        }
        // 48 inputs with every third giving warnings make 16 names, and the two refused ones bring
        // that to 18.
        EXPECT_EQ(named.size(), size_t(kInputs / 3 + (with_refused ? 2 : 0))) << many.err;
        if (with_refused) {
            EXPECT_TRUE(contains(many.err, "m17.elf: relocation at 0x0 in '.rodata': unsupported relocation type 200"))
                << many.err;
            EXPECT_TRUE(contains(many.err, "m40.elf: relocation at 0x0 in '.rodata'")) << many.err;
        }
    }
}

// An input that cannot be read ends the run before anything is written,
// however many threads read the others, and the message names the first
// such input given.
TEST(ImportCommand, TheFirstUnreadableInputIsTheOneNamed) {
    TempDir in, into;
    std::vector<std::string> args = {"--threads=8"};
    for (int i = 0; i < 32; ++i) args.push_back(in.write("m" + std::to_string(i) + ".elf", minimal_object()));
    // args[0] is the thread option, so these positions replace the inputs m9.elf and m19.elf. The
    // garbage file can be opened but is no ELF object, and it comes after the missing one.
    args[10] = in.file("missing.elf");
    args[20] = in.write("garbage.elf", "not an object");
    args.insert(args.end(), {"-o", into.path()});
    std::ostringstream out, err;
    EXPECT_EQ(import::run_import(args, out, err), 1);
    // The comparison is for the exact text, so a message about garbage.elf fails the test too,
    // whichever thread gets to its file first.
    EXPECT_EQ(err.str(), "lodex-import: " + in.file("missing.elf") + ": cannot open the file\n");
    EXPECT_TRUE(std::filesystem::is_empty(into.path()));
}

}  // namespace
}  // namespace lodex
