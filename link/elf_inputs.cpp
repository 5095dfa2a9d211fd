#include "link/elf_inputs.h"

#include <optional>

#include "link/ar_archive.h"
#include "link/import/debug_records.h"
#include "link/import/import_error.h"
#include "link/import/import_module.h"
#include "link/import/lodex_object.h"
#include "link/link.h"
#include "link/linker_script.h"
#include "util/parallel.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

using import::printable;

// Fewer objects than this per thread are not worth a thread's start.
constexpr size_t kObjectsPerThread = 16;

// Reads every object of inputs, on several threads: each object is read
// on its own, and what is wrong with one is kept for the message.
void parse_all(const std::vector<ElfInput*>& inputs) {
    parallel_for(inputs.size(), threads_for(inputs.size(), kObjectsPerThread), [&](size_t n) {
        ElfInput& input = *inputs[n];
        try {
            input.object = import::parse_elf_object(input.bytes);
        } catch (const import::ImportError& e) {
            input.fault = e.what();
        }
    });
}

// False (and a counted error) when the object is malformed.
bool report_fault(Link& lk, const ElfInput& input) {
    if (!input.fault) return true;
    diag_error(lk.diag, "%s: %s", printable(input.name).c_str(), printable(*input.fault).c_str());
    return false;
}

// The object's global symbols in the library index: its definitions (weak
// ones too: they satisfy a reference), and its strong undefined references
// (a weak reference pulls nothing).
void index_elf_symbols(Link& lk, const ElfInput& input, LibraryModule* owner) {
    Libraries& libs = lk.libraries;
    for (const import::ElfSymbol& s : input.object.symbols) {
        if (s.is_local() || s.name.empty()) continue;
        IndexSymbol& kept = libs.symbols.emplace_back();
        kept.name = s.name;
        kept.elf = true;
        if (s.is_undefined()) {
            if (s.binding == import::SYMBOL_WEAK) {
                libs.symbols.pop_back();
                continue;
            }
            kept.is_reference = true;
            if (owner) owner->references.push_back(&kept);
            else libs.object_references.push_back(&kept);
        } else {
            index_define(lk, kept, owner);
        }
    }
}

// The ELF objects the link uses, in link order: the named ones in input
// order, then the pulled members in the order of the extract.
std::vector<ElfInput*> used_elf_inputs(Link& lk) {
    // Named objects were read in input order.
    std::vector<ElfInput*> used;
    for (ElfInput& input : lk.libraries.elf_inputs)
        if (input.entry) used.push_back(&input);
    for (LibraryModule* module : lk.libraries.modules)
        if (module->elf && module->pulled) used.push_back(module->elf);
    return used;
}

// Names the link's own objects and pulled library modules define: a weak
// ELF definition yields to them, and a weak reference to them is no 0.
void add_lodex_definitions(Link& lk, import::ImportOptions& options) {
    for (const IndexSymbol& s : lk.libraries.symbols)
        if (!s.is_reference && !s.elf && (!s.owner || s.owner->pulled)) options.names[std::string(s.name)].strong = true;
}

// Two strong definitions of one name among the ELF objects: the message
// names both objects (an archive member as "archive(member)").
void report_duplicate_definitions(Link& lk, const std::vector<ElfInput*>& used, const import::ImportOptions& options) {
    for (const import::ImportOptions::SecondDefinition& d : options.second_definitions)
        diag_error(lk.diag, "%s: symbol '%s' is defined here and in %s", printable(used[d.object]->name).c_str(),
                   printable(d.name).c_str(), printable(used[d.first]->name).c_str());
}

// What converting one object gave: its module text and warnings, or the
// fault that stopped it.
struct Conversion {
    std::string text;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

// Converts one object, on any thread: it reads only the object and the
// run's settled names. The parsed object is no longer needed after it.
Conversion convert(ElfInput& input, const import::ImportOptions& options, const import::DwarfDebug* debug, size_t n) {
    Conversion c;
    try {
        import::ImportResult result = import::import_module(input.object, input.module, options, debug, n);
        c.warnings = std::move(result.warnings);
        c.text = import::lodex_object_text(result.object);
    } catch (const import::ImportError& e) {
        c.error = e.what();
    }
    input.object = import::ElfObject{};
    return c;
}

}  // namespace

