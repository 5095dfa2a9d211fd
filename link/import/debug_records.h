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
#include <string_view>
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
// gives no units. See read_dwarf_debug_all.
DwarfDebug read_dwarf_debug(std::string_view contents, const ElfObject& elf);

// The DWARF of every object of a run, in order. LLVM's reader does the
// work, in one child process (the program "lodex-dwarf" beside this one)
// for all objects with debug sections: LLVM can crash on malformed DWARF,
// and the programs that call this never load LLVM themselves. A child that
// dies costs the object it was reading its records (a warning) and the
// reading goes on with the next object in a new child.
std::vector<DwarfDebug> read_dwarf_debug_all(const std::vector<std::string_view>& contents,
                                             const std::vector<const ElfObject*>& objects);

// Whether the object has sections of DWARF (".debug_*").
bool has_debug_sections(const ElfObject& elf);

// The records as bytes and back, for the reading child's answer. decode
// checks every count and length against the bytes left: a short or damaged
// answer gives false, never a huge allocation.
std::string encode_dwarf_debug(const DwarfDebug& debug);
bool decode_dwarf_debug(std::string_view bytes, DwarfDebug& debug);

// The text of a record with its address moved by base.
std::string debug_record_text(const DebugRecord& record, uint32_t base);

}  // namespace lodex::import
