#include "link/import/import_module.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "link/bytewriter.h"
#include "link/compressor/opt430.h"
#include "link/compressor/optimize.h"
#include "link/areas.h"
#include "link/relocation.h"
#include "link/symbols.h"
#include "link/import/import_error.h"
#include "util/format.h"

namespace lodex::import {

namespace {

// Where an ELF section goes.
enum class Kind { skip, text, func_lit, lit, init_array, persistent, data, bss, noinit, named, vector };

// The areas every module may have, in the order a module lists them; the
// start-up module, read first, so fixes the order of the areas in memory:
// the constructor table and the persistent data follow the constants in
// ROM, the data that is never zeroed follows bss in RAM.
const char* const kStandardAreas[] = {"text",  "func_lit", "lit", "init_array", "persistent",
                                      "idata", "data",     "bss", "noinit"};

// The area a kind of section goes to, when it is one of the standard ones
// (initialised data: the area of its bytes).
const char* standard_area_of(Kind kind) {
    switch (kind) {
    case Kind::text: return "text";
    case Kind::func_lit: return "func_lit";
    case Kind::lit: return "lit";
    case Kind::init_array: return "init_array";
    case Kind::persistent: return "persistent";
    case Kind::data: return "idata";
    case Kind::bss: return "bss";
    case Kind::noinit: return "noinit";
    default: return nullptr;
    }
}

// Room for the four-character marker prefix within a symbol name.
constexpr size_t kMarkedNameLimit = MAX_SYMBOL_NAME - 4;

// "0x%X" and "%08X", made without a format: names and comments of every
// module take them.
std::string hex(uint32_t value) {
    std::string text = "0x";
    append_hex(text, value);
    return text;
}

std::string hex8(uint32_t value) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) append_hex2(text, value >> shift);
    return text;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
           c == '_';
}

bool is_lodex_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_name_char);
}

std::string sanitized(std::string name) {
    for (char& c : name)
        if (!is_name_char(c)) c = '_';
    return name;
}

// The section `prefix` itself or one of its family, "prefix.anything".
bool has_prefix(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '.');
}

uint32_t even(uint32_t size) { return size + (size & 1); }

uint8_t standard_flags(std::string_view area) {
    return area == "data" || area == "bss" || area == "noinit" ? A_RAM : 0;
}

bool is_standard_area(std::string_view area) {
    return std::find(std::begin(kStandardAreas), std::end(kStandardAreas), area) != std::end(kStandardAreas);
}

// How an instruction uses the value of a relocated field in it.
enum class Use {
    visible,    // a jump, call #f or br #f: Trimwise follows these
    immediate,  // #f as the source of a data operation, or push #f
    other,      // any other field: an address operand, data in code
};

// The value a relocated field holds: whose address and what kind of thing
// lives there.
enum class Target { code, data, unknown };

struct Placement {
    Kind kind = Kind::skip;
    std::string area;     // the area the bytes go to
    int out = -1;         // the lodex section of the bytes
    uint32_t offset = 0;  // the section's place in it
    int home = -1;        // the lodex section its symbols are defined in (data: the RAM copy)
    uint32_t home_offset = 0;
    uint32_t vector_address = 0;
};

// The target of a relocation as the linker names it: a symbol of the
// module, or a section with the offset added to the field.
struct Resolved {
    bool symbol = false;
    uint32_t target = 0;
    int64_t addend = 0;
};

// The relocation a message names: "relocation at 0x6 in '.text'", the
// text made only for a message. A field the importer makes itself names
// none.
struct RelocationPlace {
    const ElfSection* section = nullptr;
    uint32_t offset = 0;

    std::string operator()() const {
        return section ? "relocation at " + hex(offset) + " in '" + section->name + "'" : std::string();
    }
};

// A word of the module's func_lit section made for #f operands.
struct Entry {
    uint32_t offset = 0;  // in the func_lit section
    Resolved f;
    std::string name;     // for the listing
};

class Importer {
public:
    Importer(const ElfObject& elf, const std::string& module, const ImportOptions& options, const DwarfDebug* debug,
             size_t index)
        : elf_(elf), module_(module), options_(options), debug_(debug), index_(index),
          placements_(elf.sections.size()), uses_(elf.sections.size()),
          discarded_(discarded_sections(elf, index, options)) {}

