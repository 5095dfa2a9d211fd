/*
 * Keeps closed ranges in three parallel arrays sorted by lower bound; because the ranges are
 * disjoint, the upper bounds are sorted too, and both arrays can be binary searched. Strict adds
 * test the two neighbours of the insertion point, while merging adds insert first and then join
 * neighbours until the set is disjoint again. Overlap and intersection queries narrow the entries
 * by search and then test each one. Full arrays are replaced by larger ones in the same arena, so
 * pointers into them may go stale after an add.
 */
#include "util/rangeset.h"

#include <algorithm>
#include <string>

#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "util/rangeset";
constexpr uint32_t kMinimumCapacity = 16;
constexpr size_t kPrintWidth = 80;

struct SearchResult {
    bool found;
    uint32_t position;  // of the key when found, else the number of elements smaller than it
};

SearchResult sorted_search(const uint32_t* values, uint32_t count, uint32_t key) {
    // Signed 64-bit bounds let high drop to -1 when count is 0 or key is below every element.
    // Searching 10, 20, 30 for 25 moves low to 2, then high to 1, and gives position 2.
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(count) - 1;
    while (high >= low) {
        int64_t mid = (low + high) / 2;
        if (values[mid] == key) return {true, static_cast<uint32_t>(mid)};
        if (key < values[mid]) high = mid - 1;
        else low = mid + 1;
    }
    return {false, static_cast<uint32_t>(low)};
}

void allocate_arrays(RangeSet* rs) {
    rs->lo = arena_alloc_array<uint32_t>(rs->arena, rs->capacity);
    rs->hi = arena_alloc_array<uint32_t>(rs->arena, rs->capacity);
    rs->tok = arena_alloc_array<int32_t>(rs->arena, rs->capacity);
}

// A set in the given arena, or in a private one when arena is null.
RangeSet* make_set(Arena* arena, uint32_t capacity) {
    // A private arena holds the RangeSet record as well as its arrays, so destroying that arena
    // ends the whole set.
    Arena* own = nullptr;
    if (!arena) arena = own = arena_create();
    auto* rs = arena_alloc_array<RangeSet>(arena, 1);
    rs->capacity = std::max(capacity, kMinimumCapacity);
    rs->count = 0;
    rs->arena = arena;
    rs->ownArena = own;
    allocate_arrays(rs);
    return rs;
}

// The old arrays stay behind in the arena.
void rs_grow(RangeSet* rs) {
    const uint32_t* lo = rs->lo;
    const uint32_t* hi = rs->hi;
    const int32_t* tok = rs->tok;
    rs->capacity *= 2;
    allocate_arrays(rs);
    std::copy(lo, lo + rs->count, rs->lo);
    std::copy(hi, hi + rs->count, rs->hi);
    std::copy(tok, tok + rs->count, rs->tok);
}

void rs_insert_at(RangeSet* rs, uint32_t p, uint32_t lo, uint32_t hi, int32_t tok) {
    if (rs->count == rs->capacity) rs_grow(rs);
    // Shifted from the end backwards, because source and destination overlap; the capacity test
    // above leaves room for the extra element.
    std::copy_backward(rs->lo + p, rs->lo + rs->count, rs->lo + rs->count + 1);
    std::copy_backward(rs->hi + p, rs->hi + rs->count, rs->hi + rs->count + 1);
    std::copy_backward(rs->tok + p, rs->tok + rs->count, rs->tok + rs->count + 1);
    rs->lo[p] = lo;
    rs->hi[p] = hi;
    rs->tok[p] = tok;
    rs->count += 1;
}

void rs_remove_at(RangeSet* rs, uint32_t p) {
    std::copy(rs->lo + p + 1, rs->lo + rs->count, rs->lo + p);
    std::copy(rs->hi + p + 1, rs->hi + rs->count, rs->hi + p);
    std::copy(rs->tok + p + 1, rs->tok + rs->count, rs->tok + p);
    rs->count -= 1;
}

