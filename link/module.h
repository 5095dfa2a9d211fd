// One object module: made by its H record, named by its M record, with the
// tables of section and symbol links that relocation indexes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "link/options.h"

namespace lodex {

struct AreaSection;
struct Symbol;
struct Link;

inline constexpr size_t MAX_MODULE_NAME = 127;

struct Module {
    size_t index = 0;            // position in creation order
    InputFile* file = nullptr;   // the entry the module was read from
    std::vector<AreaSection*> areas;   // area_count slots, filled by A records in order
    std::vector<Symbol*> symbols;      // symbol_count slots, filled by S records in order
    std::string name;            // at most MAX_MODULE_NAME characters

    size_t area_count() const { return areas.size(); }
    size_t symbol_count() const { return symbols.size(); }
};

// Modules in creation order; a deque keeps them at fixed addresses.
using ModuleList = std::deque<Module>;

// The module after m in creation order, or the first when m is null; null
// past the last.
Module* next_module(Link& lk, Module* m);

Module* read_header_record(Link& lk);
void read_module_record(Link& lk, Module* module);

}  // namespace lodex
