/*
 * Keeps the linker's table of symbols and fills it from the symbol records of the modules. A
 * record's name goes through symbol_lookup, which finds or creates the entry; the record's type
 * then decides whether value, section and flags are set, and the module lists the symbol.
 * Relocation asks symbol_value for addresses, which are right only once the sections have theirs.
 * A reference leaves its entry undefined, and report_undefined_symbols names those that no record
 * has defined by then.
 */
#include "link/symbols.h"

#include <algorithm>
#include <optional>

#include "link/link.h"
#include "link/scanner.h"
#include "util/format.h"
#include "util/util.h"

namespace lodex {

namespace {

constexpr size_t HASHED_CHARACTERS = 128;

// The member pointer lets one table set bits in either byte of a symbol, marks or flags.
struct MarkerPrefix {
    const char* prefix;
    uint8_t Symbol::*field;
    uint8_t bit;
};

// Tried in this order; the first match sets its bit.
constexpr MarkerPrefix kMarkerPrefixes[] = {
    {"$sb$", &Symbol::marks, MARK_SB}, {"$se$", &Symbol::marks, MARK_SE},
    {"$lb$", &Symbol::marks, MARK_LB}, {"$le$", &Symbol::marks, MARK_LE},
    {"$kp$", &Symbol::marks, MARK_KEEP},
    {"$cb$", &Symbol::flags, SYM_CODE_BEGIN}, {"$ce$", &Symbol::flags, SYM_CODE_END},
};

// The bit is or-ed in, so SYM_DEFINED and earlier marks stay: "$cb$x" adds SYM_CODE_BEGIN to
// flags.
void mark_by_prefix(Symbol& symbol) {
    std::string_view name = symbol.name;
    if (name.empty() || name[0] != '$') return;
    for (const MarkerPrefix& m : kMarkerPrefixes) {
        if (name.starts_with(m.prefix)) {
            symbol.*m.field |= m.bit;
            return;
        }
    }
}

// The type word is three letters (Ref, Def, Equ); its two letters after the
// type letter are skipped, but a shorter word ends at a blank or the line end.
void skip_type_word_rest(Scanner& scanner) {
    // The letters must be gone before the value is read: in radix 16 the "ef" of "Def" would count
    // as its first digits.
    for (int i = 0; i < 2; ++i) {
        int ch = scanner.get_char();
        if (ch == 0 || ch == ' ' || ch == '\t') {
            scanner.unget_char(ch);
            return;
        }
    }
}

constexpr const char* kDeviceSpecificSuffix = "$device_specific$";

std::string hardware_function_text(const std::string& function) {
    return strprintf(
        "Function '%s' not defined. This is a hardware dependent function,\n"
        "  and it is not included in the VRC%s default library. Please implement\n"
        "  this function to match your target requirements. You can find examples\n"
        "  of this function under the <install root>\\examples.%s directory. Make\n"
        "  a copy of a suitable example, add it to your project and modify it if\n"
        "  needed. The source code must #include the appropriate C header file\n"
        "  (e.g. stdio.h) as it contains the special compiler pragma for '%s'.\n",
        function.c_str(), "430", "430", function.c_str());
}

// The function name of a "name$device_specific$" symbol (one leading "_"
// dropped), or none when the name is not of that form.
std::optional<std::string> device_specific_function(const std::string& name) {
    size_t dollar = name.find('$');
    // The suffix must start at the first '$' and end the name: "_putch$device_specific$" gives
    // "putch", while "a$b$device_specific$" gives none.
    if (dollar == std::string::npos || name.compare(dollar, std::string::npos, kDeviceSpecificSuffix) != 0)
        return std::nullopt;
    std::string function = name.substr(0, dollar);
    if (!function.empty() && function[0] == '_') function.erase(0, 1);
    return function;
}

// Searches every module's list in link order, a cost paid only for undefined symbols.
const Module* first_module_listing(const Link& lk, const Symbol& symbol) {
    for (const Module& m : lk.modules)
        if (std::find(m.symbols.begin(), m.symbols.end(), &symbol) != m.symbols.end()) return &m;
    return nullptr;
}

}  // namespace

// Sums the bytes, so names with the same letters share a bucket: "ab" and "ba" both sum to 195.
// The mask needs SYMBOL_BUCKETS to be a power of two.
unsigned symbol_hash(std::string_view name) {
    unsigned sum = 0;
    for (char c : name.substr(0, HASHED_CHARACTERS)) sum += static_cast<unsigned char>(c);
    return sum & (SYMBOL_BUCKETS - 1);
}

Symbol* symbol_lookup(Link& lk, std::string_view name, bool create) {
    // A name too long to keep is known by the part that is kept, so every
    // mention of it finds the one symbol.
    SymbolTable& table = lk.symbols;
    std::string_view key = name.substr(0, MAX_SYMBOL_NAME);
    const uint64_t hash = SymbolIndex::hash_of(key);
    if (Symbol* found = table.by_name.find(key, hash)) return found;
    if (!create) return nullptr;
    // Reported only on creation; later mentions find the shortened key above.
    if (name.size() > MAX_SYMBOL_NAME) diag_error(lk.diag, "Symbol \"%s\" name too long", std::string(name).c_str());
    // The bucket chains, the index and the modules keep pointers to this element, so storage must
    // never move its elements.
    Symbol& s = table.storage.emplace_back();
    s.name = std::string(key);
    s.bucket = static_cast<uint16_t>(symbol_hash(key));
    Symbol*& head = table.buckets[s.bucket];
    s.next = head;
    head = &s;
    table.by_name.insert(&s, hash);
    return &s;
}

// A fixed address wins over everything, and 0 means there is none. Otherwise a value of 0x10 in a
// section at 0x4400 gives 0x4410, but stays 0x10 for an absolute symbol or one without a section.
uint32_t symbol_value(Link& lk, const Symbol& symbol) {
    if (symbol.fixed_address != 0) return symbol.fixed_address;
    if (!symbol.section || (symbol.flags & SYM_ABSOLUTE)) return symbol.value;
    const Area* area = symbol.section->area;
    // Until its area is placed, a section's address is not final, and an option would be computed
    // from a wrong number.
    if (lk.symbols.evaluating_command_line && area && !(area->state & AREA_PLACED))
        diag_fatal(lk.diag, "command line option: symbol '%s' address not yet known", symbol.name.c_str());
    return symbol.value + symbol.section->address;
}

// Looks up without creating, so a mere question adds no undefined symbol; out is untouched on
// false.
bool symbol_find_value(Link& lk, std::string_view name, uint32_t& out) {
    const Symbol* s = symbol_lookup(lk, name, false);
    if (!s) return false;
    out = symbol_value(lk, *s);
    return true;
}

void symbol_set_fixed_address(Symbol& symbol, uint32_t address) { symbol.fixed_address = address; }

Symbol* read_symbol_record(Link& lk, Scanner& sc, Module* module, AreaSection* current_section) {
    Symbol& s = *symbol_lookup(lk, sc.read_name_in_place(), true);
    int type = sc.get_nonblank();
    skip_type_word_rest(sc);
    uint32_t value = sc.read_number();

    switch (type) {
        case 'R':
            // A reference changes nothing in the entry, so it may come before or after the
            // definition.
            if (value != 0) diag_error(lk.diag, "non zero S_REF");
            break;
        case 'D':
            // After the error the later definition still replaces value and section.
            if (s.flags & SYM_DEFINED) diag_error(lk.diag, "multiple define: '%s'", s.name.c_str());
            s.flags |= SYM_DEFINED;
            s.value = value;
            s.section = current_section;
            mark_by_prefix(s);
            break;
        case 'E':
            // Equal values may be repeated, so several modules can carry the same Equ.
            if ((s.flags & SYM_DEFINED) && s.value != value)
                diag_error(lk.diag, "multiple define: '%s'", s.name.c_str());
            s.flags |= SYM_DEFINED | SYM_ABSOLUTE;
            s.value = value;
            s.section = current_section;
            break;
        case 0:
            diag_fatal(lk.diag, "missing symbol type for '%s'", s.name.c_str());
        default:
            diag_fatal(lk.diag, "invalid symbol type %c for '%s'", type, s.name.c_str());
    }

    if (!module) diag_fatal(lk.diag, "no header defined");
    // References are listed too, because relocation entries name a symbol by its index in the
    // module.
    if (!module->add_symbol(&s)) diag_fatal(lk.diag, "header symbol list overflow");
    return &s;
}

void report_undefined_symbols(Link& lk, std::ostream& stream) {
    AreaSection* head = nullptr;
    if (!lk.areas.list.empty() && !lk.areas.list.front()->sections.empty())
        head = lk.areas.list.front()->sections.front();
    bool any_undefined = false;
    for (Symbol& s : lk.symbols.storage) {
        // This loop must visit every symbol, even after an undefined one is found, since it also
        // hands out the default section; head may be null.
        if (!s.section && !(s.flags & SYM_ABSOLUTE)) s.section = head;
        any_undefined |= !(s.flags & SYM_DEFINED);
    }
    if (!any_undefined) return;
    // The reports come in the table's order.
    lk.symbols.for_each([&](Symbol& s) {
        if (!(s.flags & SYM_DEFINED)) report_undefined_symbol(lk, stream, s);
    });
}

void report_undefined_symbol(Link& lk, std::ostream& stream, Symbol& symbol) {
    diag_set_source(lk.diag, std::nullopt);
    std::optional<std::string> function = device_specific_function(symbol.name);
    const Module* module = first_module_listing(lk, symbol);
    // A symbol that no module lists is not reported.
    if (!module) return;
    std::string message = function
                              ? hardware_function_text(*function)
                              : strprintf("file '%s': undefined symbol '%s'",
                                          replace_extension(module->name, ".o").c_str(), symbol.name.c_str());
    if (&stream == &lk.diag.err) {
        diag_error(lk.diag, "%s", message.c_str());
        return;
    }
    stream << message;
    if (message.back() != '\n') stream << '\n';
    // diag_error is bypassed for other streams, so the error is counted here.
    ++lk.diag.error_count;
}

}  // namespace lodex
