// Builds small ELF32 little-endian relocatable objects for the MSP430 in
// memory, for the importer's tests: sections with bytes, symbols and RELA
// relocations, laid out the way an assembler writes them. Tests change the
// built bytes to make malformed objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/import/elf_object.h"

namespace lodex::testing {

using import::FLAG_ALLOC;
using import::FLAG_EXEC;
using import::FLAG_WRITE;
using import::SECTION_NOBITS;
using import::SECTION_PROGBITS;

struct ElfBuilder {
    struct Section {
        std::string name;
        uint32_t type = SECTION_PROGBITS;
        uint32_t flags = FLAG_ALLOC;
        std::vector<uint8_t> bytes;
        uint32_t nobits_size = 0;
        uint32_t alignment = 2;
        struct Rela {
            uint32_t offset;
            uint32_t type;
            uint32_t symbol;  // builder symbol index: 1 is the first added symbol
            int32_t addend;
        };
        std::vector<Rela> relocations;
    };
    struct Symbol {
        std::string name;
        uint8_t binding = 1;  // global
        uint8_t type = 0;
        uint16_t section = 0;  // builder section index: 1 is the first added section
        uint32_t value = 0;
        uint32_t size = 0;
    };

    uint16_t machine = 105;
    uint16_t file_type = 1;  // ET_REL
    std::vector<Section> sections;
    std::vector<Symbol> symbols;  // locals must come first

    // Adds a section and gives its index (1 for the first).
    uint16_t section(const std::string& name, uint32_t flags, std::vector<uint8_t> bytes, uint32_t type = SECTION_PROGBITS);
    uint16_t code(const std::string& name, std::vector<uint8_t> bytes) {
        return section(name, FLAG_ALLOC | FLAG_EXEC, std::move(bytes));
    }
    uint16_t nobits(const std::string& name, uint32_t size);
    // Adds a symbol and gives its index (1 for the first).
    uint32_t symbol(const std::string& name, uint16_t section, uint32_t value, uint8_t binding = 1, uint8_t type = 0,
                    uint32_t size = 0);
    uint32_t function(const std::string& name, uint16_t section, uint32_t value, uint32_t size, bool global = true) {
        return symbol(name, section, value, global ? 1 : 0, 2, size);
    }
    uint32_t section_symbol(uint16_t section) { return symbol("", section, 0, 0, 3); }
    void relocate(uint16_t section, uint32_t offset, uint32_t type, uint32_t symbol, int32_t addend = 0);

    std::string build() const;
};

}  // namespace lodex::testing
