/*
 * Makes a table of broken or refused ELF objects, each paired with the message expected for it.
 * Most cases build the valid minimal object and overwrite one field by its file offset; the rest
 * assemble their own object with ElfBuilder. The little-endian helpers do the patching and also
 * follow offsets stored in the object, so a case can reach a section's contents through its
 * header.
 */
#include "support/malformed_elf.h"

#include "support/elf_builder.h"

namespace lodex::testing {

namespace {

constexpr uint32_t R_16 = import::R_MSP430_16, R_16_PCREL = import::R_MSP430_16_PCREL;

// Overwrites two bytes in place, low byte first; the string does not grow, so both must already
// exist.
void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Low half first: 0x7FFFFF00 is stored as 00 FF FF 7F.
void set32(std::string& s, size_t at, uint32_t v) {
    set16(s, at, v & 0xFFFF);
    set16(s, at + 2, v >> 16);
}

// The uint8_t casts keep bytes from 0x80 up from sign-extending, and the last byte is widened to
// unsigned before its shift because it can reach the top bit.
uint32_t get32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The offset of the section header of index i in the built object.
size_t header(const std::string& s, size_t i) { return get32(s, 32) + 40 * i; }


std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// make is a plain function pointer, so the lambdas capture nothing and each case builds a fresh
// object.
struct Case {
    const char* what;
    std::string (*make)();
    const char* message;
};

}  // namespace

std::string minimal_object() {
    ElfBuilder b;
    // The bytes are the word 0x12B0, call with an immediate operand, then two bytes for the
    // address.
    const uint16_t text = b.code(".text", {0xB0, 0x12, 0, 0});
    // Offset 2 is the operand, past the opcode. Section 0 leaves f undefined. The patched cases
    // rely on this shape: .text is section 1, its relocations section 2, the symbol table section
    // 3 and f symbol 1.
    b.relocate(text, 2, R_16, b.symbol("f", 0, 0));
    return b.build();
}

std::vector<MalformedElf> malformed_elf_cases() {
    // The numbers are ELF32 field offsets. The file header has its type at 16, machine at 18 and
    // section header offset at 32; a section header has its type at 4, contents offset at 16 and
    // entry size at 36. Symbols take 16 bytes, so + 16 + 14 is the section index of symbol 1. A
    // relocation keeps its symbol index above the low 8 bits of its second word, hence 9u << 8.
    // Moved to 3, the two-byte relocation would cover bytes 3 and 4 of a four-byte section.
    const Case cases[] = {
        {"empty file", [] { return std::string(); }, "not an ELF file"},
        {"text", [] { return std::string("XL\nH 1 areas 0 global symbols\n"); }, "not an ELF file"},
        {"64-bit", [] { auto s = minimal_object(); s[4] = 2; return s; }, "not a 32-bit ELF file"},
        {"big-endian", [] { auto s = minimal_object(); s[5] = 2; return s; }, "not a little-endian ELF file"},
        {"truncated header", [] { return minimal_object().substr(0, 30); }, "ELF header"},
        {"other machine", [] { auto s = minimal_object(); set16(s, 18, 62); return s; },
         "not an MSP430 object (machine 62)"},
        {"executable", [] { auto s = minimal_object(); set16(s, 16, 2); return s; },
         "not a relocatable object (ELF type 2)"},
        {"section headers past the end", [] { auto s = minimal_object(); set32(s, 32, 0x7FFFFF00); return s; },
         "section headers"},
        {"section contents past the end",
         [] { auto s = minimal_object(); set32(s, header(s, 1) + 16, 0x7FFFFF00); return s; }, "section '.text'"},
        {"relocation past its section",
         [] { auto s = minimal_object(); set32(s, get32(s, header(s, 2) + 16), 3); return s; },
         "relocation at 0x3 in '.text': past the end of the section (size 0x4)"},
        {"relocation symbol out of range",
         [] { auto s = minimal_object(); set32(s, get32(s, header(s, 2) + 16) + 4, (9u << 8) | 3); return s; },
         "symbol index 9 out of range"},
        {"symbol section out of range",
         [] { auto s = minimal_object(); set16(s, get32(s, header(s, 3) + 16) + 16 + 14, 77); return s; },
         "symbol 1 'f': section index 77 out of range"},
        {"symbol name outside the string table",
         [] { auto s = minimal_object(); set32(s, get32(s, header(s, 3) + 16) + 16, 0x10000); return s; },
         "symbol 1"},
        {"REL relocations", [] { auto s = minimal_object(); set32(s, header(s, 2) + 4, 9); return s; },
         "REL relocations (without addends) are not supported"},
        {"section group",
         [] {
             ElfBuilder b;
             // Type 17 is an ELF section group. No symbol is added, so the group has no signature
             // symbol to refer to.
             b.section(".group", 0, {1, 0, 0, 0}, 17);
             return b.build();
         },
         "section group '.group': signature symbol 0 out of range"},
        {"symbol table in entries of another size",
         [] { auto s = minimal_object(); set32(s, header(s, 3) + 36, 12); return s; },
         "symbol table: 32 bytes in entries of 12, not whole entries of 16"},
        {"section name outside the name table",
         [] { auto s = minimal_object(); set32(s, header(s, 1), 0xFFFF); return s; },
         "section 1: name offset 0xffff lies outside the section name table"},
        {"relocations in entries of another size",
         [] { auto s = minimal_object(); set32(s, header(s, 2) + 36, 8); return s; },
         "relocation section '.rela.text': 12 bytes in entries of 8"},
        {"symbol name a lodex object cannot hold",
         [] {
             ElfBuilder b;
             // The code is a plain ret; only the hyphen in the name is refused.
             b.symbol("a-b", b.code(".text", {0x30, 0x41}), 0);
             return b.build();
         },
         "symbol name 'a-b' has characters a lodex object cannot hold"},
        {"symbol name too long",
         [] {
             ElfBuilder b;
             // One character over the limit of 127.
             b.symbol(std::string(128, 'n'), b.code(".text", {0x30, 0x41}), 0);
             return b.build();
         },
         "symbol name longer than 127 characters"},
        {"global defined in a section that is not loaded",
         [] {
             ElfBuilder b;
             // Without FLAG_ALLOC the section takes no memory in the program, so a global in it
             // has no address.
             b.symbol("info", b.section(".note", 0, {1, 2}), 0);
             return b.build();
         },
         "symbol 'info' is defined in section '.note', which is not loaded"},
        {"a section name that is not text",
         [] {
             ElfBuilder b;
             // The expected message shows the control characters as escapes, which keeps it on one
             // line despite the newline in the name.
             b.section("\x01name\n", FLAG_ALLOC, {1, 2});
             return b.build();
         },
         "section '\\x01name\\x0A' has no area"},
        {"PC-relative relocation in initialised data",
         [] {
             ElfBuilder b;
             const uint16_t d = b.section(".data", FLAG_ALLOC | FLAG_WRITE, zeros(2));
             // The same undefined symbol would do in code; what is refused is the PC-relative type
             // in .data.
             b.relocate(d, 0, R_16_PCREL, b.symbol("x", 0, 0));
             return b.build();
         },
         "a PC-relative relocation in initialised data"},
    };
    std::vector<MalformedElf> made;
    // what and message are copied as pointers; they point to string literals, so they outlive the
    // local table.
    for (const Case& c : cases) made.push_back(MalformedElf{c.what, c.make(), c.message});
    return made;
}

}  // namespace lodex::testing
