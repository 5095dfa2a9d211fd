#include "link/code_addresses.h"

#include <string>
#include <vector>

#include "link/link.h"

namespace lodex {

namespace {

// At most this many offenders are named; the rest are counted.
constexpr size_t kNamedOffenders = 8;

// Code whose addresses a compressor run may change.
bool in_compressed_code(const Link& lk, const Symbol& target) {
    if (!(target.flags & SYM_DEFINED) || !target.section || !target.section->area) return false;
    const std::string& area = target.section->area->name;
    return area == "text" || ((lk.options.compress & COMPRESS_ELIM) && area == lk.options.elim_area);
}

std::string first_module_listing(const Link& lk, const Symbol& record) {
    for (const Module& m : lk.modules)
        for (const Symbol* s : m.symbols)
            if (s == &record) return m.name;
    return "?";
}

}  // namespace

void refuse_compression_for_hidden_code_addresses(Link& lk) {
    if (lk.options.compress == 0) return;
    std::vector<const Symbol*> offenders;
    lk.symbols.for_each([&](const Symbol& s) {
        if (!s.name.starts_with(CODE_ADDRESS_PREFIX)) return;
        const Symbol* target = symbol_lookup(lk, std::string_view(s.name).substr(CODE_ADDRESS_PREFIX.size()), false);
        // A record cut at the name limit names no symbol: take it as code.
        if (target && !in_compressed_code(lk, *target)) return;
        offenders.push_back(&s);
    });
    if (offenders.empty()) return;
    // Only the named ones have their module looked up: that walks every
    // module's symbol slots.
    std::string names;
    for (size_t i = 0; i < offenders.size() && i < kNamedOffenders; ++i) {
        const Symbol& record = *offenders[i];
        names += "  '" + record.name.substr(CODE_ADDRESS_PREFIX.size()) + "' (module '" +
                 first_module_listing(lk, record) + "')\n";
    }
    if (offenders.size() > kNamedOffenders)
        names += "  and " + std::to_string(offenders.size() - kNamedOffenders) + " more\n";
    diag_plain(lk.diag,
               "Info: the program keeps the address of code where Trimwise cannot follow it:\n%s"
               "  No Code Compression and no unused code elimination will be performed.\n",
               names.c_str());
    lk.options.compress = 0;
}

}  // namespace lodex
