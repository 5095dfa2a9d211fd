/*
 * Collects sections, symbols and relocations and writes them out as one ELF32 file in build(). The
 * adding methods return indexes that count from 1, since entry 0 of both ELF tables is the null
 * entry, so the numbers go into the file unchanged. A section must exist before relocate() names
 * it, and local symbols must be added before the others. build() lays out section bytes, RELA
 * tables, symbol table, string tables and section headers in that order, and makes the file header
 * last, when the offsets and counts are known.
 */
#include "support/elf_builder.h"

namespace lodex::testing {

namespace {

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first: 0x12345678 becomes the bytes 78 56 34 12.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Offset 0 can stand for an empty name because build() starts both string tables with a NUL. A
// repeated string is stored again and gets a new offset.
uint32_t add_string(std::string& table, const std::string& s) {
    if (s.empty()) return 0;
    uint32_t at = static_cast<uint32_t>(table.size());
    table += s;
    table += '\0';
    return at;
}

struct Header {
    uint32_t name, type, flags, offset, size, link, info, align, entsize;
};

}  // namespace

uint16_t ElfBuilder::section(const std::string& name, uint32_t flags, std::vector<uint8_t> bytes, uint32_t type) {
    Section s;
    s.name = name;
    s.flags = flags;
    s.type = type;
    s.bytes = std::move(bytes);
    sections.push_back(std::move(s));
    return static_cast<uint16_t>(sections.size());
}

uint16_t ElfBuilder::nobits(const std::string& name, uint32_t size) {
    uint16_t index = section(name, FLAG_ALLOC | FLAG_WRITE, {}, SECTION_NOBITS);
    sections.back().nobits_size = size;
    return index;
}

uint32_t ElfBuilder::symbol(const std::string& name, uint16_t section, uint32_t value, uint8_t binding, uint8_t type,
                            uint32_t size) {
    symbols.push_back(Symbol{name, binding, type, section, value, size});
    return static_cast<uint32_t>(symbols.size());
}

// at() throws std::out_of_range for section 0 and for a section not added yet.
void ElfBuilder::relocate(uint16_t section, uint32_t offset, uint32_t type, uint32_t symbol, int32_t addend) {
    sections.at(section - 1).relocations.push_back({offset, type, symbol, addend});
}

std::string ElfBuilder::build() const {
    std::string body;  // everything after the 52-byte header
    std::string shstrtab(1, '\0'), strtab(1, '\0');
    std::vector<Header> headers(1, Header{});
    // The file header takes 52 bytes, a multiple of 4, so padding the body to 4 also aligns the
    // file offset.
    auto offset = [&body] { return static_cast<uint32_t>(52 + body.size()); };
    auto align4 = [&body] {
        while (body.size() % 4) body += '\0';
    };

    for (const Section& s : sections) {
        Header h{add_string(shstrtab, s.name), s.type, s.flags, offset(), 0, 0, 0, s.alignment, 0};
        // A NOBITS section has a size but puts no bytes in the file, so what follows it can start
        // at the same offset.
        if (s.type == SECTION_NOBITS) {
            h.size = s.nobits_size;
        } else {
            body.append(s.bytes.begin(), s.bytes.end());
            h.size = static_cast<uint32_t>(s.bytes.size());
        }
        headers.push_back(h);
    }
    const uint32_t symtab_index = static_cast<uint32_t>(sections.size() + 1);
    uint32_t rela_sections = 0;
    for (const Section& s : sections)
        if (!s.relocations.empty()) ++rela_sections;
    // Each RELA table moves the symbol table one header further. With two sections, one of them
    // relocated, the RELA header is 3, the symbol table 4, .strtab 5 and .shstrtab 6. The RELA
    // headers below link to this number before the symbol table is written, so the order in which
    // headers are pushed must agree with it.
    const uint32_t real_symtab = symtab_index + rela_sections;

    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        if (s.relocations.empty()) continue;
        align4();
        Header h{add_string(shstrtab, ".rela" + s.name), 4, 0x40, offset(), 0, real_symtab, static_cast<uint32_t>(i + 1),
                 4, 12};
        for (const Section::Rela& r : s.relocations) {
            put32(body, r.offset);
            // The symbol index sits above the low type byte: symbol 3 with type 5 gives 0x305.
            put32(body, (r.symbol << 8) | (r.type & 0xFF));
            put32(body, static_cast<uint32_t>(r.addend));
        }
        h.size = static_cast<uint32_t>(12 * s.relocations.size());
        headers.push_back(h);
    }

    align4();
    // The info field of a symbol table holds the index of its first non-local symbol: 3 after two
    // locals, 1 when there are none.
    uint32_t first_global = 1;
    while (first_global <= symbols.size() && symbols[first_global - 1].binding == 0) ++first_global;
    Header symtab{add_string(shstrtab, ".symtab"), 2, 0, offset(), 0, real_symtab + 1, first_global, 4, 16};
    // This is the null symbol; it makes the first added symbol number 1 in the file.
    body.append(16, '\0');
    for (const Symbol& s : symbols) {
        put32(body, add_string(strtab, s.name));
        put32(body, s.value);
        put32(body, s.size);
        body += static_cast<char>((s.binding << 4) | s.type);
        body += '\0';
        put16(body, s.section);
    }
    symtab.size = static_cast<uint32_t>(16 * (symbols.size() + 1));
    headers.push_back(symtab);
    Header str{add_string(shstrtab, ".strtab"), 3, 0, offset(), static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0};
    body += strtab;
    headers.push_back(str);
    // The table's own name must be in it before its size is taken and its bytes are copied.
    Header shstr{add_string(shstrtab, ".shstrtab"), 3, 0, 0, 0, 0, 0, 1, 0};
    shstr.offset = offset();
    shstr.size = static_cast<uint32_t>(shstrtab.size());
    body += shstrtab;
    headers.push_back(shstr);
    align4();
    const uint32_t shoff = offset();
    for (const Header& h : headers) {
        put32(body, h.name);
        put32(body, h.type);
        put32(body, h.flags);
        put32(body, 0);  // address
        put32(body, h.offset);
        put32(body, h.size);
        put32(body, h.link);
        put32(body, h.info);
        put32(body, h.align);
        put32(body, h.entsize);
    }

    std::string out = std::string("\x7f" "ELF", 4);
    out += '\1';  // 32-bit
    out += '\1';  // little-endian
    out += '\1';  // version
    out.append(9, '\0');
    put16(out, file_type);
    put16(out, machine);
    put32(out, 1);
    put32(out, 0);  // entry
    put32(out, 0);  // program headers
    put32(out, shoff);
    put32(out, 0);  // flags
    put16(out, 52);
    put16(out, 0);
    put16(out, 0);
    put16(out, 40);
    put16(out, static_cast<uint16_t>(headers.size()));
    put16(out, static_cast<uint16_t>(headers.size() - 1));  // .shstrtab is last
    return out + body;
}

}  // namespace lodex::testing
