/*
 * Builds the module list as records are read: an H record appends a module with its announced
 * limits, and later records name it and fill its slots.
 */
#include "link/module.h"

#include <algorithm>

#include "link/link.h"
#include "link/scanner.h"

namespace lodex {

bool Module::add_section(AreaSection* section) {
    // With two areas announced, the third call returns false and leaves the table as it was.
    if (areas.size() >= announced_areas) return false;
    areas.push_back(section);
    return true;
}

bool Module::add_symbol(Symbol* symbol) {
    if (symbols.size() >= announced_symbols) return false;
    symbols.push_back(symbol);
    return true;
}

Module* next_module(Link& lk, Module* m) {
    // The stored index makes this step direct, without searching the deque.
    size_t next = m ? m->index + 1 : 0;
    return next < lk.modules.size() ? &lk.modules[next] : nullptr;
}

Module* read_header_record(Link& lk, Scanner& sc, InputFile* file) {
    Module& m = lk.modules.emplace_back();
    m.index = lk.modules.size() - 1;
    m.file = file;
    m.announced_areas = sc.read_number();
    sc.skip_word(-1);
    m.announced_symbols = sc.read_number();
    // Room for the tables of an ordinary module at once; the counts are
    // outside input, so no more than that before the records arrive.
    constexpr uint32_t kReservedAreas = 16, kReservedSymbols = 32;
    m.areas.reserve(std::min(m.announced_areas, kReservedAreas));
    m.symbols.reserve(std::min(m.announced_symbols, kReservedSymbols));
    return &m;
}

void read_module_record(Link& lk, Scanner& sc, Module* module) {
    if (!module) {
        diag_error(lk.diag, "no header defined");
        return;
    }
    std::string name = sc.read_name(-1);
    // A name of 130 characters is reported in full, then cut to 127, so the limit on the field
    // holds after the error too.
    if (name.size() > MAX_MODULE_NAME) {
        diag_error(lk.diag, "Module \"%s\" name too long", name.c_str());
        name.resize(MAX_MODULE_NAME);
    }
    module->name = std::move(name);
}

}  // namespace lodex