    ImportResult run() {
        result_.object.module = module_;
        result_.object.comments.push_back("module " + module_ + ", imported from an ELF object by lodex-import");
        count_section_symbols();
        // Room for what most modules make: a lodex section per area, a
        // symbol and its markers per ELF symbol.
        object().sections.reserve(std::size(kStandardAreas) + elf_.sections.size());
        object().symbols.reserve(3 * elf_.symbols.size());
        names_.reserve(3 * elf_.symbols.size());
        for (size_t i = 0; i < elf_.sections.size(); ++i)
            if (!discarded_[i]) classify_section(i);
        for (const std::string& w : alignment_warnings_) warn(w);
        for (size_t i = 0; i < elf_.sections.size(); ++i)
            if (placements_[i].kind != Kind::skip && elf_.sections[i].executable()) analyze_code(i);
        lay_out();
        define_symbols();
        mark_data_in_code_areas();
        for (size_t i = 0; i < elf_.sections.size(); ++i)
            if (placements_[i].kind != Kind::skip) copy_section(i);
        write_entries();
        if (debug_) attach_debug_records(*debug_);
        // Relocation records name sections and symbols by 16-bit slots.
        if (object().sections.size() > 0xFFFF || object().symbols.size() > 0xFFFF)
            fail("more than 65535 sections or symbols for one lodex module");
        return std::move(result_);
    }

private:
    const ElfObject& elf_;
    const std::string module_;
    const ImportOptions& options_;
    const DwarfDebug* debug_;
    const size_t index_;  // the object's place in the run
    std::vector<Placement> placements_;
    std::vector<size_t> section_symbols_;
    // Per executable section and relocation: how the instruction uses it.
    std::vector<std::vector<Use>> uses_;
    // Sections of a COMDAT group whose copy from another object stays.
    std::vector<bool> discarded_;
    ImportResult result_;
    // Area name to lodex section: a module has a handful, looked up in order.
    std::vector<std::pair<std::string, int>> area_sections_;
    std::vector<int> symbol_ids_;                // ELF symbol to lodex symbol, or -1
    std::map<std::string, uint32_t> entry_index_;  // func_lit entries by target
    std::vector<Entry> entries_;
    std::set<std::string> recorded_;             // $ca$ names already defined
    std::unordered_map<std::string, int> names_;  // lodex symbol names defined so far
    std::vector<std::string> alignment_warnings_;  // reported before anything else
    int common_section_ = -1;                    // the bss section common symbols went to
    std::map<size_t, uint32_t> common_offsets_;  // ELF symbol to its place in bss
    mutable std::optional<uint32_t> content_hash_;  // the object's, once a local name needs it

    LodexObject& object() { return result_.object; }
    const LodexObject& object() const { return result_.object; }
    std::string section_name(size_t i) const { return elf_.sections[i].name; }

    [[noreturn]] void fail(const std::string& what) const { throw ImportError(what); }

    void warn(const std::string& what) { result_.warnings.push_back(what); }

    void count_section_symbols() {
        section_symbols_.assign(elf_.sections.size(), 0);
        for (const ElfSymbol& s : elf_.symbols)
            if (s.in_section() && s.type != TYPE_SECTION) ++section_symbols_[s.section];
    }

    // ---- sections ------------------------------------------------------


    void classify_section(size_t i) {
        const ElfSection& s = elf_.sections[i];
        Placement& p = placements_[i];
        if (!s.allocated()) return;
        if (s.size == 0 && section_symbols_[i] == 0) return;  // contributes nothing
        const std::string& name = s.name;
        if (name.starts_with(".lodex.")) {
            p.area = name.substr(7);
            if (!is_lodex_name(p.area) || p.area.size() > MAX_AREA_NAME)
                fail("section '" + name + "': '" + p.area + "' cannot be an area name");
            p.kind = Kind::named;
        } else if (name.starts_with("__interrupt_vector_")) {
            p.kind = Kind::vector;
            p.area = "vectors";
            p.vector_address = vector_address(i);
        } else if (has_prefix(name, ".func_lit")) {
            p.kind = Kind::func_lit;
        } else if (has_prefix(name, ".init_array")) {
            check_constructor_table(s);
            p.kind = Kind::init_array;
        } else if (has_prefix(name, ".persistent") && !s.executable()) {
            p.kind = Kind::persistent;
        } else if (has_prefix(name, ".noinit") && !s.executable()) {
            p.kind = Kind::noinit;
        } else if (s.executable()) {
            if (!has_prefix(name, ".text")) fail(no_area_message(name));
            p.kind = Kind::text;
        } else if (has_prefix(name, ".rodata")) {
            p.kind = holds_only_code_addresses(s) ? Kind::func_lit : Kind::lit;
        } else if (has_prefix(name, ".data")) {
            p.kind = Kind::data;
        } else if (has_prefix(name, ".bss")) {
            p.kind = Kind::bss;
        } else {
            fail(no_area_message(name));
        }
        if (const char* area = standard_area_of(p.kind)) p.area = area;
        // Nothing on the MSP430 needs more than word alignment; the
        // assembler still gives .text four bytes, which says nothing about
        // the code: only data sections are reported.
        if (s.size > 0 && s.alignment > 2 && !s.executable())
            alignment_warnings_.push_back("section '" + name + "' asks for " + std::to_string(s.alignment) +
                                          "-byte alignment; lodex aligns it to 2 bytes");
        if (s.size > 0xFFFF) fail("section '" + name + "' is larger than 64 KiB");
    }

    std::string no_area_message(const std::string& name) const {
        return "section '" + name +
               "' has no area: code goes in .text*, read-only data in .rodata*, initialised data in .data*, "
               "zeroed data in .bss*, data never zeroed in .noinit* or .persistent*, constructors in "
               ".init_array, and .lodex.NAME puts a section into the area NAME";
    }

    // The start-up code calls every word of .init_array in link order: a
    // priority (.init_array.N) asks for an order across objects the areas
    // cannot give, and anything but 16-bit addresses would be called too.
    void check_constructor_table(const ElfSection& s) const {
        if (s.name != ".init_array")
            fail("section '" + s.name + "': constructor priorities are not supported; lodex runs the "
                 "constructors of .init_array in link order, so give them no priority");
        if (s.executable() || (s.size & 1) || s.bytes.size() != s.size || s.relocations.size() != s.size / 2)
            fail("section '.init_array' holds other things than one 16-bit function address a word");
        for (size_t k = 0; k < s.relocations.size(); ++k) {
            const ElfRelocation& r = s.relocations[k];
            if (r.offset != 2 * k || (r.type != R_MSP430_16 && r.type != R_MSP430_16_BYTE) ||
                target_of(r) == Target::data)
                fail("section '.init_array' holds other things than one 16-bit function address a word");
        }
    }

