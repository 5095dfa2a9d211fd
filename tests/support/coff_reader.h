// A small reader of the linker's COFF files for tests: it checks that the
// file hangs together (offsets, counts, auxiliary entries, string offsets)
// and renders every field as text, so that a whole file can be compared
// with a golden listing and single fields can be asserted.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lodex::testing {

struct CoffFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CoffSection {
    std::string name;
    uint32_t physical = 0, virtual_address = 0, size = 0, raw_offset = 0, reloc_offset = 0, line_offset = 0;
    uint16_t reloc_count = 0, line_count = 0;
    uint32_t flags = 0;
};

struct CoffLine {
    uint32_t address = 0;  // the function's symbol index when line is 0
    uint16_t line = 0;
};

struct CoffSymbol {
    size_t index = 0;
    std::string name;
    bool long_name = false;
    uint32_t string_offset = 0;
    uint32_t value = 0;
    int16_t section = 0;
    uint16_t type = 0;
    uint8_t storage_class = 0;
    std::vector<std::vector<uint8_t>> aux;  // 18 bytes each
};

struct CoffFile {
    uint16_t magic = 0, section_count = 0, optional_size = 0, flags = 0;
    uint32_t timestamp = 0, symbol_offset = 0, symbol_count = 0;
    uint16_t optional_magic = 0, optional_flags = 0;
    std::vector<uint8_t> optional_rest;  // the 24 bytes after the flag word
    std::vector<CoffSection> sections;
    std::vector<uint8_t> text;
    std::vector<CoffLine> lines;
    std::vector<CoffSymbol> symbols;  // main entries; auxiliary entries inside
    std::vector<uint8_t> strings;     // the whole string table, length included
    size_t file_size = 0;

    // The symbol entry at a table index (auxiliary entries count), or null.
    const CoffSymbol* at(size_t index) const;
    const CoffSymbol* find(const std::string& name) const;
};

// Reads and checks a COFF file; a fault throws CoffFormatError naming it.
CoffFile read_coff(const std::vector<uint8_t>& bytes);
CoffFile read_coff_file(const std::string& path);

// Every header field, section header, line entry, symbol, auxiliary entry
// (decoded by the kind of its symbol) and string, one per line.
std::string describe_coff(const CoffFile& file);

uint16_t aux16(const std::vector<uint8_t>& aux, size_t offset);
uint32_t aux32(const std::vector<uint8_t>& aux, size_t offset);

}  // namespace lodex::testing
