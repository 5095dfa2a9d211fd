// An ELF32 relocatable object for the MSP430 as plain records: its
// sections with their bytes and relocations, its symbols and its section
// groups. Reading checks every offset, size and index against the file
// itself, and everything the importer relies on, so later stages index these records
// without further checks: every symbol's section index names an existing
// section or is one of the special ones, every relocation lies inside its
// section and names an existing symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lodex::import {

// The 32-bit FNV-1a hash of bytes, going on from h: the content hash of an
// object and the suffix of the local names the importer makes, which stay
// the same from run to run.
uint32_t fnv1a(std::string_view bytes, uint32_t h = 2166136261u);

// ELF numbers the importer uses (from the ELF and MSP430 psABI).
inline constexpr uint16_t ELF_MACHINE_MSP430 = 105;
inline constexpr uint32_t SECTION_PROGBITS = 1;
inline constexpr uint32_t SECTION_SYMTAB = 2;
inline constexpr uint32_t SECTION_STRTAB = 3;
inline constexpr uint32_t SECTION_RELA = 4;
inline constexpr uint32_t SECTION_NOBITS = 8;
inline constexpr uint32_t SECTION_REL = 9;
inline constexpr uint32_t SECTION_INIT_ARRAY = 14;
inline constexpr uint32_t SECTION_GROUP = 17;
inline constexpr uint32_t GROUP_COMDAT = 1;
inline constexpr uint32_t FLAG_WRITE = 0x1;
inline constexpr uint32_t FLAG_ALLOC = 0x2;
inline constexpr uint32_t FLAG_EXEC = 0x4;
inline constexpr uint32_t FLAG_GROUP = 0x200;
// SHF_GNU_RETAIN: kept even when nothing refers to it.
inline constexpr uint32_t FLAG_RETAIN = 0x200000;
inline constexpr uint16_t INDEX_UNDEFINED = 0;
inline constexpr uint16_t INDEX_ABSOLUTE = 0xFFF1;
inline constexpr uint16_t INDEX_COMMON = 0xFFF2;
inline constexpr uint8_t SYMBOL_LOCAL = 0;
inline constexpr uint8_t SYMBOL_GLOBAL = 1;
inline constexpr uint8_t SYMBOL_WEAK = 2;
inline constexpr uint8_t TYPE_NOTYPE = 0;
inline constexpr uint8_t TYPE_OBJECT = 1;
inline constexpr uint8_t TYPE_FUNC = 2;
inline constexpr uint8_t TYPE_SECTION = 3;
inline constexpr uint8_t TYPE_FILE = 4;

// MSP430 relocation types.
inline constexpr uint32_t R_MSP430_NONE = 0;
inline constexpr uint32_t R_MSP430_32 = 1;
inline constexpr uint32_t R_MSP430_10_PCREL = 2;
inline constexpr uint32_t R_MSP430_16 = 3;
inline constexpr uint32_t R_MSP430_16_PCREL = 4;
inline constexpr uint32_t R_MSP430_16_BYTE = 5;
inline constexpr uint32_t R_MSP430_16_PCREL_BYTE = 6;
inline constexpr uint32_t R_MSP430_8 = 9;

struct ElfRelocation {
    uint32_t offset = 0;  // in the section it patches
    uint32_t type = 0;
    uint32_t symbol = 0;  // index into ElfObject::symbols
    int32_t addend = 0;
};

// Bytes that lie in an ElfObject's copy of its file (this header is also
// built as C++17, without std::span).
class ElfBytes {
public:
    ElfBytes() = default;
    ElfBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t size = 0;
    uint32_t alignment = 0;
    ElfBytes bytes;  // empty for NOBITS
    std::vector<ElfRelocation> relocations;  // sorted by offset

    bool allocated() const { return flags & FLAG_ALLOC; }
    bool executable() const { return flags & FLAG_EXEC; }
    bool writable() const { return flags & FLAG_WRITE; }
};

struct ElfSymbol {
    std::string name;
    uint8_t binding = SYMBOL_LOCAL;
    uint8_t type = TYPE_NOTYPE;
    uint16_t section = INDEX_UNDEFINED;  // an index into ElfObject::sections, or a special index
    uint32_t value = 0;  // offset in its section; alignment for a common symbol
    uint32_t size = 0;

    bool is_local() const { return binding == SYMBOL_LOCAL; }
    bool is_undefined() const { return section == INDEX_UNDEFINED; }
    bool is_common() const { return section == INDEX_COMMON; }
    bool is_absolute() const { return section == INDEX_ABSOLUTE; }
    bool in_section() const { return !is_undefined() && !is_common() && !is_absolute(); }
};

// A section group: with GROUP_COMDAT, the program keeps one copy of the
// sections of each signature.
struct ElfGroup {
    uint32_t section = 0;  // the group section's own index
    std::string signature;
    bool comdat = false;
    std::vector<uint32_t> members;  // section indexes, each checked to exist
};

// Move-only: the sections' bytes lie in its own copy of the file, which a
// move keeps where it is.
struct ElfObject {
    ElfObject() = default;
    ElfObject(ElfObject&&) = default;
    ElfObject& operator=(ElfObject&&) = default;
    ElfObject(const ElfObject&) = delete;
    ElfObject& operator=(const ElfObject&) = delete;

    std::vector<uint8_t> file;         // the whole file
    std::vector<ElfSection> sections;  // by ELF section index, the null section included
    std::vector<ElfSymbol> symbols;    // by ELF symbol index, the null symbol included
    std::vector<ElfGroup> groups;      // in section order

    // A hash of the whole file: it tells apart objects whose file names
    // are the same. Made on each call: only local names need it.
    uint32_t content_hash() const;
};

// The bytes of the file at path; throws ImportError when it cannot be read.
std::string read_object_file(const std::string& path);
// Reads and checks the object in contents; throws ImportError naming what
// is wrong (the caller adds the file name).
ElfObject parse_elf_object(std::string_view contents);
// True when the bytes start like an ELF file.
bool looks_like_elf(std::string_view contents);

// The name of a relocation type, e.g. "R_MSP430_16_PCREL", or "type N".
std::string relocation_name(uint32_t type);

}  // namespace lodex::import