// Joins the adjacent entries loc1 and loc2 when they overlap or touch; 1 if joined.
int rs_merge(RangeSet* rs, uint32_t loc1, uint32_t loc2) {
    LODEX_CHECK_TEXT(kModule, "loc1 < rs->count", loc1 < rs->count);
    LODEX_CHECK_TEXT(kModule, "loc2 < rs->count", loc2 < rs->count);
    // Tested before the distance, so trying to merge beside an entry with a token is a consistency
    // failure even when the two ranges do not touch.
    LODEX_CHECK_TEXT(kModule, "rs->tok[loc1] == NO_TOKEN && rs->tok[loc2] == NO_TOKEN",
                     rs->tok[loc1] == NO_TOKEN && rs->tok[loc2] == NO_TOKEN);
    LODEX_CHECK_TEXT(kModule, "s1 < s2", rs->lo[loc1] < rs->lo[loc2]);
    // Widened, so that a range ending at the largest value still meets its successor.
    if (uint64_t{rs->hi[loc1]} + 1 < rs->lo[loc2]) return 0;
    // The second range may lie inside the first: 10-50 and 20-30 must stay 10-50.
    rs->hi[loc1] = std::max(rs->hi[loc1], rs->hi[loc2]);
    rs_remove_at(rs, loc2);
    return 1;
}

void rs_coalesce(RangeSet* rs, uint32_t p) {
    // A left join moves p down to the merged entry; a right join keeps p and loops, as the longer
    // range may reach further entries. For 10-20, 15-30, 30-40 with p = 1, the left join gives
    // 10-30 and the right one 10-40.
    for (;;) {
        if (rs->count == 1) return;
        if (p > 0 && rs_merge(rs, p - 1, p)) {
            p -= 1;
            continue;
        }
        if (p + 1 >= rs->count) return;
        if (!rs_merge(rs, p, p + 1)) return;
    }
}

// The intersection of x1 .. y1 and x2 .. y2, if they meet.
bool range_intersect(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t* is, uint32_t* ie) {
    if (x2 > y1 || x1 > y2) return false;
    *is = std::max(x1, x2);
    *ie = std::min(y1, y2);
    LODEX_CHECK_TEXT(kModule, "*is <= *ie", *is <= *ie);
    return true;
}

struct Span {
    uint32_t first;
    uint32_t last;
};

// The entries that may meet first .. last; empty when first > last.
Span candidate_entries(const RangeSet* rs, uint32_t first, uint32_t last) {
    // From the first entry whose upper bound reaches first, to the first whose lower bound is at
    // or beyond last. With 10-20, 30-40, 50-60 and the query 35-45 this gives entries 1 and 2;
    // range_intersect then rules out entry 2.
    uint32_t loc1 = sorted_search(rs->hi, rs->count, first).position;
    uint32_t loc2 = sorted_search(rs->lo, rs->count, last).position;
    LODEX_CHECK_TEXT(kModule, "loc1 <= loc2", loc1 <= loc2);
    if (loc2 == rs->count) loc2 -= 1;
    return {loc1, loc2};
}

void load_entry(RangeSetIter* it) {
    it->lo = it->rs->lo[it->index];
    it->hi = it->rs->hi[it->index];
    it->tok = it->rs->tok[it->index];
}

}  // namespace

RangeSet* rs_create(Arena* arena, uint32_t capacity) { return make_set(arena, capacity); }

RangeSet* rs_copy(const RangeSet* rs) {
    // The copy of a set with a private arena gets a private arena of its own, so either can be
    // destroyed first; otherwise both share the caller's arena.
    RangeSet* copy = make_set(rs->ownArena ? nullptr : rs->arena, rs->count);
    std::copy(rs->lo, rs->lo + rs->count, copy->lo);
    std::copy(rs->hi, rs->hi + rs->count, copy->hi);
    std::copy(rs->tok, rs->tok + rs->count, copy->tok);
    copy->count = rs->count;
    return copy;
}

void rs_destroy(RangeSet* rs) {
    LODEX_CHECK_TEXT(kModule, "rs", rs != nullptr);
    if (rs->ownArena) arena_destroy(rs->ownArena);
}

void rs_clear(RangeSet* rs) {
    LODEX_CHECK_TEXT(kModule, "rs", rs != nullptr);
    // The arrays and their capacity are kept for the next adds.
    rs->count = 0;
}

uint32_t rs_count(const RangeSet* rs) { return rs->count; }

