// One object module: made by its H record, named by its M record, with the
// tables of section and symbol links that relocation indexes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/options.h"

namespace lodex {

struct AreaSection;
struct Symbol;
struct Link;
struct Scanner;

inline constexpr size_t MAX_MODULE_NAME = 127;

// The H record announces how many areas and symbols the module has. The
// counts come from outside input and may be absurd, so the tables are not
// allocated up front: they grow by one entry per A or S record, and the
// announced count is only the limit.
struct Module {
    size_t index = 0;            // position in creation order
    InputFile* file = nullptr;   // the entry the module was read from
    uint32_t announced_areas = 0;
    uint32_t announced_symbols = 0;
    std::vector<AreaSection*> areas;   // filled by A records in order, at most announced_areas
    std::vector<Symbol*> symbols;      // filled by S records in order, at most announced_symbols
    std::string name;            // at most MAX_MODULE_NAME characters

    // Entries filled so far; indexes at or above these name empty slots.
    size_t area_count() const { return areas.size(); }
    size_t symbol_count() const { return symbols.size(); }

    // Takes the next slot; false when every announced slot is taken (the
    // caller reports the overflow).
    bool add_section(AreaSection* section);
    bool add_symbol(Symbol* symbol);

    // The entry at a slot index from a relocation record; null for an
    // index past the slots filled so far.
    AreaSection* section_at(size_t index) const { return index < areas.size() ? areas[index] : nullptr; }
    Symbol* symbol_at(size_t index) const { return index < symbols.size() ? symbols[index] : nullptr; }
};

// Modules in creation order; a deque keeps them at fixed addresses.
using ModuleList = std::deque<Module>;

// The module after m in creation order, or the first when m is null; null
// past the last.
Module* next_module(Link& lk, Module* m);

// Reads an H record's payload and appends the new module, read from file
// (null when there is none), to lk.modules.
Module* read_header_record(Link& lk, Scanner& sc, InputFile* file);
// Reads an M record's payload into the module's name; an M record with no
// module before it is the counted error "no header defined".
void read_module_record(Link& lk, Scanner& sc, Module* module);

}  // namespace lodex