    // "__interrupt_vector_N": vector N of 16 (N = 16 the reset vector) at
    // base + 2 * (N - 1).
    uint32_t vector_address(size_t i) const {
        const std::string& name = elf_.sections[i].name;
        const std::string digits = name.substr(19);
        const bool numeric = !digits.empty() && digits.size() <= 5 &&
                             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        const uint32_t n = numeric ? static_cast<uint32_t>(std::stoul(digits)) : 0;
        const uint64_t address = uint64_t{options_.vector_base} + 2 * (uint64_t{n} - 1);
        if (n == 0 || address + elf_.sections[i].size > 0x10000)
            fail("section '" + name + "': no interrupt vector " + digits + " with the vector base " +
                 hex(options_.vector_base));
        return static_cast<uint32_t>(address);
    }

    // A read-only section that is nothing but 16-bit words, each relocated
    // against code (or against a symbol that may be code): a table of
    // function pointers, which Trimwise keeps track of in func_lit.
    bool holds_only_code_addresses(const ElfSection& s) const {
        if (s.size == 0 || (s.size & 1) || s.writable() || s.bytes.size() != s.size) return false;
        if (s.relocations.size() != s.size / 2) return false;
        for (size_t k = 0; k < s.relocations.size(); ++k) {
            const ElfRelocation& r = s.relocations[k];
            if (r.offset != 2 * k || (r.type != R_MSP430_16 && r.type != R_MSP430_16_BYTE)) return false;
            if (target_of(r) == Target::data) return false;
        }
        return true;
    }

    Target target_of(const ElfRelocation& r) const {
        const ElfSymbol& s = elf_.symbols[r.symbol];
        if (s.in_section()) return elf_.sections[s.section].executable() ? Target::code : Target::data;
        if (s.is_absolute() || s.is_common()) return Target::data;
        if (const RunName* known = options_.find_name(s.name)) {
            if (known->code) return Target::code;
            if (known->data) return Target::data;
        }
        return Target::unknown;
    }

    // ---- code ----------------------------------------------------------

    // Walks the section's instructions and notes, for each relocated field,
    // the use the instruction makes of it.
    void analyze_code(size_t i) {
        const ElfSection& s = elf_.sections[i];
        std::vector<Use>& uses = uses_[i];
        uses.assign(s.relocations.size(), Use::other);
        if (s.bytes.empty()) return;
        Decoder d;
        decoder_start(d, s.bytes.data(), s.bytes.size());
        size_t next = 0;  // first relocation not yet passed
        uint32_t o = 0;
        while (o + 1 < s.bytes.size()) {
            d.position = s.bytes.data() + o;
            decode_instruction(d);
            const uint32_t length = std::max<uint32_t>(d.length, 2);
            while (next < s.relocations.size() && s.relocations[next].offset < o + length) {
                const ElfRelocation& r = s.relocations[next];
                if (r.offset >= o) uses[next] = use_of(d.entry, r, r.offset - o);
                ++next;
            }
            o += length;
        }
    }

    static Use use_of(const OpcodeEntry& e, const ElfRelocation& r, uint32_t at) {
        if (is_msp430x_word(e.id)) return Use::other;
        if (is_jump(e.id)) return at == 0 && r.type == R_MSP430_10_PCREL ? Use::visible : Use::other;
        if (r.type != R_MSP430_16 && r.type != R_MSP430_16_BYTE) return Use::other;
        if (e.form == FORM_ONE) {
            if (at != 2 || e.dst_mode != MODE_IMMEDIATE) return Use::other;
            if (e.id == OP_CALL) return Use::visible;
            if (e.id == OP_PUSH) return Use::immediate;
            return Use::other;
        }
        if (e.form != FORM_TWO || at != 2 || e.src_mode != MODE_IMMEDIATE) return Use::other;
        if (e.dst_reg == REG_PC && e.dst_mode == MODE_REGISTER) return e.id == OP_MOV ? Use::visible : Use::other;
        return Use::immediate;
    }

    // ---- debug records ---------------------------------------------------

    // Each ELF section's records go after the A record of the lodex section
    // its symbols are defined in, their offsets moved to its place there;
    // a unit's structure layouts go with its first records.
    void attach_debug_records(const DwarfDebug& debug) {
        for (const UnitDebugRecords& unit : debug.units) {
            bool types_written = false;
            for (const SectionDebugRecords& s : unit.sections) {
                if (s.elf_section >= placements_.size()) continue;
                const Placement& p = placements_[s.elf_section];
                if (p.kind == Kind::skip || p.home < 0) continue;
                std::vector<std::string>& out = object().sections[p.home].debug_records;
                if (!types_written && !unit.types.empty()) {
                    out.push_back("d.file " + unit.path);
                    for (const DebugRecord& r : unit.types) out.push_back(debug_record_text(r, 0));
                    types_written = true;
                }
                for (const DebugRecord& r : s.records) out.push_back(debug_record_text(r, home_value(p, 0)));
            }
        }
    }

    // ---- layout --------------------------------------------------------

    // The lodex section of an area, or -1.
    int find_area_section(std::string_view area) const {
        for (const auto& [name, index] : area_sections_)
            if (name == area) return index;
        return -1;
    }

    // The func_lit section, which the layout made for the entries.
    int func_lit_section() const {
        const int index = find_area_section("func_lit");
        if (index < 0) throw std::out_of_range("no func_lit section for the entries");
        return index;
    }

