// Unused code elimination: functions whose "$sb$" marker nothing refers to
// (no jump, call, branch, vector or function pointer seen by the analysis)
// lose their code, from their entry up to their "$se$" marker or up to the
// first instruction that something refers to.
#pragma once

#include <cstdint>
#include <vector>

#include "link/compressor/codeblock.h"

namespace lodex {

struct Link;
struct Symbol;

// Marks entry_end at every "$se$" marker and unused_entry at every "$sb$"
// marker that nothing refers to, naming each unused function and flagging
// its symbol SYM_ELIMINATED; the symbols flagged are added to eliminated,
// so that a discarded run can clear them again. Gives the number of unused
// functions.
uint32_t find_unused_entries(Link& lk, CodeBlock& text, std::vector<Symbol*>& eliminated);

// Marks the code of the unused functions deleted and reports the total;
// gives it.
uint32_t delete_unused_code(Link& lk, CodeBlock& text);

}  // namespace lodex
