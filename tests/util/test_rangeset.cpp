/*
 * Checks the range set, a sorted collection of disjoint ranges of 32-bit values with both ends
 * included, in its two ways of adding: strict, where an overlap is refused and a range may carry a
 * token, and merging, where ranges that overlap or touch become one. Small tests pin down single
 * results, the printed form, which arena owns a set and the checked preconditions. Two random runs
 * then drive a set and RangeModel with the same operations and compare them after each step. The
 * entries helper turns a set into a plain vector, so that whole contents can be compared at once.
 */
#include "util/rangeset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "support/expect_check.h"

namespace lodex {
namespace {

using Entry = std::tuple<uint32_t, uint32_t, int32_t>;  // lo, hi, token

std::vector<Entry> entries(const RangeSet* rs) {
    std::vector<Entry> out;
    RangeSetIter it;
    // Walks the set through its public iterator, so each comparison of contents tests the order of
    // the iteration as well.
    for (rs_iter_init(&it, rs); rs_iter_valid(&it); rs_iter_next(&it)) out.emplace_back(it.lo, it.hi, it.tok);
    return out;
}

std::string printed(const RangeSet* rs) {
    std::ostringstream os;
    rs_print(rs, os);
    return os.str();
}

class RangeSetTest : public ::testing::Test {
protected:
    ArenaPool pool;
    // Declared after the pool because its initializer uses it. Sets made in this arena need no
    // rs_destroy; the fixture's destructor gives their memory back at the end.
    Arena* arena = arena_create(pool);
    ~RangeSetTest() override { arena_destroy(arena); }