    int section_for(std::string_view area, uint8_t flags, bool has_bytes) {
        if (const int found = find_area_section(area); found >= 0) return found;
        LodexSection s;
        s.area = area;
        s.flags = flags;
        s.has_bytes = has_bytes;
        object().sections.push_back(std::move(s));
        const int index = static_cast<int>(object().sections.size() - 1);
        area_sections_.emplace_back(std::string(area), index);
        return index;
    }

    // Appends an ELF section of `size` bytes to a lodex section.
    uint32_t append(int out, uint32_t size) {
        LodexSection& s = object().sections[out];
        const uint32_t at = s.size;
        s.size += even(size);
        if (s.has_bytes) s.bytes.resize(s.size, 0);
        return at;
    }

    bool ram_area(const Placement& p, const ElfSection& s) const {
        if (p.kind == Kind::named && !is_standard_area(p.area)) return s.writable();
        return standard_flags(p.area) & A_RAM;
    }

    void note_origin(int out, size_t i, uint32_t offset, std::string_view extra = {}) {
        const ElfSection& s = elf_.sections[i];
        LodexSection& section = object().sections[out];
        std::string& origin = section.origins.emplace_back("section ");
        origin.reserve(origin.size() + s.name.size() + section.area.size() + extra.size() + 32);
        origin += s.name;
        origin += " at ";
        origin += section.area;
        origin += "+0x";
        append_hex(origin, offset);
        origin += " size 0x";
        append_hex(origin, s.size);
        origin += extra;
    }

    void lay_out() {
        // Each placed section's area as its place in the list of areas.
        std::vector<std::string_view> areas(std::begin(kStandardAreas), std::end(kStandardAreas));
        constexpr size_t kNone = SIZE_MAX;
        std::vector<size_t> area_of(elf_.sections.size(), kNone);
        for (size_t i = 0; i < elf_.sections.size(); ++i) {
            const Placement& p = placements_[i];
            if (p.kind == Kind::skip || p.kind == Kind::vector) continue;
            area_of[i] = static_cast<size_t>(std::find(areas.begin(), areas.end(), p.area) - areas.begin());
            if (area_of[i] == areas.size()) areas.push_back(p.area);
        }
        const bool has_entries = plan_entries() > 0;
        for (size_t a = 0; a < areas.size(); ++a) {
            const std::string_view area = areas[a];
            const bool ram_copies = area == "data";
            for (size_t i = 0; i < elf_.sections.size(); ++i) {
                if (area_of[i] == kNone) continue;
                Placement& p = placements_[i];
                const ElfSection& s = elf_.sections[i];
                if (p.kind == Kind::data && ram_copies) {
                    // The RAM copy of initialised data: the same size at the
                    // same place, without bytes; the symbols live here.
                    const int out = section_for("data", A_RAM, false);
                    p.home = out;
                    p.home_offset = append(out, s.size);
                    note_origin(out, i, p.home_offset, " (the RAM copy)");
                    continue;
                }
                if (area_of[i] != a) continue;
                const bool ram = ram_area(p, s);
                const uint8_t flags = is_standard_area(area) ? standard_flags(area) : (ram ? A_RAM : 0);
                if (ram) check_no_initial_values(i, area);
                p.out = section_for(area, flags, !ram);
                p.offset = append(p.out, s.size);
                if (p.kind != Kind::data) {
                    p.home = p.out;
                    p.home_offset = p.offset;
                }
                note_origin(p.out, i, p.offset);
            }
            if (area == "func_lit" && has_entries) {
                const int out = section_for("func_lit", 0, true);
                for (Entry& e : entries_) e.offset = append(out, 2);
            }
            if (area == "bss") lay_out_common_symbols();
        }
        for (size_t i = 0; i < elf_.sections.size(); ++i) {
            Placement& p = placements_[i];
            if (p.kind != Kind::vector) continue;
            LodexSection s;
            s.area = "vectors";
            s.flags = A_ABS | A_OVR;
            s.base = p.vector_address;
            s.has_bytes = true;
            object().sections.push_back(std::move(s));
            p.out = p.home = static_cast<int>(object().sections.size() - 1);
            p.offset = p.home_offset = append(p.out, elf_.sections[i].size);
            note_origin(p.out, i, p.vector_address);
            // Defined once in a program: a second handler for the same
            // vector is a multiple definition.
            add_symbol(elf_.sections[i].name, SymbolKind::definition, p.out, p.vector_address);
        }
    }

    void check_no_initial_values(size_t i, std::string_view area) const {
        const ElfSection& s = elf_.sections[i];
        const bool zero = std::all_of(s.bytes.begin(), s.bytes.end(), [](uint8_t b) { return b == 0; });
        if (!zero || !s.relocations.empty())
            fail("section '" + s.name + "' goes to the RAM area '" + std::string(area) +
                 "' but holds initial values; initialised data goes in .data*");
    }

    // The func_lit words #f operands need, one per distinct target; made
    // before the layout so that the func_lit section has room for them.
    size_t plan_entries() {
        if (options_.keep_immediates) return 0;
        for (size_t i = 0; i < elf_.sections.size(); ++i) {
            if (placements_[i].kind == Kind::skip || uses_[i].empty()) continue;
            for (size_t k = 0; k < elf_.sections[i].relocations.size(); ++k) {
                const ElfRelocation& r = elf_.sections[i].relocations[k];
                if (uses_[i][k] != Use::immediate || target_of(r) != Target::code) continue;
                const std::string key = entry_key(r);
                if (entry_index_.count(key)) continue;
                entry_index_[key] = static_cast<uint32_t>(entries_.size());
                entries_.push_back(Entry{});
                entries_.back().name = describe_target(r);
            }
        }
        return entries_.size();
    }

