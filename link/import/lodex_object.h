// A module in lodex's text object format, as the importer builds it before
// writing: sections (one A record each) with their bytes and relocated
// fields, and global symbols (S records). lodex_object_text turns it into
// text: the H and M records, each section's A record followed by the
// definitions in it, the references, then T and R records of at most 14
// bytes each, cut so that no relocated field is split between two records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lodex::import {

// A field of a section's bytes that the linker patches. `mode` holds the
// linker's relocation mode bits without REL_SYMBOL; `symbol` tells whether
// `target` is a symbol id of the module or a section index.
struct LodexField {
    uint32_t offset = 0;
    uint8_t mode = 0;
    bool symbol = false;
    uint32_t target = 0;
};

struct LodexSection {
    std::string area;
    uint8_t flags = 0;
    uint32_t size = 0;
    // T record addresses are base + offset; base is 0 except in an absolute
    // area, whose records carry target addresses.
    uint32_t base = 0;
    bool has_bytes = false;        // bss and the RAM half of data carry none
    std::vector<uint8_t> bytes;    // `size` bytes when has_bytes
    std::vector<LodexField> fields;  // sorted by offset, not overlapping
    std::vector<std::string> origins;  // one comment line per ELF section it holds
    // d records of the code and data in this section, written after its
    // A record so that the linker takes their offsets relative to it.
    std::vector<std::string> debug_records;
};

enum class SymbolKind : char { definition = 'D', reference = 'R', absolute = 'E' };

struct LodexSymbol {
    std::string name;
    SymbolKind kind = SymbolKind::reference;
    int section = -1;  // definitions: the defining section
    uint32_t value = 0;
};

struct LodexObject {
    std::string module;
    std::vector<std::string> comments;
    std::vector<LodexSection> sections;
    std::vector<LodexSymbol> symbols;
};

// The number of bytes a field of this mode covers in the section.
uint32_t field_width(uint8_t mode);

// The module's text, built in one string.
std::string lodex_object_text(const LodexObject& object);

}  // namespace lodex::import
