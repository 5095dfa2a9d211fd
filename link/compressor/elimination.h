// Unused code elimination: functions whose "$sb$" marker nothing refers to
// (no jump, call, branch, vector or function pointer seen by the analysis)
// lose their code, from their entry up to their "$se$" marker or up to the
// first instruction that something refers to. References from the code
// being deleted itself (a loop, a recursive call) do not count: they go
// with it.
#pragma once

#include <cstdint>
#include <vector>

#include "link/compressor/codeblock.h"

namespace lodex {

struct Link;
struct Symbol;

// One marked function of the block: [begin, end) runs from its "$sb$"
// marker to the next marker that lies after it ("$se$", or the "$sb$" of
// the next function), or to the block's end.
struct MarkedFunction {
    uint32_t begin = 0;
    uint32_t end = 0;
    const Symbol* marker = nullptr;  // the "$sb$" symbol
};

// Marks entry_begin and entry_end at the markers that lie in the block and
// gives the functions by their begin, less those a "$kp$" marker keeps; in symbol-table order of their
// markers when by_symbol_order (the order the messages name them in).
std::vector<MarkedFunction> find_marked_functions(Link& lk, CodeBlock& text, bool by_symbol_order = false);

// The end of the part of [begin, end) that can go when nothing outside it
// refers to it: the first instruction that an instruction outside that part,
// a vector or a function pointer refers to (any byte of it), or end. A
// function whose begin it gives is used.
uint32_t deletable_end(const CodeBlock& text, uint32_t begin, uint32_t end);

// The instruction that ends just before offset runs on into it: anything
// but data, a return, an unconditional jump or a branch (a write to PC).
bool falls_into(const CodeBlock& text, uint32_t offset);

// Names the function as unused ("symbol %s is unused"), flags its symbol
// SYM_ELIMINATED and adds it to eliminated, or says that it has none.
void report_unused_function(Link& lk, const Symbol& marker, std::vector<Symbol*>& eliminated);

// Marks entry_end at every "$se$" marker and unused_entry at every "$sb$"
// marker of a function whose entry nothing outside its deletable part
// refers to and no kept instruction falls into, naming each unused function and flagging its symbol
// SYM_ELIMINATED; the symbols flagged are added to eliminated, so that a
// discarded run can clear them again. Gives the number of unused
// functions.
uint32_t find_unused_entries(Link& lk, CodeBlock& text, std::vector<Symbol*>& eliminated);

// Marks the deletable part of every unused function deleted and reports
// the total; gives it.
uint32_t delete_unused_code(Link& lk, CodeBlock& text);

// Marks the instructions of [begin, end) deleted; gives their bytes.
uint32_t delete_code(CodeBlock& text, uint32_t begin, uint32_t end);

}  // namespace lodex