    std::string entry_key(const ElfRelocation& r) const {
        const ElfSymbol& s = elf_.symbols[r.symbol];
        if (!s.is_local()) return "g " + s.name + " " + std::to_string(r.addend);
        return "l " + std::to_string(s.section) + " " + std::to_string(int64_t{s.value} + r.addend);
    }

    // The common symbols this object keeps, each at the largest size any
    // object of the run gives it.
    void lay_out_common_symbols() {
        for (size_t i = 0; i < elf_.symbols.size(); ++i) {
            const ElfSymbol& s = elf_.symbols[i];
            if (!s.is_common()) continue;
            if (s.value > 2) fail("common symbol '" + s.name + "' asks for " + std::to_string(s.value) +
                                  "-byte alignment; lodex places data at even addresses only");
            uint32_t size = s.size;
            if (!s.is_local()) {
                if (!keeps_common(s)) continue;
                const RunName* known = options_.find_name(s.name);
                if (known && known->common_owner != RunName::kNoObject) size = std::max(size, known->common_size);
            }
            common_section_ = section_for("bss", A_RAM, false);
            common_offsets_[i] = append(common_section_, size);
        }
    }

    // A common symbol stands unless a real definition exists or another
    // object's stands (a run that did not collect names keeps them all).
    bool keeps_common(const ElfSymbol& s) const {
        const RunName* known = options_.find_name(s.name);
        if (!known) return true;
        if (known->strong || known->weak_owner != RunName::kNoObject) return false;
        return known->common_owner == RunName::kNoObject || known->common_owner == index_;
    }

    // A weak definition yields to a strong one, and to the weak one of an
    // object before it.
    bool keeps_weak(const ElfSymbol& s) const {
        const RunName* known = options_.find_name(s.name);
        if (!known) return true;
        if (known->strong) return false;
        return known->weak_owner == RunName::kNoObject || known->weak_owner == index_;
    }

    bool zeroes_weak_reference(const ElfSymbol& s) const {
        const RunName* known = options_.find_name(s.name);
        return s.binding == SYMBOL_WEAK && known && known->zero_owner == index_;
    }

    // ---- symbols -------------------------------------------------------

    int add_symbol(const std::string& name, SymbolKind kind, int section, uint32_t value) {
        if (name.size() > MAX_SYMBOL_NAME) fail("symbol name longer than 127 characters: '" + name + "'");
        if (!is_lodex_name(name)) fail("symbol name '" + name + "' has characters a lodex object cannot hold");
        auto found = names_.find(name);
        if (found != names_.end()) {
            LodexSymbol& old = object().symbols[found->second];
            if (old.kind == kind && old.section == section && old.value == value) return found->second;
            fail("symbol '" + name + "' is defined twice");
        }
        object().symbols.push_back(LodexSymbol{name, kind, section, value});
        const int id = static_cast<int>(object().symbols.size() - 1);
        names_[name] = id;
        return id;
    }

    // The global name a file-local function gets, so that its markers (and
    // -elim's look-up of the plain name) never meet another module's: the
    // name, the module and a hash of the whole object file, which tells
    // apart two modules of the same name.
    std::string local_name(const std::string& name) const {
        std::string unique = sanitized(name) + "$" + module_ + "$" + hex8(content_hash());
        if (unique.size() <= kMarkedNameLimit) return unique;
        const std::string tail = "$" + hex8(fnv1a(name + "$" + module_, content_hash()));
        return sanitized(name).substr(0, kMarkedNameLimit - tail.size()) + tail;
    }

    uint32_t content_hash() const {
        if (!content_hash_) content_hash_ = elf_.content_hash();
        return *content_hash_;
    }

    // The lodex name under which a function symbol is known.
    std::string function_name(const ElfSymbol& s) const { return s.is_local() ? local_name(s.name) : s.name; }

    bool is_placed(uint16_t section) const { return section < placements_.size() && placements_[section].home >= 0; }

    void define_symbols() {
        symbol_ids_.assign(elf_.symbols.size(), -1);
        std::vector<bool> referenced(elf_.symbols.size(), false);
        for (size_t i = 0; i < elf_.sections.size(); ++i)
            if (placements_[i].kind != Kind::skip)
                for (const ElfRelocation& r : elf_.sections[i].relocations) referenced[r.symbol] = true;

        for (size_t i = 1; i < elf_.symbols.size(); ++i) {
            const ElfSymbol& s = elf_.symbols[i];
            if (s.type == TYPE_SECTION || s.type == TYPE_FILE) continue;
            if (s.in_section() && discarded_[s.section]) {
                // Defined by the copy of the group that stays.
                if (!s.is_local() && referenced[i]) symbol_ids_[i] = add_symbol(s.name, SymbolKind::reference, -1, 0);
                continue;
            }
            if (s.in_section() && !is_placed(s.section)) {
                if (!s.is_local())
                    fail("symbol '" + s.name + "' is defined in section '" + section_name(s.section) +
                         "', which is not loaded");
                continue;
            }
            if (s.is_local()) {
                if (s.type == TYPE_FUNC && s.in_section() && !s.name.empty()) define_local_function(s);
                continue;
            }
            if (s.name.empty()) fail("symbol " + std::to_string(i) + ": a global symbol without a name");
            const bool yields = s.binding == SYMBOL_WEAK && !s.is_undefined() && !keeps_weak(s);
            if (s.is_undefined()) {
                if (!referenced[i]) continue;
                symbol_ids_[i] = zeroes_weak_reference(s) ? add_symbol(s.name, SymbolKind::absolute, -1, 0)
                                                          : add_symbol(s.name, SymbolKind::reference, -1, 0);
            } else if (yields || (s.is_common() && !keeps_common(s))) {
                // The definition that stands is another's: references go
                // there, and a function's own code keeps markers of a name
                // of this module, so that -elim can delete it.
                if (referenced[i]) symbol_ids_[i] = add_symbol(s.name, SymbolKind::reference, -1, 0);
                if (s.type == TYPE_FUNC && s.in_section()) define_local_function(s);
            } else if (s.is_absolute()) {
                symbol_ids_[i] = add_symbol(s.name, SymbolKind::absolute, -1, s.value);
            } else if (s.is_common()) {
                symbol_ids_[i] = add_symbol(s.name, SymbolKind::definition, common_section_, common_offsets_.at(i));
            } else {
                const Placement& p = placements_[s.section];
                symbol_ids_[i] = add_symbol(s.name, SymbolKind::definition, p.home, home_value(p, s.value));
                if (s.type == TYPE_FUNC) define_markers(s, s.name);
            }
        }
    }

