// A set of closed ranges of unsigned 32-bit values, sorted and disjoint,
// each with an optional token. Ranges are added either strictly (an add that
// overlaps a held range is refused; touching ranges stay separate) or by
// merging (the new range unites with every range it overlaps or touches).
// The set and its arrays live in an arena, the caller's or its own.
#pragma once

#include <cstdint>
#include <iostream>

#include "util/arena.h"

namespace lodex {

inline constexpr int32_t NO_TOKEN = -1;

struct RangeSet {
    // Parallel arrays: entry i is lo[i] .. hi[i] with token tok[i].
    uint32_t* lo;
    uint32_t* hi;
    int32_t* tok;
    uint32_t capacity;  // at least 16
    uint32_t count;
    Arena* arena;
    Arena* ownArena;  // destroyed with the set; null when the caller gave the arena
};

struct RangeSetIter {
    const RangeSet* rs;
    uint32_t lo;
    uint32_t hi;
    int32_t tok;
    uint32_t index;
};

RangeSet* rs_create(Arena* arena, uint32_t capacity);
RangeSet* rs_copy(const RangeSet* rs);
void rs_destroy(RangeSet* rs);
void rs_clear(RangeSet* rs);
uint32_t rs_count(const RangeSet* rs);

// Adds first .. last; gives 1 if the set changed. Merging mode (collapse)
// takes no token.
int rs_add(RangeSet* rs, uint32_t first, uint32_t last, bool collapse, const int32_t* tokenp);
// 1 if a range holds value; its token goes to *tokenp when asked.
int rs_lookup(const RangeSet* rs, uint32_t value, int32_t* tokenp);
int rs_overlaps(const RangeSet* rs, uint32_t first, uint32_t last);
// The parts of the ranges inside first .. last as a new set, or null when
// there are none.
RangeSet* rs_intersect(const RangeSet* rs, uint32_t first, uint32_t last);

void rs_iter_init(RangeSetIter* it, const RangeSet* rs);
bool rs_iter_valid(const RangeSetIter* it);
void rs_iter_next(RangeSetIter* it);

// Lines of at most 80 characters between "[ " and "]".
void rs_print(const RangeSet* rs, std::ostream& os);
void rs_print(const RangeSet* rs);

}  // namespace lodex
