// Reachability of the marked functions, as a linker's section garbage
// collection does it, at the level of the function markers: from the roots
// (every instruction outside a marked function, the interrupt vectors, the
// function pointers of func_lit, the program's entry "__start", and every
// relocated field outside the block that holds a text address) to every
// function that a live instruction names, by a jump, call or branch target
// or a PC-relative operand, or falls into. An immediate or absolute
// operand is a number to the analysis, as it is to -elim: a code address
// taken by compiled code goes through func_lit, and one in any other field
// is known from the relocation.
// Every other marked function is deleted whole, from its "$sb$" marker to
// its end.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "link/compressor/codeblock.h"

namespace lodex {

struct Link;
struct Symbol;

// Addresses that something outside the text block holds (relocated fields
// of data, start-up values): each keeps the function it lies in.
struct ReachabilityRoots {
    const CodeBlock* vectors = nullptr;
    const CodeBlock* func_lit = nullptr;
    std::vector<uint32_t> addresses;
    // Relocated fields inside the block, by offset: each names its address
    // once the instruction that holds it is live.
    std::vector<std::pair<uint32_t, uint32_t>> operands;
};

// The roots of a link: the vectors, func_lit, and the relocated fields that
// name code of the block (those outside it as roots, those inside it as
// operands).
ReachabilityRoots reachability_roots(Link& lk, const CodeBlock& text, const CodeBlock* vectors,
                                     const CodeBlock* func_lit);

// Marks unused_entry at the entry of every marked function that no root
// reaches, names each as -elim does, flags its symbol SYM_ELIMINATED (added
// to eliminated) and gives their number.
uint32_t find_unreachable_functions(Link& lk, CodeBlock& text, const ReachabilityRoots& roots,
                                    std::vector<Symbol*>& eliminated);

// Deletes every function marked unused_entry whole and reports the total;
// gives it.
uint32_t delete_unreachable_functions(Link& lk, CodeBlock& text);

}  // namespace lodex