    // The strict example: 10..19, 20..29, 5..9 with token 7 and 30..30 held.
    RangeSet* strict_example() {
        RangeSet* rs = rs_create(arena, 0);
        int32_t seven = 7;
        const struct {
            uint32_t first, last;
            const int32_t* token;
            int result;
        } adds[] = {{10, 19, nullptr, 1}, {20, 29, nullptr, 1}, {15, 25, nullptr, 0},
                    {10, 12, nullptr, 0}, {5, 9, &seven, 1},    {30, 30, nullptr, 1}};
        // The 1 or 0 returned says whether the range was taken. 20..29 only touches 10..19 and is
        // taken; 15..25 overlaps both and is refused whole, not clipped. A null token pointer
        // stores NO_TOKEN.
        for (const auto& a : adds)
            EXPECT_EQ(rs_add(rs, a.first, a.last, false, a.token), a.result) << a.first << ".." << a.last;
        return rs;
    }
};

TEST_F(RangeSetTest, StrictAddsRefuseOverlapsAndKeepTouchingRangesApart) {
    RangeSet* rs = strict_example();
    std::vector<Entry> expected{{5, 9, 7}, {10, 19, NO_TOKEN}, {20, 29, NO_TOKEN}, {30, 30, NO_TOKEN}};
    EXPECT_EQ(entries(rs), expected);
    // Each item is first-last[length], followed by the token in parentheses where there is one:
    // 5..9 holds five values and has token 7.
    EXPECT_EQ(printed(rs), "[ 5-9[5](7) 10-19[10] 20-29[10] 30-30[1] ]\n");
    // Overlap with the range before, with the range after, and enclosing both.
    EXPECT_EQ(rs_add(rs, 9, 9, false, nullptr), 0);
    EXPECT_EQ(rs_add(rs, 0, 5, false, nullptr), 0);
    EXPECT_EQ(rs_add(rs, 1, 40, false, nullptr), 0);
    // Touches 30..30 without overlapping it, so it becomes a fifth range of its own.
    EXPECT_EQ(rs_add(rs, 31, 40, false, nullptr), 1);
    EXPECT_EQ(rs_count(rs), 5u);
}

TEST_F(RangeSetTest, MergingAddsUniteOverlappingAndTouchingRanges) {
    RangeSet* rs = rs_create(arena, 16);
    // The result is 1 when the set changed and 0 when the new range was already covered, as 12..15
    // is by 10..29. 30..39 overlaps nothing but touches the ranges on both sides, and so joins
    // them into 10..50.
    const struct {
        uint32_t first, last;
        int result;
        std::vector<Entry> after;
    } steps[] = {
        {10, 19, 1, {{10, 19, NO_TOKEN}}},
        {20, 29, 1, {{10, 29, NO_TOKEN}}},
        {12, 15, 0, {{10, 29, NO_TOKEN}}},
        {40, 50, 1, {{10, 29, NO_TOKEN}, {40, 50, NO_TOKEN}}},
        {30, 39, 1, {{10, 50, NO_TOKEN}}},
        {10, 60, 1, {{10, 60, NO_TOKEN}}},
        {10, 20, 0, {{10, 60, NO_TOKEN}}},
        {70, 80, 1, {{10, 60, NO_TOKEN}, {70, 80, NO_TOKEN}}},
        {90, 95, 1, {{10, 60, NO_TOKEN}, {70, 80, NO_TOKEN}, {90, 95, NO_TOKEN}}},
        // Reaches over several ranges and swallows them one by one.
        {5, 92, 1, {{5, 95, NO_TOKEN}}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(rs_add(rs, s.first, s.last, true, nullptr), s.result) << s.first << ".." << s.last;
        EXPECT_EQ(entries(rs), s.after) << s.first << ".." << s.last;
    }
    // 95 - 5 + 1 = 91 values; both ends count.
    EXPECT_EQ(printed(rs), "[ 5-95[91] ]\n");
}

TEST_F(RangeSetTest, MergingUpToTheLargestValueStillJoinsTheRangesBeyond) {
    RangeSet* rs = rs_create(arena, 0);
    rs_add(rs, 5, 7, true, nullptr);
    rs_add(rs, 10, 20, true, nullptr);
    // The value after UINT32_MAX wraps to 0 in 32 bits. A search for ranges to join that started
    // from it would miss 10..20 and leave it standing inside the new range.
    EXPECT_EQ(rs_add(rs, 6, UINT32_MAX, true, nullptr), 1);
    std::vector<Entry> expected{{5, UINT32_MAX, NO_TOKEN}};
    EXPECT_EQ(entries(rs), expected);
    EXPECT_EQ(rs_lookup(rs, 15, nullptr), 1);

    RangeSet* all = rs_create(arena, 0);
    rs_add(all, 0, UINT32_MAX, false, nullptr);
    // The whole value range has 2^32 members, one more than 32 bits can hold, so the printed
    // length needs a wider type.
    EXPECT_EQ(printed(all), "[ 0-4294967295[4294967296] ]\n");
}

// Past its first capacity the set grows and keeps every range in order.
TEST_F(RangeSetTest, AddsPastTheFirstCapacityKeepEveryRange) {
    RangeSet* rs = rs_create(arena, 16);
    EXPECT_GE(rs->capacity, 16u);
    std::vector<Entry> expected;
    // The test comes before the decrement, so the body sees 16 down to 0 and the unsigned counter
    // does not wrap inside it.
    for (uint32_t i = 17; i-- > 0;) {  // descending, so every add shifts the arrays
        EXPECT_EQ(rs_add(rs, i * 10, i * 10 + 5, false, nullptr), 1);
        expected.insert(expected.begin(), Entry{i * 10, i * 10 + 5, NO_TOKEN});
    }
    EXPECT_GE(rs->capacity, 17u);
    EXPECT_EQ(rs_count(rs), 17u);
    EXPECT_EQ(entries(rs), expected);
}

TEST_F(RangeSetTest, LookupFindsTheRangeHoldingAValueAndItsToken) {
    RangeSet* rs = strict_example();
    int32_t token = 99;
    const struct {
        uint32_t value;
        int found;
        int32_t token;
    } cases[] = {{4, 0, 99}, {5, 1, 7}, {9, 1, 7}, {19, 1, NO_TOKEN}, {30, 1, NO_TOKEN}, {31, 0, NO_TOKEN}};
    for (const auto& c : cases) {
        EXPECT_EQ(rs_lookup(rs, c.value, &token), c.found) << c.value;
        // The token is compared only on a hit; what a miss leaves in it is not tested.
        if (c.found) {
            EXPECT_EQ(token, c.token) << c.value;
        }
    }
    RangeSet* gaps = rs_create(arena, 0);
    rs_add(gaps, 10, 19, false, nullptr);
    rs_add(gaps, 30, 39, false, nullptr);
    // 25 lies between the two ranges, so finding the nearest range is not enough; its upper end
    // must be compared too. The token pointer may be null.
    EXPECT_EQ(rs_lookup(gaps, 25, nullptr), 0);
    EXPECT_EQ(rs_lookup(gaps, 39, nullptr), 1);
}

TEST_F(RangeSetTest, OverlapsAndIntersections) {
    RangeSet* rs = strict_example();
    // The cases sit on the edges: 0..4 ends just before the first range and 0..5 shares one value
    // with it, while 31..100 starts just after the last.
    const struct {
        uint32_t first, last;
        int overlaps;
    } cases[] = {{0, 4, 0}, {0, 5, 1}, {9, 10, 1}, {25, 26, 1}, {30, 30, 1}, {31, 100, 0}};
    for (const auto& c : cases) EXPECT_EQ(rs_overlaps(rs, c.first, c.last), c.overlaps) << c.first;

    EXPECT_EQ(rs_intersect(rs, 31, 100), nullptr);
    // The ranges at the ends are clipped: 10..19 becomes 15..19, and 30..30 stays whole although
    // the request goes on to 35. An empty result is a null pointer, not an empty set.
    RangeSet* part = rs_intersect(rs, 15, 35);
    ASSERT_NE(part, nullptr);
    std::vector<Entry> expected{{15, 19, NO_TOKEN}, {20, 29, NO_TOKEN}, {30, 30, NO_TOKEN}};
    EXPECT_EQ(entries(part), expected);
    EXPECT_EQ(part->arena, arena);
    EXPECT_EQ(part->ownArena, nullptr);

    RangeSet* empty = rs_create(arena, 0);
    EXPECT_EQ(rs_overlaps(empty, 0, UINT32_MAX), 0);
    EXPECT_EQ(rs_intersect(empty, 0, UINT32_MAX), nullptr);
}

TEST_F(RangeSetTest, PrintWrapsItemsThatWouldPassEightyColumns) {
    RangeSet* rs = rs_create(arena, 0);
    // With the bracket and space at the start, the line is 2 + 6 * 11 = 68 columns long. An item's
    // trailing space counts towards its width.
    for (uint32_t v = 100; v <= 110; v += 2) rs_add(rs, v, v, false, nullptr);  // six items of 11
    RangeSet* exact = rs_copy(rs);
    // This item is 12 wide, 68 + 12 = 80, and stays on the line; the 13 of 1000-1000[1] further
    // down would make 81, so that one wraps.
    rs_add(exact, 200, 209, false, nullptr);  // brings the line to 80
    rs_add(exact, 300, 300, false, nullptr);
    EXPECT_EQ(printed(exact),
              "[ 100-100[1] 102-102[1] 104-104[1] 106-106[1] 108-108[1] 110-110[1] 200-209[10] \n"
              "300-300[1] ]\n");
    rs_add(rs, 1000, 1000, false, nullptr);  // would bring it to 81
    EXPECT_EQ(printed(rs),
              "[ 100-100[1] 102-102[1] 104-104[1] 106-106[1] 108-108[1] 110-110[1] \n"
              "1000-1000[1] ]\n");
    RangeSet* none = rs_create(arena, 0);
    EXPECT_EQ(printed(none), "[ ]\n");
}

TEST_F(RangeSetTest, CopiesAreIndependentAndFollowTheArenaOwnership) {
    RangeSet* shared = strict_example();
    RangeSet* copy = rs_copy(shared);
    EXPECT_EQ(copy->arena, arena);
    EXPECT_EQ(copy->ownArena, nullptr);
    EXPECT_GE(copy->capacity, rs_count(shared));
    EXPECT_EQ(entries(copy), entries(shared));
    // Adding to the copy must leave the original at its four ranges, which shows that the arrays
    // are not shared.
    rs_add(copy, 40, 41, false, nullptr);
    EXPECT_EQ(rs_count(shared), 4u);

    // Without an arena from the caller the set makes one and owns it. Copies and intersections of
    // such a set get an arena of their own in turn, so each of them needs its own rs_destroy.
    RangeSet* owning = rs_create(nullptr, 3);
    ASSERT_NE(owning->ownArena, nullptr);
    EXPECT_EQ(owning->arena, owning->ownArena);
    for (uint32_t i = 0; i < 20; ++i) rs_add(owning, i * 3, i * 3 + 1, false, nullptr);
    RangeSet* private_copy = rs_copy(owning);
    ASSERT_NE(private_copy->ownArena, nullptr);
    EXPECT_NE(private_copy->ownArena, owning->ownArena);
    EXPECT_GE(private_copy->capacity, 20u);
    EXPECT_EQ(entries(private_copy), entries(owning));
    RangeSet* part = rs_intersect(owning, 4, 9);
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part->ownArena, nullptr);
    // The set holds 3..4, 6..7 and 9..10 around the request 4..9, so both outer ranges are cut to
    // a single value.
    std::vector<Entry> expected{{4, 4, NO_TOKEN}, {6, 7, NO_TOKEN}, {9, 9, NO_TOKEN}};
    EXPECT_EQ(entries(part), expected);

    // Fetched before rs_destroy, since the set may not be read after it.
    Arena* own = owning->ownArena;
    rs_destroy(owning);
    EXPECT_EQ(own->magic, 0u);
    rs_destroy(private_copy);
    rs_destroy(part);
    // Destroying a set that lives in the caller's arena must neither lower that arena's usage nor
    // destroy the arena.
    size_t usage = arena->usage;
    rs_destroy(copy);  // memory stays with the caller's arena
    EXPECT_EQ(arena->usage, usage);
    arena_check(arena);

    // A cleared set remains a valid empty one that can still be searched.
    rs_clear(shared);
    EXPECT_EQ(rs_count(shared), 0u);
    EXPECT_EQ(rs_lookup(shared, 10, nullptr), 0);
}

TEST_F(RangeSetTest, ChecksGuardTokensInMergingModeAndNullSets) {
    const char* module = "util/rangeset";
    RangeSet* rs = rs_create(arena, 0);
    int32_t token = 1;
    testing::expect_check_failure([&] { rs_add(rs, 1, 2, true, &token); }, "!(collapse && tokenp)", module);
    // A strict add may store a token. The merging add of 20..25 after it touches this range, and
    // joining them would lose the token, so it must be refused by a check.
    rs_add(rs, 10, 19, false, &token);
    testing::expect_check_failure([&] { rs_add(rs, 20, 25, true, nullptr); },
                                  "rs->tok[loc1] == NO_TOKEN && rs->tok[loc2] == NO_TOKEN", module);
    testing::expect_check_failure([&] { rs_print(nullptr, std::cout); }, "rs", module);
    testing::expect_check_failure([&] { rs_clear(nullptr); }, "rs", module);
    testing::expect_check_failure([&] { rs_destroy(nullptr); }, "rs", module);
    // The first value lies above the last; the random runs below keep their bounds in order for
    // this reason.
    testing::expect_check_failure([&] { rs_overlaps(rs, 30, 20); }, "loc1 <= loc2", module);
}

// The model: disjoint ranges with tokens, kept by brute force.
struct ModelRange {
    // Wider than the set's 32-bit values, so that hi + 1 in add_merging does not wrap at
    // UINT32_MAX.
    uint64_t lo, hi;
    int32_t tok;
};

// A reference for the set that is slow but easy to follow: each operation looks at the ranges one
// by one, and the list is sorted again after each add. A model is driven in one mode only, since
// the merging add relies on ranges that do not touch and carry no tokens.
class RangeModel {
public:
    std::vector<ModelRange> ranges;  // sorted by lo

