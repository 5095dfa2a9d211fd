/*
 * Holds the parts of the hash table that need no key or value type: slot sizing, the statistics
 * text and the throw for an exhausted probe.
 */
#include "util/xhashtable.h"

#include "util/format.h"

namespace lodex {

uint32_t xhashtable_capacity(uint32_t n) {
    // Beyond this no power of two of 32 bits holds n.
    LODEX_CHECK(xhashtable_detail::kModule, n <= 0x80000000u);
    // Above 0x80000000 the doubling would wrap to 0 and never end; 17 gives 32.
    uint32_t capacity = 16;
    while (capacity < n) capacity *= 2;
    return capacity;
}

void xhashtable_write_stats(std::ostream& os, uint32_t count, uint32_t deleted, uint32_t alloc, uint64_t probes,
                            uint64_t lookups, uint64_t leaked) {
    // Tombstones count as entries but not as fill: 8 live and 4 removed in 16 slots print 12, 8
    // and 50.0%.
    oprintf(os, " %u entries (%u valid) of %u slots (%2.1f%% full)\n", count + deleted, count, alloc,
            count * 100.0 / alloc);
    oprintf(os, " %llu probes in %llu accesses (avg %2.1f p/a)\n", static_cast<unsigned long long>(probes),
            static_cast<unsigned long long>(lookups),
            lookups == 0 ? 0.0 : static_cast<double>(probes) / static_cast<double>(lookups));
    // One growth from 16 to 32 slots prints 288 total, 144 leaked.
    if (leaked != 0)
        oprintf(os, " %llu bytes total, %llu bytes leaked\n",
                static_cast<unsigned long long>(alloc) * XHASHTABLE_BYTES_PER_SLOT,
                static_cast<unsigned long long>(leaked));
}

void xhashtable_probe_exhausted(int line) {
    throw RunExit(1, strprintf("internal error %s:%d\n", xhashtable_detail::kModule, line) +
                         consistency_failure_text("0", xhashtable_detail::kModule, line));
}

}  // namespace lodex
