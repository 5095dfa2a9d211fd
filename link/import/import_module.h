// Turns one ELF relocatable object into one lodex object module.
//
// Sections become areas by name and kind (code ".text*" to "text",
// read-only ".rodata*" to "lit", tables of code addresses and ".func_lit*"
// to "func_lit", ".data*" to "idata" bytes plus a "data" copy in RAM,
// ".bss*" and common symbols to "bss", ".lodex.NAME" to NAME,
// "__interrupt_vector_N" to the absolute "vectors" area). Every function
// gets "$sb$" and "$se$" markers, and one of a retained section (SHF_GNU_RETAIN)
// also "$kp$", which keeps it through -elim and -gc; an immediate operand #f that takes a
// function's address becomes &entry of a new "func_lit" word holding f,
// so that Trimwise sees every use of a code address it can change. A code
// address that cannot be made visible is recorded by an absolute symbol
// "$ca$NAME" for the linker, which then refuses to compress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/code_addresses.h"
#include "link/import/debug_records.h"
#include "link/import/elf_object.h"
#include "link/import/lodex_object.h"
#include "link/linker_script.h"

namespace lodex::import {

// What the objects of one run settle between them about one global name,
// each object known by its place in the run (collect_defined_names,
// settle_weak_references).
struct RunName {
    static constexpr size_t kNoObject = SIZE_MAX;
    // Defined as code or as data by some object of the run, so that
    // references to it need not be taken as unknown.
    bool code = false;
    bool data = false;
    // A strong definition exists (a weak one then yields; the linker adds
    // the definitions of its own objects and libraries).
    bool strong = false;
    // The object of its first strong definition.
    size_t strong_owner = kNoObject;
    // The object whose weak definition stands, when no definition is strong.
    size_t weak_owner = kNoObject;
    // The object whose common symbol stands, and the largest size of all.
    size_t common_owner = kNoObject;
    uint32_t common_size = 0;
    // The object that defines a weak reference nobody defines as 0.
    size_t zero_owner = kNoObject;
};

struct ImportOptions {
    uint32_t vector_base = DEFAULT_VECTOR_BASE;
    // Leave #f operands as they are; the module then records each use.
    bool keep_immediates = false;
    // The run's global names, one entry each for all that is known of it.
    std::unordered_map<std::string, RunName> names;
    // The object whose copy of each COMDAT group stays, by signature.
    std::unordered_map<std::string, size_t> group_owner;
    // Strong definitions of a name that an object before defined strongly
    // too, in the order of the run: two of one name are one too many.
    struct SecondDefinition {
        size_t object;
        std::string name;
        size_t first;  // the object of the first definition
    };
    std::vector<SecondDefinition> second_definitions;
    // Weak references nobody defines become 0 (only where the whole
    // program is known: lodex, not lodex-import).
    bool zero_weak_references = false;

    // What is known of a name, or null.
    const RunName* find_name(const std::string& name) const {
        auto found = names.find(name);
        return found == names.end() ? nullptr : &found->second;
    }
};

struct ImportResult {
    LodexObject object;
    std::vector<std::string> warnings;
};

// The module name a file path gives: its base name without the extension,
// with characters a lodex name cannot hold replaced by '_'.
std::string module_name_for(const std::string& path);

// Adds the names the object defines, its place in the run `object`, to the
// run's names; called for every object of the run in order.
void collect_defined_names(const ElfObject& elf, size_t object, ImportOptions& options);
// The sections of the object's COMDAT groups that another object's copy
// replaces.
std::vector<bool> discarded_sections(const ElfObject& elf, size_t object, const ImportOptions& options);
// Once every definition is known: the weak references nothing defines.
void settle_weak_references(const std::vector<const ElfObject*>& objects, ImportOptions& options);

// With debug, the object's DWARF as d records goes with the sections it
// describes.
ImportResult import_module(const ElfObject& elf, const std::string& module, const ImportOptions& options,
                           const DwarfDebug* debug = nullptr, size_t object = 0);

}  // namespace lodex::import