    int add_strict(uint32_t f, uint32_t l, int32_t tok) {
        // Two closed ranges overlap when each starts no later than the other ends. 20..29 against
        // 10..19 fails this, as 20 > 19, so touching ranges both stay.
        for (const auto& r : ranges)
            if (f <= r.hi && r.lo <= l) return 0;
        ranges.push_back({f, l, tok});
        sort();
        return 1;
    }
    int add_merging(uint32_t f, uint32_t l) {
        bool covered = false;
        // Ranges in merging mode never touch one another, so a new range that is wholly covered
        // must lie inside a single one.
        for (const auto& r : ranges) covered |= r.lo <= f && l <= r.hi;
        if (covered) return 0;
        ModelRange joined{f, l, NO_TOKEN};
        std::vector<ModelRange> kept;
        for (const auto& r : ranges) {
            // The + 1 lets touching ranges join as well. Adding 30..39 to 10..29 and 40..50 grows
            // the result to 10..39 and then to 10..50. One pass is enough: the kept ranges do not
            // touch each other, so taking one in cannot bring an earlier one within reach.
            if (r.lo <= joined.hi + 1 && joined.lo <= r.hi + 1) {
                joined.lo = std::min(joined.lo, r.lo);
                joined.hi = std::max(joined.hi, r.hi);
            } else {
                kept.push_back(r);
            }
        }
        kept.push_back(joined);
        ranges = kept;
        sort();
        return 1;
    }
    // The pointer leads into the vector and holds only until the next change of the model.
    const ModelRange* holding(uint32_t v) const {
        for (const auto& r : ranges)
            if (r.lo <= v && v <= r.hi) return &r;
        return nullptr;
    }
    std::vector<Entry> intersect(uint32_t f, uint32_t l) const {
        std::vector<Entry> out;
        for (const auto& r : ranges)
            if (f <= r.hi && r.lo <= l)
                out.emplace_back(std::max<uint64_t>(r.lo, f), std::min<uint64_t>(r.hi, l), NO_TOKEN);
        return out;
    }
    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        for (const auto& r : ranges) out.emplace_back(r.lo, r.hi, r.tok);
        return out;
    }

private:
    void sort() {
        std::sort(ranges.begin(), ranges.end(), [](const ModelRange& a, const ModelRange& b) { return a.lo < b.lo; });
    }
};

// Repeats random adds on a set and a model and compares the result of the add, the whole contents,
// a lookup, an overlap test and an intersection at each step. The seed is fixed, so a failing step
// can be reached again. The sets that rs_intersect returns stay in the arena until the fixture
// destroys it.
void run_against_model(Arena* arena, bool collapse, uint32_t seed) {
    std::mt19937 rng(seed);
    RangeSet* rs = rs_create(arena, 0);
    RangeModel model;
    auto value = [&]() -> uint32_t {
        // Mostly a small universe, sometimes the top of the value range.
        if (rng() % 10 == 0) return UINT32_MAX - rng() % 40;
        return rng() % 400;
    };
    for (int step = 0; step < 3000; ++step) {
        uint32_t f = value();
        // Mostly a short range of up to 12 values, its length cut so that the last value does not
        // wrap: from UINT32_MAX - 3 it can add at most 3. Otherwise the end is a second random
        // value, raised to f if it falls below, which can give a very long range.
        uint32_t l = (f >= UINT32_MAX - 40 || rng() % 3) ? f + std::min<uint32_t>(rng() % 12, UINT32_MAX - f)
                                                           : std::max(f, value());
        if (collapse) {
            ASSERT_EQ(rs_add(rs, f, l, true, nullptr), model.add_merging(f, l)) << step;
        } else {
            // Tokens run from -1 to 3, and one equal to NO_TOKEN is passed as a null pointer, so
            // both forms of the call occur.
            int32_t tok = static_cast<int32_t>(rng() % 5) - 1;
            const int32_t* tokenp = tok == NO_TOKEN ? nullptr : &tok;
            ASSERT_EQ(rs_add(rs, f, l, false, tokenp), model.add_strict(f, l, tok)) << step;
        }
        ASSERT_EQ(entries(rs), model.entries()) << step;

        uint32_t v = value();
        int32_t token = 12345;
        const ModelRange* holder = model.holding(v);
        ASSERT_EQ(rs_lookup(rs, v, &token), holder ? 1 : 0) << step;
        if (holder) {
            ASSERT_EQ(token, holder->tok);
        }

        uint32_t a = value();
        // Taking the larger value keeps a <= b, which rs_overlaps checks.
        uint32_t b = std::max(a, value());
        std::vector<Entry> part = model.intersect(a, b);
        // The model's intersection also decides the overlap answer: the two agree exactly when
        // some value is shared.
        ASSERT_EQ(rs_overlaps(rs, a, b), part.empty() ? 0 : 1) << step << " " << a << ".." << b;
        RangeSet* got = rs_intersect(rs, a, b);
        if (part.empty()) {
            ASSERT_EQ(got, nullptr) << step;
        } else {
            ASSERT_NE(got, nullptr) << step;
            ASSERT_EQ(entries(got), part) << step;
        }
        // Long ranges soon cover most of the values, after which adds would change little; an
        // occasional clear starts both sides again from empty.
        if (rng() % 500 == 0) {
            rs_clear(rs);
            model.ranges.clear();
        }
    }
}

TEST_F(RangeSetTest, StrictAddsBehaveLikeASetOfDisjointRanges) { run_against_model(arena, false, 7); }

TEST_F(RangeSetTest, MergingAddsBehaveLikeAUnionOfRanges) { run_against_model(arena, true, 11); }

}  // namespace
}  // namespace lodex
