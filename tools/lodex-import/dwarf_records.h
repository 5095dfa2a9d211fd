// Source-level debug information of an ELF object (the DWARF 4 or 5 that
// clang -g writes) turned into the linker's d records: per compile unit its
// source file, structure and union layouts, and, per ELF section, its
// functions with their line tables (start marker, lines, end marker) and its
// global and static variables. Addresses are offsets in their ELF section;
// the importer adds where it put that section and writes the records after
// the section's A record, so that the linker takes them relative to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lodex::import {

struct ElfObject;

// One d record. With an address, its text is head, a blank, the offset in
// hexadecimal (the importer's radix) and tail.
struct DebugRecord {
    std::string head;
    bool has_address = false;
    uint32_t offset = 0;  // in the ELF section
    std::string tail;
};

struct SectionDebugRecords {
    uint32_t elf_section = 0;
    std::vector<DebugRecord> records;
};

struct UnitDebugRecords {
    std::string path;                          // the source file, directory included
    std::vector<DebugRecord> types;            // struct, union and field records
    std::vector<SectionDebugRecords> sections;  // in the order first met
};

struct DwarfDebug {
    std::vector<UnitDebugRecords> units;
    // A debug section that could not be read; the caller names the file.
    std::vector<std::string> warnings;
};

// Reads the DWARF of an ELF object held in contents (its bytes) whose
// sections and symbols elf describes. An object without debug sections
// gives no units. The reading runs in a child process: one that crashes
// gives a warning and no units.
DwarfDebug read_dwarf_debug(const std::string& contents, const ElfObject& elf);

// The text of a record with its address moved by base.
std::string debug_record_text(const DebugRecord& record, uint32_t base);

}  // namespace lodex::import
