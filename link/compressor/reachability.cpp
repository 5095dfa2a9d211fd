#include "link/compressor/reachability.h"

#include <algorithm>

#include "link/compressor/elimination.h"
#include "link/link.h"

namespace lodex {

namespace {

class Walk {
public:
    Walk(CodeBlock& text, const std::vector<MarkedFunction>& functions,
         const std::vector<std::pair<uint32_t, uint32_t>>& operands)
        : text_(text), functions_(functions), operands_(operands), owner_(text.size, -1),
          live_(functions.size(), false) {
        for (size_t f = 0; f < functions.size(); ++f)
            for (uint32_t b = functions[f].begin; b < functions[f].end; ++b) owner_[b] = static_cast<int32_t>(f);
        decoder_start(decoder_, text.bytes, text.size);
    }

    // A root or a live instruction names the address.
    void name(uint32_t address) {
        if (!text_.contains(address)) return;
        const int32_t f = owner_[address - text_.start_pc];
        if (f < 0 || live_[f]) return;
        live_[f] = true;
        pending_.push_back(static_cast<uint32_t>(f));
    }

    void name_words_of(const CodeBlock& table) {
        for (uint32_t k = 0; k + 1 < table.size; k += 2)
            if (table.info.empty() || !table.info[k].hole) name(table.word_at(k));
    }

    // Every instruction outside the functions is live, then every function
    // they and the roots reach.
    void run() {
        scan(0, text_.size, true);
        while (!pending_.empty()) {
            const uint32_t f = pending_.back();
            pending_.pop_back();
            scan(functions_[f].begin, functions_[f].end, false);
        }
    }

    bool live(size_t f) const { return live_[f]; }

private:
    // The instructions of [begin, end): those outside every function when
    // outside_only, else all.
    void scan(uint32_t begin, uint32_t end, bool outside_only) {
        bool protected_data = false;
        uint32_t i = begin;
        while (i < end && i < text_.size) {
            const ByteInfo& bi = text_.info[i];
            const uint32_t length = std::min(step_of(bi), text_.size - i);
            if (bi.protect_begin) protected_data = true;
            if (bi.protect_end && !bi.protect_begin) protected_data = false;
            if (!outside_only || owner_[i] < 0) {
                if (protected_data) name_data_words(i, length);
                else if (!bi.hole) name_operands(i, length);
            }
            i += length;
        }
    }

    // Data between the protection markers: any word may be an address.
    void name_data_words(uint32_t i, uint32_t length) {
        for (uint32_t k = i & ~1u; k + 1 < text_.size && k < i + length; k += 2) name(text_.word_at(k));
    }

    void name_operands(uint32_t i, uint32_t length) {
        const ByteInfo& bi = text_.info[i];
        if ((bi.call_imm || bi.branch_imm || bi.rel_jump) && !bi.outside_text && text_.targets[i] < text_.size)
            name(text_.start_pc + text_.targets[i]);
        if (bi.pc_relative1 || bi.pc_relative2) {
            decoder_.position = text_.bytes + i;
            decode_instruction(decoder_);
            OffsetField fields[2];
            const int n = pc_relative_fields(decoder_, fields);
            for (int k = 0; k < n; ++k)
                if (fields[k].low + 2u <= length)
                    name((text_.start_pc + i + fields[k].low + text_.word_at(i + fields[k].low)) & 0xFFFF);
        }
        for (auto it = std::lower_bound(operands_.begin(), operands_.end(), std::make_pair(i, 0u));
             it != operands_.end() && it->first < i + length; ++it)
            name(it->second);
        const uint32_t next = i + length;
        if (next < text_.size && owner_[next] != owner_[i] && falls_into(text_, next))
            name(text_.start_pc + next);
    }

    CodeBlock& text_;
    const std::vector<MarkedFunction>& functions_;
    const std::vector<std::pair<uint32_t, uint32_t>>& operands_;  // sorted
    std::vector<int32_t> owner_;  // by byte: the function it belongs to, or -1
    std::vector<bool> live_;
    std::vector<uint32_t> pending_;
    Decoder decoder_;
};

}  // namespace

ReachabilityRoots reachability_roots(Link& lk, const CodeBlock& text, const CodeBlock* vectors,
                                     const CodeBlock* func_lit) {
    ReachabilityRoots roots{vectors, func_lit, {}, {}};
    for (const RelocatedField& f : lk.fields.fields) {
        if (!text.contains(f.value)) continue;
        if (f.map == 0 && text.contains(f.address))
            roots.operands.emplace_back(f.address - text.start_pc, f.value);
        else
            roots.addresses.push_back(f.value);
    }
    std::sort(roots.operands.begin(), roots.operands.end());
    return roots;
}

uint32_t find_unreachable_functions(Link& lk, CodeBlock& text, const ReachabilityRoots& roots,
                                    std::vector<Symbol*>& eliminated) {
    // Named in the order -elim names them, that of the marker symbols;
    // walked by address, one range per entry (two markers at one address
    // name one function).
    const std::vector<MarkedFunction> named = find_marked_functions(lk, text, true);
    std::vector<MarkedFunction> functions = named;
    std::sort(functions.begin(), functions.end(),
              [](const MarkedFunction& x, const MarkedFunction& y) { return x.begin < y.begin; });
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](const MarkedFunction& x, const MarkedFunction& y) { return x.begin == y.begin; }),
                    functions.end());
    Walk walk(text, functions, roots.operands);
    if (roots.vectors) walk.name_words_of(*roots.vectors);
    if (roots.func_lit) walk.name_words_of(*roots.func_lit);
    for (uint32_t a : roots.addresses) walk.name(a);
    uint32_t start;
    if (symbol_find_value(lk, "__start", start)) walk.name(start);
    walk.run();

    uint32_t count = 0;
    for (const MarkedFunction& f : named) {
        auto at = std::lower_bound(functions.begin(), functions.end(), f.begin,
                                   [](const MarkedFunction& x, uint32_t b) { return x.begin < b; });
        if (walk.live(static_cast<size_t>(at - functions.begin()))) continue;
        text.info[f.begin].unused_entry = true;
        report_unused_function(lk, *f.marker, eliminated);
        ++count;
    }
    return count;
}

uint32_t delete_unreachable_functions(Link& lk, CodeBlock& text) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < text.size;) {
        if (!text.info[i].unused_entry || text.info[i].deleted) {
            i += step_of(text.info[i]);
            continue;
        }
        uint32_t end = i + 1;
        while (end < text.size && !text.info[end].entry_end && !text.info[end].entry_begin) ++end;
        total += delete_code(text, i, end);
        i = end;
    }
    if (total != 0) diag_plain(lk.diag, "%u bytes unused code deleted\n", total);
    return total;
}

}  // namespace lodex
