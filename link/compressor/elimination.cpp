#include "link/compressor/elimination.h"

#include "link/link.h"

namespace lodex {

namespace {

// Marker names are "$sb$" or "$se$" and the function's name.
constexpr size_t kMarkerPrefix = 4;

}  // namespace

uint32_t find_unused_entries(Link& lk, CodeBlock& text, std::vector<Symbol*>& eliminated) {
    uint32_t count = 0;
    std::vector<const Symbol*> unused;
    lk.symbols.for_each([&](const Symbol& s) {
        const uint32_t a = symbol_value(lk, s);
        if (!text.contains(a)) return;
        ByteInfo& bi = text.info[a - text.start_pc];
        if (s.marks & MARK_SE) {
            bi.entry_end = true;
        } else if ((s.marks & MARK_SB) && !bi.branch_target) {
            bi.unused_entry = true;
            unused.push_back(&s);
            ++count;
        }
    });
    // Reported after the walk: looking a name up must not run inside the
    // table's own iteration.
    for (const Symbol* marker : unused) {
        const std::string name = marker->name.size() > kMarkerPrefix ? marker->name.substr(kMarkerPrefix) : "";
        diag_plain(lk.diag, "symbol %s is unused\n", name.c_str());
        Symbol* function = symbol_lookup(lk, name, false);
        if (function) {
            if (!(function->flags & SYM_ELIMINATED)) eliminated.push_back(function);
            function->flags |= SYM_ELIMINATED;
        } else {
            diag_plain(lk.diag, "Cannot find global symbol %s. Please make sure to export the symbol.\n", name.c_str());
        }
    }
    return count;
}

uint32_t delete_unused_code(Link& lk, CodeBlock& text) {
    bool deleting = false;
    uint32_t total = 0;
    uint32_t i = 0;
    while (i < text.size) {
        ByteInfo& bi = text.info[i];
        const uint32_t length = bi.length == 0 ? 1 : bi.length;
        // A target inside the instruction (data in the text, overlapping
        // code) keeps it too: the rewriting then refuses the run instead of
        // sending the reference to whatever follows the deleted code.
        bool referred = bi.branch_target;
        for (uint32_t k = 1; k < length && i + k < text.size; ++k) referred = referred || text.info[i + k].branch_target;
        if (deleting && (referred || bi.entry_end)) deleting = false;
        if (deleting || (bi.unused_entry && !referred)) {
            for (uint32_t k = 0; k < length && i + k < text.size; ++k) {
                text.info[i + k].deleted = true;
                if (k > 0) text.info[i + k].length = 1;
            }
            deleting = true;
            total += length;
        }
        i += length;
    }
    if (total != 0) diag_plain(lk.diag, "%u bytes unused code deleted\n", total);
    return total;
}

}  // namespace lodex
