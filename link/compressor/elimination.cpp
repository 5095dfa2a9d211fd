#include "link/compressor/elimination.h"

#include <algorithm>

#include "link/compressor/rewrite.h"
#include "link/link.h"

namespace lodex {

namespace {

// Marker names are "$sb$" or "$se$" and the function's name.
constexpr size_t kMarkerPrefix = 4;

// The byte of the block that the instruction at offset jumps, calls or
// branches to, if it lies in the block.
std::optional<uint32_t> code_target(const CodeBlock& text, uint32_t offset) {
    const ByteInfo& bi = text.info[offset];
    if (!(bi.call_imm || bi.branch_imm || bi.rel_jump) || bi.outside_text) return std::nullopt;
    const uint32_t t = text.targets[offset];
    if (t >= text.size) return std::nullopt;
    return t;
}

// How many references the byte has from anywhere. A plain block counts no
// references: a mark counts as one from outside.
int references_to(const CodeBlock& text, uint32_t offset) {
    if (text.refs.empty()) return text.info[offset].branch_target ? 1 : 0;
    return text.refs[offset];
}

// The next marker after begin, or the block's end.
uint32_t function_end(const CodeBlock& text, uint32_t begin) {
    uint32_t e = begin + 1;
    while (e < text.size && !text.info[e].entry_end && !text.info[e].entry_begin) ++e;
    return e;
}

}  // namespace

bool falls_into(const CodeBlock& text, uint32_t offset) {
    if (offset == 0 || offset > text.size) return false;
    const uint32_t a = instruction_start(text, offset - 1);
    return a + step_of(text.info[a]) == offset && runs_on(text, a);
}

std::vector<MarkedFunction> find_marked_functions(Link& lk, CodeBlock& text, bool by_symbol_order) {
    std::vector<MarkedFunction> functions;
    std::vector<uint32_t> kept;
    lk.symbols.for_each([&](const Symbol& s) {
        const uint32_t a = symbol_value(lk, s);
        if (!text.contains(a)) return;
        ByteInfo& bi = text.info[a - text.start_pc];
        if (s.marks & MARK_SE) {
            bi.entry_end = true;
        } else if (s.marks & MARK_SB) {
            bi.entry_begin = true;
            functions.push_back(MarkedFunction{a - text.start_pc, 0, &s});
        } else if (s.marks & MARK_KEEP) {
            kept.push_back(a - text.start_pc);
        }
    });
    // A kept function still bounds its neighbours, but is no candidate: its
    // code counts as code outside every marked function, which is used.
    std::sort(kept.begin(), kept.end());
    std::erase_if(functions, [&](const MarkedFunction& f) { return std::binary_search(kept.begin(), kept.end(), f.begin); });
    for (MarkedFunction& f : functions) f.end = function_end(text, f.begin);
    if (!by_symbol_order)
        std::stable_sort(functions.begin(), functions.end(),
                         [](const MarkedFunction& x, const MarkedFunction& y) { return x.begin < y.begin; });
    return functions;
}

uint32_t deletable_end(const CodeBlock& text, uint32_t begin, uint32_t end) {
    // The part shrinks to the first instruction referred to from outside it;
    // what then falls outside may refer back into what is left, so the
    // references are counted again until the part holds.
    std::vector<int> inside;
    uint32_t cut = std::min(end, text.size);
    while (cut > begin) {
        inside.assign(cut - begin, 0);
        for (uint32_t i = begin; i < cut; i += step_of(text.info[i]))
            if (std::optional<uint32_t> t = code_target(text, i); t && *t >= begin && *t < cut) ++inside[*t - begin];
        uint32_t next = cut;
        for (uint32_t i = begin; i < cut && next == cut; i += step_of(text.info[i])) {
            const uint32_t length = std::min(step_of(text.info[i]), text.size - i);
            for (uint32_t k = 0; k < length; ++k) {
                const uint32_t b = i + k;
                const int from_inside = b < cut ? inside[b - begin] : 0;
                if (references_to(text, b) > from_inside) {
                    next = i;
                    break;
                }
            }
        }
        if (next == cut) break;
        cut = next;
    }
    return cut;
}

void report_unused_function(Link& lk, const Symbol& marker, std::vector<Symbol*>& eliminated) {
    const std::string name = marker.name.size() > kMarkerPrefix ? marker.name.substr(kMarkerPrefix) : "";
    diag_plain(lk.diag, "symbol %s is unused\n", name.c_str());
    Symbol* function = symbol_lookup(lk, name, false);
    if (function) {
        if (!(function->flags & SYM_ELIMINATED)) eliminated.push_back(function);
        function->flags |= SYM_ELIMINATED;
    } else {
        diag_plain(lk.diag, "Cannot find global symbol %s. Please make sure to export the symbol.\n", name.c_str());
    }
}

uint32_t find_unused_entries(Link& lk, CodeBlock& text, std::vector<Symbol*>& eliminated) {
    // Decided by address, since whether the code before an entry falls into
    // it depends on whether that code goes; reported in the order of the
    // marker symbols, after the symbol walk (looking a name up must not run
    // inside the table's own iteration).
    const std::vector<MarkedFunction> named = find_marked_functions(lk, text, true);
    std::vector<const MarkedFunction*> by_address;
    for (const MarkedFunction& f : named) by_address.push_back(&f);
    std::stable_sort(by_address.begin(), by_address.end(),
                     [](const MarkedFunction* x, const MarkedFunction* y) { return x->begin < y->begin; });
    uint32_t deleted_up_to = 0;  // the end of the last deletion
    for (const MarkedFunction* f : by_address) {
        const uint32_t cut = deletable_end(text, f->begin, f->end);
        if (cut == f->begin) continue;
        // Code that the function before runs on into is used, named or
        // not, unless that code goes too.
        if (deleted_up_to != f->begin && falls_into(text, f->begin)) continue;
        text.info[f->begin].unused_entry = true;
        deleted_up_to = cut;
    }
    uint32_t count = 0;
    for (const MarkedFunction& f : named) {
        if (!text.info[f.begin].unused_entry) continue;
        report_unused_function(lk, *f.marker, eliminated);
        ++count;
    }
    return count;
}

uint32_t delete_code(CodeBlock& text, uint32_t begin, uint32_t end) {
    uint32_t total = 0;
    uint32_t i = begin;
    while (i < end && i < text.size) {
        const uint32_t length = std::min(step_of(text.info[i]), text.size - i);
        for (uint32_t k = 0; k < length; ++k) {
            text.info[i + k].deleted = true;
            if (k > 0) text.info[i + k].length = 1;
        }
        total += length;
        i += length;
    }
    return total;
}

uint32_t delete_unused_code(Link& lk, CodeBlock& text) {
    uint32_t total = 0;
    uint32_t i = 0;
    while (i < text.size) {
        if (!text.info[i].unused_entry || text.info[i].deleted) {
            i += step_of(text.info[i]);
            continue;
        }
        // A target inside an instruction (data in the text, overlapping
        // code) keeps that instruction: the rewriting then refuses the run
        // instead of sending the reference to whatever follows the deleted
        // code.
        const uint32_t cut = deletable_end(text, i, function_end(text, i));
        total += delete_code(text, i, cut);
        i = std::max(cut, i + step_of(text.info[i]));
    }
    if (total != 0) diag_plain(lk.diag, "%u bytes unused code deleted\n", total);
    return total;
}

}  // namespace lodex
