// The global symbol table: 512 chains, newest first, and the S record.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/name_index.h"

namespace lodex {

struct AreaSection;
struct Module;
struct Link;
struct Scanner;

inline constexpr uint8_t SYM_DEFINED = 0x02;
inline constexpr uint8_t SYM_ABSOLUTE = 0x04;
inline constexpr uint8_t SYM_CODE_BEGIN = 0x08;  // "$cb$"
inline constexpr uint8_t SYM_CODE_END = 0x10;    // "$ce$"
inline constexpr uint8_t SYM_ELIMINATED = 0x80;

inline constexpr uint8_t MARK_SB = 0x01;  // "$sb$"
inline constexpr uint8_t MARK_SE = 0x02;  // "$se$"
inline constexpr uint8_t MARK_LB = 0x04;  // "$lb$"
inline constexpr uint8_t MARK_LE = 0x08;  // "$le$"
// "$kp$": the function whose "$sb$" lies at the same address is kept by
// -elim and -gc whether or not anything refers to it (a retained section).
inline constexpr uint8_t MARK_KEEP = 0x10;

inline constexpr size_t SYMBOL_BUCKETS = 512;
inline constexpr size_t MAX_SYMBOL_NAME = 127;

struct Symbol {
    Symbol* next = nullptr;  // next symbol in the same bucket (older)
    AreaSection* section = nullptr;
    uint8_t flags = 0;
    uint8_t marks = 0;
    uint16_t bucket = 0;  // symbol_hash of the name: the chain the symbol is in
    uint32_t value = 0;
    uint32_t fixed_address = 0;
    std::string name;  // at most MAX_SYMBOL_NAME characters
};

// Finds a symbol by name without walking its chain: the byte-sum hash that
// orders the chains crowds similar names into a few buckets.
using SymbolIndex = NameIndex<Symbol>;

struct SymbolTable {
    std::array<Symbol*, SYMBOL_BUCKETS> buckets{};
    std::deque<Symbol> storage;  // owns every symbol; addresses stay fixed
    SymbolIndex by_name;
    bool evaluating_command_line = false;  // set while -d texts are evaluated

    // Visits every symbol in the table's iteration order: bucket 0 to 511,
    // newest first within a bucket.
    template <typename F>
    void for_each(F&& f) const {
        for (Symbol* head : buckets)
            for (Symbol* s = head; s; s = s->next) f(*s);
    }

    // Visits every symbol in creation order, one sequential walk of the
    // storage instead of a walk of the chains, which jumps across memory
    // for every symbol. Each visit also gets the symbol's key in the
    // iteration order: sorting by it gives the order of for_each.
    template <typename F>
    void for_each_created(F&& f) {
        uint32_t created = 0;
        for (Symbol& s : storage) f(s, iteration_key(s, created++));
    }
    static uint64_t iteration_key(const Symbol& s, uint32_t created) {
        return (uint64_t{s.bucket} << 32) | (UINT32_MAX - created);
    }
};

// The bucket of a name: the sum of its first 128 bytes, unsigned, mod 512.
unsigned symbol_hash(std::string_view name);
// The symbol of exactly this name; with create, a new one when there is
// none (a name over MAX_SYMBOL_NAME characters is an error and is known by
// its first MAX_SYMBOL_NAME characters).
Symbol* symbol_lookup(Link& lk, std::string_view name, bool create);
// The symbol's address: fixed_address when set, the value of an absolute or
// section-less symbol, else the value plus its section's address.
uint32_t symbol_value(Link& lk, const Symbol& symbol);
bool symbol_find_value(Link& lk, std::string_view name, uint32_t& out);
void symbol_set_fixed_address(Symbol& symbol, uint32_t address);
// Reads an S record's payload: a reference (R), a definition in the current
// section (D) or an absolute definition (E); the symbol takes the module's
// next symbol slot.
Symbol* read_symbol_record(Link& lk, Scanner& sc, Module* module, AreaSection* current_section);
// Gives every section-less symbol the first area's head section and reports
// each undefined one; to lk.diag.err as counted errors, to any other stream
// as plain lines that raise the error count.
void report_undefined_symbols(Link& lk, std::ostream& stream);
void report_undefined_symbol(Link& lk, std::ostream& stream, Symbol& symbol);

}  // namespace lodex