    // A data section that lands in an area of code (".lodex.text", or the
    // area of any code section) is a protected region: "$cb$" at its first
    // byte, "$ce$" just past its last. Trimwise walks it as data, never as
    // instructions, and moves it whole.
    void mark_data_in_code_areas() {
        std::set<std::string> code_areas = {"text"};
        for (size_t i = 0; i < elf_.sections.size(); ++i)
            if (is_placed(static_cast<uint16_t>(i)) && elf_.sections[i].executable()) code_areas.insert(placements_[i].area);
        for (size_t i = 0; i < elf_.sections.size(); ++i) {
            const ElfSection& s = elf_.sections[i];
            const Placement& p = placements_[i];
            if (!is_placed(static_cast<uint16_t>(i)) || s.executable() || s.size == 0 || p.kind != Kind::named || !code_areas.count(p.area))
                continue;
            const std::string name = module_ + "$" + std::to_string(i);
            if (name.size() > kMarkedNameLimit) fail("section '" + s.name + "': the module name is too long for its markers");
            add_symbol("$cb$" + name, SymbolKind::definition, p.home, home_value(p, 0));
            add_symbol("$ce$" + name, SymbolKind::definition, p.home, home_value(p, s.size));
        }
    }

    uint32_t home_value(const Placement& p, uint32_t value) const {
        return p.kind == Kind::vector ? p.vector_address + value : p.home_offset + value;
    }

    void define_local_function(const ElfSymbol& s) {
        const std::string name = local_name(s.name);
        if (names_.count(name)) return;  // two local symbols of one name: the first is known by it
        const Placement& p = placements_[s.section];
        add_symbol(name, SymbolKind::definition, p.home, home_value(p, s.value));
        define_markers(s, name);
    }

    // $sb$ at a function's first byte and $se$ just past its last, for the
    // deletion of unused functions; $kp$ beside $sb$ when its section is
    // retained, which -elim and -gc then never delete.
    void define_markers(const ElfSymbol& s, const std::string& name) {
        if (s.size == 0) return;
        if (name.size() > kMarkedNameLimit) {
            warn("function '" + name + "' has a name too long for its markers; -elim keeps it");
            return;
        }
        const Placement& p = placements_[s.section];
        add_symbol("$sb$" + name, SymbolKind::definition, p.home, home_value(p, s.value));
        add_symbol("$se$" + name, SymbolKind::definition, p.home, home_value(p, s.value + s.size));
        if (elf_.sections[s.section].flags & FLAG_RETAIN)
            add_symbol("$kp$" + name, SymbolKind::definition, p.home, home_value(p, s.value));
    }

    // ---- bytes and relocation --------------------------------------------

    void copy_section(size_t i) {
        const ElfSection& s = elf_.sections[i];
        const Placement& p = placements_[i];
        LodexSection& out = object().sections[p.out];
        if (!out.has_bytes) return;
        std::copy(s.bytes.begin(), s.bytes.end(), out.bytes.begin() + p.offset);
        for (size_t k = 0; k < s.relocations.size(); ++k) relocate(i, k);
    }

    Resolved resolve(const ElfRelocation& r, const RelocationPlace& where) const {
        const ElfSymbol& s = elf_.symbols[r.symbol];
        if (!s.is_local()) {
            if (symbol_ids_[r.symbol] < 0) fail(where() + ": symbol '" + s.name + "' cannot be referenced");
            return Resolved{true, static_cast<uint32_t>(symbol_ids_[r.symbol]), r.addend};
        }
        if (s.in_section()) {
            if (!is_placed(s.section))
                fail(where() + ": refers to section '" + section_name(s.section) + "', which is not loaded");
            const Placement& p = placements_[s.section];
            if (p.kind == Kind::vector) fail(where() + ": refers into an interrupt vector");
            return Resolved{false, static_cast<uint32_t>(p.home), int64_t{p.home_offset} + s.value + r.addend};
        }
        fail(where() + ": refers to the local symbol '" + s.name + "', which has no section");
    }