int rs_add(RangeSet* rs, uint32_t first, uint32_t last, bool collapse, const int32_t* tokenp) {
    LODEX_CHECK_TEXT(kModule, "!(collapse && tokenp)", !(collapse && tokenp));
    int32_t token = tokenp ? *tokenp : NO_TOKEN;
    SearchResult at = sorted_search(rs->lo, rs->count, first);
    uint32_t p = at.position;
    LODEX_CHECK_TEXT(kModule, "loc <= rs->count", p <= rs->count);
    if (at.found) {
        if (!collapse || last <= rs->hi[p]) return 0;
        rs->hi[p] = last;
        rs_coalesce(rs, p);
        return 1;
    }
    if (!collapse) {
        // The entries are sorted and disjoint, so if any of them overlaps the new range, one on
        // either side of p does.
        if (p > 0 && first <= rs->hi[p - 1]) return 0;
        if (p < rs->count && last >= rs->lo[p]) return 0;
        rs_insert_at(rs, p, first, last, token);
        return 1;
    }
    if (p > 0 && first <= rs->hi[p - 1] && last <= rs->hi[p - 1]) return 0;
    // The new entry may overlap its neighbours until rs_coalesce has run.
    rs_insert_at(rs, p, first, last, NO_TOKEN);
    rs_coalesce(rs, p);
    return 1;
}

int rs_lookup(const RangeSet* rs, uint32_t value, int32_t* tokenp) {
    SearchResult at = sorted_search(rs->lo, rs->count, value);
    uint32_t p = at.position;
    if (at.found) {
        if (tokenp) *tokenp = rs->tok[p];
        return 1;
    }
    // No entry starts at value, so only the one before p can hold it.
    if (p > 0 && rs->lo[p - 1] <= value && value <= rs->hi[p - 1]) {
        if (tokenp) *tokenp = rs->tok[p - 1];
        return 1;
    }
    return 0;
}

int rs_overlaps(const RangeSet* rs, uint32_t first, uint32_t last) {
    // On an empty set candidate_entries would lower an end index of 0 and wrap.
    if (rs->count == 0) return 0;
    Span span = candidate_entries(rs, first, last);
    for (uint32_t i = span.first; i <= span.last; ++i) {
        uint32_t is, ie;
        if (range_intersect(rs->lo[i], rs->hi[i], first, last, &is, &ie)) return 1;
    }
    return 0;
}

RangeSet* rs_intersect(const RangeSet* rs, uint32_t first, uint32_t last) {
    if (rs->count == 0) return nullptr;
    Span span = candidate_entries(rs, first, last);
    RangeSet* result = make_set(rs->ownArena ? nullptr : rs->arena, kMinimumCapacity);
    for (uint32_t i = span.first; i <= span.last; ++i) {
        uint32_t is, ie;
        // Pieces of disjoint ranges stay disjoint, so the strict add accepts them; tokens are not
        // carried over.
        if (range_intersect(rs->lo[i], rs->hi[i], first, last, &is, &ie)) rs_add(result, is, ie, false, nullptr);
    }
    if (result->count == 0) {
        rs_destroy(result);
        return nullptr;
    }
    return result;
}

void rs_iter_init(RangeSetIter* it, const RangeSet* rs) {
    it->rs = rs;
    it->index = 0;
    // The iterator holds copies of the entry's values; for an empty set they are not loaded, so
    // rs_iter_valid comes before reading them.
    if (rs->count > 0) load_entry(it);
}

bool rs_iter_valid(const RangeSetIter* it) { return it->index < it->rs->count; }

void rs_iter_next(RangeSetIter* it) {
    it->index += 1;
    if (it->index < it->rs->count) load_entry(it);
}

void rs_print(const RangeSet* rs, std::ostream& os) {
    LODEX_CHECK_TEXT(kModule, "rs", rs != nullptr);
    std::string line = "[ ";
    for (uint32_t i = 0; i < rs->count; ++i) {
        std::string token = rs->tok[i] == NO_TOKEN ? std::string() : strprintf("(%d)", rs->tok[i]);
        // Widened, so that the range of every value reports its true length.
        unsigned long long length = uint64_t{rs->hi[i]} - rs->lo[i] + 1;
        std::string item = strprintf("%u-%u[%llu]%s ", rs->lo[i], rs->hi[i], length, token.c_str());
        if (line.size() + item.size() > kPrintWidth) {
            os << line << "\n";
            line.clear();
        }
        line += item;
    }
    os << line << "]\n";
}

void rs_print(const RangeSet* rs) { rs_print(rs, std::cout); }

}  // namespace lodex