std::vector<ElfInput*> read_elf_objects(Link& lk, const std::vector<InputFile*>& entries) {
    std::vector<ElfInput*> inputs;
    for (InputFile* entry : entries) {
        ElfInput& input = lk.libraries.elf_inputs.emplace_back();
        input.name = entry->name;
        input.module = import::module_name_for(entry->name);
        input.bytes = *entry->contents;
        input.entry = entry;
        inputs.push_back(&input);
    }
    parse_all(inputs);
    return inputs;
}

void add_elf_object(Link& lk, const ElfInput& input, bool index) {
    if (report_fault(lk, input) && index) index_elf_symbols(lk, input, nullptr);
}

void index_elf_archive(Link& lk, const std::string& name, std::shared_ptr<const std::string> bytes) {
    Libraries& libs = lk.libraries;
    std::vector<ArchiveMember> members;
    const std::string broken = read_ar_archive(*bytes, members);
    libs.scanned_bytes.push_back(std::move(bytes));
    if (!broken.empty()) {
        diag_error(lk.diag, "%s: %s", name.c_str(), broken.c_str());
        return;
    }
    std::vector<ElfInput*> inputs, objects;
    for (const ArchiveMember& m : members) {
        ElfInput& input = libs.elf_inputs.emplace_back();
        input.name = name + "(" + m.name + ")";
        input.module = import::module_name_for(m.name);
        input.bytes = m.bytes;
        inputs.push_back(&input);
        if (import::looks_like_elf(m.bytes)) objects.push_back(&input);
    }
    parse_all(objects);
    for (size_t n = 0; n < members.size(); ++n) {
        ElfInput& input = *inputs[n];
        if (!import::looks_like_elf(input.bytes)) {
            diag_error(lk.diag, "%s: not an ELF object; an archive of ELF objects holds nothing else",
                       printable(input.name).c_str());
            continue;
        }
        if (!report_fault(lk, input)) continue;
        LibraryModule& module = libs.records.emplace_back();
        module.name = members[n].name;
        module.elf = &input;
        input.member = &module;
        libs.modules.push_back(&module);
        index_elf_symbols(lk, input, &module);
    }
}

void convert_elf_inputs(Link& lk) {
    const std::vector<ElfInput*> used = used_elf_inputs(lk);
    import::ImportOptions options;
    options.zero_weak_references = true;
    // Vector areas go where the device's memory map puts its vectors.
    options.vector_base = interrupt_vector_base(lk.scripts);
    std::vector<const import::ElfObject*> objects;
    for (size_t n = 0; n < used.size(); ++n) {
        import::collect_defined_names(used[n]->object, n, options);
        objects.push_back(&used[n]->object);
    }
    add_lodex_definitions(lk, options);
    import::settle_weak_references(objects, options);
    report_duplicate_definitions(lk, used, options);

    std::vector<import::DwarfDebug> debug(used.size());
    if (lk.options.debug_level > 0) {
        std::vector<std::string_view> bytes;
        for (const ElfInput* input : used) bytes.push_back(input->bytes);
        debug = import::read_dwarf_debug_all(bytes, objects);
        for (size_t n = 0; n < used.size(); ++n)
            for (const std::string& w : debug[n].warnings)
                diag_warning(lk.diag, "%s: debug information: %s", printable(used[n]->name).c_str(),
                             printable(w).c_str());
    }
    // Each object converts on its own once the run's names are settled;
    // the messages then go out in link order, up to the first object that
    // fails, as converting them one by one would give them.
    std::vector<Conversion> converted(lk.diag.error_count == 0 ? used.size() : 0);
    parallel_for(converted.size(), threads_for(converted.size(), kObjectsPerThread), [&](size_t n) {
        converted[n] = convert(*used[n], options, lk.options.debug_level > 0 ? &debug[n] : nullptr, n);
    });
    for (size_t n = 0; n < converted.size() && lk.diag.error_count == 0; ++n) {
        ElfInput& input = *used[n];
        Conversion& c = converted[n];
        if (c.error) {
            diag_error(lk.diag, "%s: %s", printable(input.name).c_str(), printable(*c.error).c_str());
            continue;
        }
        for (const std::string& w : c.warnings)
            diag_warning(lk.diag, "%s: %s", printable(input.name).c_str(), printable(w).c_str());
        if (input.entry) input.entry->contents = std::make_shared<const std::string>(std::move(c.text));
        else input.member->converted = std::move(c.text);
    }
    // Without its module text an object cannot be read by the passes.
    if (lk.diag.error_count != 0) throw RunExit(1);
}

}  // namespace lodex