    void relocate(size_t i, size_t k) {
        const ElfSection& s = elf_.sections[i];
        const Placement& p = placements_[i];
        const ElfRelocation& r = s.relocations[k];
        const RelocationPlace where{&s, r.offset};
        if (r.type == R_MSP430_NONE) return;
        LodexSection& out = object().sections[p.out];
        const uint32_t at = p.offset + r.offset;
        if (!out.fields.empty() && out.fields.back().offset + field_width(out.fields.back().mode) > at)
            fail(where() + ": overlaps the relocation before it");

        const Use use = s.executable() && !uses_[i].empty() ? uses_[i][k] : Use::other;
        Resolved target = resolve(r, where);
        if (use == Use::immediate && target_of(r) == Target::code && !options_.keep_immediates) {
            rewrite_immediate(i, r, target);
            return;
        }
        check_visibility(i, r, use);
        write_field(out, at, r.type, target, where, p.kind == Kind::data);
    }

    void write_field(LodexSection& out, uint32_t at, uint32_t type, const Resolved& t, const RelocationPlace& where,
                     bool in_initialised_data) {
        LodexField f{at, 0, t.symbol, t.target};
        const bool pc_relative = type == R_MSP430_10_PCREL || type == R_MSP430_16_PCREL ||
                                 type == R_MSP430_16_PCREL_BYTE;
        if (pc_relative && in_initialised_data)
            fail(where() + ": a PC-relative relocation in initialised data, which runs from its RAM copy");
        uint8_t* b = out.bytes.data() + at;
        switch (type) {
        case R_MSP430_16:
        case R_MSP430_16_BYTE:
            store_le16(b, static_cast<uint32_t>(t.addend));
            break;
        case R_MSP430_16_PCREL:
        case R_MSP430_16_PCREL_BYTE:
            // The linker subtracts the address just past the field.
            f.mode = REL_PCREL;
            store_le16(b, static_cast<uint32_t>(t.addend + 2));
            break;
        case R_MSP430_10_PCREL: {
            // The jump lands on S + A: its word offset is (S + A - field - 2) / 2,
            // and the linker's is (S - field - 4 + held) / 2.
            const int64_t held = t.addend + 2;
            if (held < -512 || held > 511) fail(where() + ": jump addend " + std::to_string(t.addend) + " out of range");
            f.mode = REL_JUMP10;
            store_le16(b, (load_le16(b) & 0xFC00) | (held & 0x3FF));
            break;
        }
        case R_MSP430_32:
            f.mode = REL_LONG;
            store_le32(b, static_cast<uint32_t>(t.addend));
            break;
        case R_MSP430_8:
            f.mode = REL_BYTE;
            b[0] = static_cast<uint8_t>(t.addend);
            break;
        default:
            fail(where() + ": unsupported relocation " + relocation_name(type));
        }
        out.fields.push_back(f);
    }

    // #f becomes &entry, entry a new func_lit word holding f: the same
    // length, and Trimwise follows the word. Format I: As 11 with PC (the
    // immediate) becomes As 01 with SR (absolute); push likewise.
    void rewrite_immediate(size_t i, const ElfRelocation& r, const Resolved& target) {
        const Placement& p = placements_[i];
        LodexSection& out = object().sections[p.out];
        const uint32_t word_at = p.offset + r.offset - 2;
        uint8_t* word = out.bytes.data() + word_at;
        const uint32_t w = load_le16(word);
        store_le16(word, w >= 0x4000 ? (w & ~0x0F30u) | 0x0210 : (w & ~0x003Fu) | 0x0012);

        Entry& e = entries_[entry_index_.at(entry_key(r))];
        e.f = target;
        const int func_lit = func_lit_section();
        write_field(out, p.offset + r.offset, R_MSP430_16, Resolved{false, static_cast<uint32_t>(func_lit), e.offset},
                    RelocationPlace{}, false);
    }

    void write_entries() {
        if (entries_.empty()) return;
        LodexSection& out = object().sections[func_lit_section()];
        for (const Entry& e : entries_) {
            out.origins.push_back("func_lit+" + hex(e.offset) + ": the address of " + e.name + " for #" + e.name);
            write_field(out, e.offset, R_MSP430_16, e.f, RelocationPlace{}, false);
        }
        std::stable_sort(out.fields.begin(), out.fields.end(),
                         [](const LodexField& a, const LodexField& b) { return a.offset < b.offset; });
    }

    // A use of a code address Trimwise cannot follow: recorded for the
    // linker (which refuses to compress when the address is in code it
    // would change), and reported when it is known to be code.
    void check_visibility(size_t i, const ElfRelocation& r, Use use) {
        const Target target = target_of(r);
        if (target == Target::data || use == Use::visible) return;
        const Placement& p = placements_[i];
        const ElfSection& s = elf_.sections[i];
        std::string place;
        // Both tables are followed: func_lit by Trimwise's walk, the
        // constructors through their relocated fields.
        if (p.kind == Kind::func_lit || p.kind == Kind::init_array) return;
        if (p.kind == Kind::vector) {
            const uint32_t a = p.vector_address + r.offset;
            if (a >= VECTOR_BLOCK_START && a + 2 <= VECTOR_BLOCK_START + VECTOR_BLOCK_SIZE) return;
            place = "an interrupt vector outside the vector table Trimwise reads (" + s.name + ")";
        } else if (s.executable()) {
            // Memory operands of unknown symbols are data as compiled C goes.
            if (use == Use::other && target == Target::unknown) return;
            place = use == Use::immediate ? "an immediate operand (" + s.name + "+" + hex(r.offset - 2) + ")"
                                          : "code that reads it as data (" + s.name + "+" + hex(r.offset) + ")";
        } else if (s.writable()) {
            place = "writable data (" + s.name + ")";
        } else {
            place = "read-only data that is not a table of code addresses only (" + s.name + ")";
        }
        record_code_address(target_name(r));
        if (target == Target::code)
            warn("the address of function '" + describe_target(r) + "' of module '" + module_ + "' is kept in " + place +
                 ", where the decoded code does not show it: lodex follows it through its relocation");
    }

    void record_code_address(const std::string& name) {
        std::string record = std::string(CODE_ADDRESS_PREFIX) + name;
        if (record.size() > MAX_SYMBOL_NAME) record = record.substr(0, MAX_SYMBOL_NAME);
        if (recorded_.insert(record).second) add_symbol(record, SymbolKind::absolute, -1, 0);
    }

    // The function whose bytes hold the address, if any.
    const ElfSymbol* covering_function(const ElfSymbol& s, int64_t at) const {
        for (const ElfSymbol& f : elf_.symbols)
            if (f.type == TYPE_FUNC && f.in_section() && f.section == s.section && !f.name.empty() && f.value <= at &&
                at < int64_t{f.value} + std::max<uint32_t>(f.size, 1))
                return &f;
        return nullptr;
    }

    // The name a code address is known by: the symbol's own, or for a local
    // one the function that holds the address (or a label made at the start
    // of its section).
    std::string target_name(const ElfRelocation& r) {
        const ElfSymbol& s = elf_.symbols[r.symbol];
        if (!s.is_local()) return s.name;
        if (const ElfSymbol* f = covering_function(s, int64_t{s.value} + r.addend)) return function_name(*f);
        const std::string label = local_name(section_name(s.section));
        const Placement& p = placements_[s.section];
        if (!names_.count(label)) add_symbol(label, SymbolKind::definition, p.home, p.home_offset);
        return label;
    }

    // How a listing comment names the target of a relocation.
    std::string describe_target(const ElfRelocation& r) const {
        const ElfSymbol& s = elf_.symbols[r.symbol];
        const int64_t at = int64_t{s.value} + r.addend;
        if (!s.is_local()) return s.name + (r.addend ? "+" + std::to_string(r.addend) : "");
        if (const ElfSymbol* f = covering_function(s, at)) {
            const int64_t inside = at - f->value;
            return f->name + (inside ? "+" + std::to_string(inside) : "");
        }
        return section_name(s.section) + "+" + std::to_string(at);
    }

};

}  // namespace

std::string module_name_for(const std::string& path) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    base = sanitized(base);
    if (base.size() > MAX_SYMBOL_NAME) base.resize(MAX_SYMBOL_NAME);
    return base.empty() ? "module" : base;
}

std::vector<bool> discarded_sections(const ElfObject& elf, size_t object, const ImportOptions& options) {
    std::vector<bool> discarded(elf.sections.size(), false);
    for (const ElfGroup& g : elf.groups) {
        auto owner = options.group_owner.find(g.signature);
        if (g.comdat && owner != options.group_owner.end() && owner->second != object)
            for (uint32_t member : g.members) discarded[member] = true;
    }
    return discarded;
}

void collect_defined_names(const ElfObject& elf, size_t object, ImportOptions& options) {
    for (const ElfGroup& g : elf.groups)
        if (g.comdat) options.group_owner.emplace(g.signature, object);
    const std::vector<bool> discarded = discarded_sections(elf, object, options);
    for (const ElfSymbol& s : elf.symbols) {
        if (s.is_local() || s.is_undefined() || s.name.empty()) continue;
        if (s.in_section() && discarded[s.section]) continue;
        const bool code = s.in_section() ? elf.sections[s.section].executable() : false;
        RunName& known = options.names[s.name];
        (code || s.type == TYPE_FUNC ? known.code : known.data) = true;
        if (s.is_common()) {
            if (known.common_owner == RunName::kNoObject || s.size > known.common_size) {
                known.common_owner = object;
                known.common_size = s.size;
            }
        } else if (s.binding == SYMBOL_WEAK) {
            if (known.weak_owner == RunName::kNoObject) known.weak_owner = object;
        } else {
            if (known.strong_owner == RunName::kNoObject) known.strong_owner = object;
            else options.second_definitions.push_back({object, s.name, known.strong_owner});
            known.strong = true;
        }
    }
}

void settle_weak_references(const std::vector<const ElfObject*>& objects, ImportOptions& options) {
    if (!options.zero_weak_references) return;
    for (size_t n = 0; n < objects.size(); ++n) {
        const ElfObject& elf = *objects[n];
        const std::vector<bool> discarded = discarded_sections(elf, n, options);
        for (size_t i = 0; i < elf.sections.size(); ++i) {
            if (!elf.sections[i].allocated() || discarded[i]) continue;
            for (const ElfRelocation& r : elf.sections[i].relocations) {
                const ElfSymbol& s = elf.symbols[r.symbol];
                if (s.binding != SYMBOL_WEAK || !s.is_undefined()) continue;
                RunName& known = options.names[s.name];
                if (known.strong || known.weak_owner != RunName::kNoObject ||
                    known.common_owner != RunName::kNoObject)
                    continue;
                if (known.zero_owner == RunName::kNoObject) known.zero_owner = n;
            }
        }
    }
}

ImportResult import_module(const ElfObject& elf, const std::string& module, const ImportOptions& options,
                           const DwarfDebug* debug, size_t object) {
    return Importer(elf, module, options, debug, object).run();
}

}  // namespace lodex::import
