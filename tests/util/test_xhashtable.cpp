/*
 * Exercises the open-addressing hash table on memory from an arena, largely by looking at its
 * insides: slot positions, tombstones, probe counters and arena usage. Hash functions with known
 * results put keys in slots worked out by hand, which makes collisions, growth and the reuse of
 * removed slots exact to check. Lookups made by a test move the same counters, so the order of
 * calls matters where probes are counted. At the end long random runs compare the table with a
 * std::map and check the load rule after each step.
 */
#include "util/xhashtable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "support/expect_check.h"

namespace lodex {
namespace {

// Keys hash to themselves, so that a test places every key in a known slot.
struct Identity {
    uint32_t operator()(uint32_t k) const { return k; }
};
// A step hash of seven slots.
struct StepSeven {
    uint32_t operator()(uint32_t) const { return 7; }
};
// Each key starts at slot 3, so without a second hash keys go to slots 3, 4, 5 and on in the order
// of insertion.
struct Collide {
    uint32_t operator()(uint32_t) const { return 3; }
};

using LinearTable = HashTable<uint32_t, int, Identity>;
using DoubleTable = HashTable<uint32_t, int, Identity, StepSeven>;

// The arena is destroyed in the destructor's body, before the members go. pool has to stay
// declared above arena, whose initializer uses it.
class HashTableTest : public ::testing::Test {
protected:
    ArenaPool pool;
    Arena* arena = arena_create(pool);
    ~HashTableTest() override { arena_destroy(arena); }

    // Gives the index of a key's slot, or UINT32_MAX for an absent key. It goes through
    // xhashtable_find and so adds to lookups and probes.
    template <class Table>
    static uint32_t slot_of(Table* t, uint32_t key) {
        auto* slot = xhashtable_find(t, key);
        return slot ? static_cast<uint32_t>(slot - t->slots) : UINT32_MAX;
    }
    template <class Table>
    static std::string stats(const Table* t) {
        std::ostringstream os;
        xhashtable_print_stats(t, os);
        return os.str();
    }
};

TEST(HashTableCapacity, RoundsUpToAPowerOfTwoOfAtLeastSixteen) {
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 16}, {16, 16}, {17, 32}, {1000, 1024}, {1024, 1024},
                                                   {1025, 2048}, {0x80000000u, 0x80000000u}};
    for (auto [n, expected] : cases) EXPECT_EQ(xhashtable_capacity(n), expected) << n;
}

TEST_F(HashTableTest, SixteenthInsertionDoublesTheTableBeforeStoring) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Identity{});
    EXPECT_EQ(t->alloc, 16u);
    // Growth is decided from the load before the insertion: ahead of the fifteenth it is 14/16 =
    // 0.875, below 0.9, and ahead of the sixteenth 15/16 = 0.9375. EXPECT_FALSE asks for an empty
    // optional, that is no earlier entry; it does not look at the value.
    for (uint32_t k = 1; k <= 15; ++k) {
        EXPECT_FALSE(xhashtable_insert(t, k, static_cast<int>(k) * 10));
        EXPECT_EQ(t->alloc, 16u) << "after insertion " << k;
    }
    EXPECT_EQ(stats(t), " 15 entries (15 valid) of 16 slots (93.8% full)\n"
                        " 15 probes in 15 accesses (avg 1.0 p/a)\n");
    // 15 of 16 slots are in use: the table doubles first, and the rebuild
    // does not count as probing.
    EXPECT_FALSE(xhashtable_insert(t, 16u, 160));
    EXPECT_EQ(t->alloc, 32u);
    EXPECT_EQ(t->count, 16u);
    // The old arrays stay in the arena: 16 slots of 9 bytes are 144, eight for key and value and
    // one for the state. The new arrays take 32 times 9, which makes the 288 of the report.
    EXPECT_EQ(t->leaked, 144u);
    EXPECT_EQ(stats(t), " 16 entries (16 valid) of 32 slots (50.0% full)\n"
                        " 16 probes in 16 accesses (avg 1.0 p/a)\n"
                        " 288 bytes total, 144 bytes leaked\n");
    for (uint32_t k = 1; k <= 16; ++k) {
        ASSERT_NE(xhashtable_find(t, k), nullptr) << k;
        EXPECT_EQ(xhashtable_find(t, k)->value, static_cast<int>(k) * 10);
        EXPECT_EQ(slot_of(t, k), k);
    }
}

TEST_F(HashTableTest, InsertingAnEqualKeyReplacesTheValueAndGivesTheOldOne) {
    auto* t = xhashtable_create<uint32_t, int>(4, arena, Identity{});
    EXPECT_EQ(xhashtable_insert(t, 5u, 1), std::nullopt);
    EXPECT_EQ(xhashtable_insert(t, 5u, 2), std::optional<int>(1));
    EXPECT_EQ(xhashtable_count(t), 1u);
    EXPECT_EQ(xhashtable_find(t, 5u)->value, 2);
    EXPECT_EQ(xhashtable_remove(t, 5u), std::optional<int>(2));
    EXPECT_EQ(xhashtable_remove(t, 5u), std::nullopt);
    EXPECT_EQ(xhashtable_find(t, 5u), nullptr);
}

TEST_F(HashTableTest, FindOrInsertKeepsAnEqualKeysValueAndOtherwiseStoresInOneProbe) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Collide{});
    // Key 100 goes to slot 3 and 200 to slot 4; removing 100 leaves a tombstone in slot 3 that the
    // later calls meet first.
    xhashtable_insert(t, 100u, 1);
    xhashtable_insert(t, 200u, 2);
    xhashtable_remove(t, 100u);
    const uint64_t lookups = t->lookups;
    // Present: the stored entry, its value untouched.
    auto [found, made] = xhashtable_find_or_insert(t, 200u, 20);
    EXPECT_FALSE(made);
    EXPECT_EQ(found, xhashtable_find(t, 200u));
    EXPECT_EQ(found->value, 2);
    // Absent: stored where an insertion would store it, the first tombstone
    // on its path.
    auto [stored, inserted] = xhashtable_find_or_insert(t, 300u, 30);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(stored - t->slots, 3);
    EXPECT_EQ(stored->key, 300u);
    EXPECT_EQ(stored->value, 30);
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(t->deleted, 0u);
    // One probe sequence each (and one for the find in between).
    EXPECT_EQ(t->lookups - lookups, 3u);
    // It grows the table as an insertion would, before probing.
    auto* full = xhashtable_create<uint32_t, int>(16, arena, Identity{});
    // Fifteen keys bring the load to 15/16. Growth comes before the search, so asking for key 7,
    // which is there, doubles the table though nothing is added.
    for (uint32_t k = 1; k <= 15; ++k) xhashtable_insert(full, k, 0);
    auto [again, added] = xhashtable_find_or_insert(full, 7u, 70);
    EXPECT_FALSE(added);
    EXPECT_EQ(again->value, 0);
    EXPECT_EQ(full->alloc, 32u);
}

TEST_F(HashTableTest, ProbeStepIsOneWithoutASecondHashAndOddWithOne) {
    auto* linear = xhashtable_create<uint32_t, int>(16, arena, Identity{});
    auto* stepped = xhashtable_create<uint32_t, int>(16, arena, Identity{}, StepSeven{});
    // 3, 19 and 35 all start at slot 3 of 16.
    for (uint32_t k : {3u, 19u, 35u}) {
        xhashtable_insert(linear, k, 0);
        xhashtable_insert(stepped, k, 0);
    }
    EXPECT_EQ(slot_of(linear, 3), 3u);
    EXPECT_EQ(slot_of(linear, 19), 4u);
    EXPECT_EQ(slot_of(linear, 35), 5u);
    // With a step of seven the path is 3, 10, then 17 mod 16 = 1. An odd step shares no factor
    // with a power of two, so it reaches all slots before it repeats one.
    EXPECT_EQ(slot_of(stepped, 3), 3u);
    EXPECT_EQ(slot_of(stepped, 19), 10u);
    EXPECT_EQ(slot_of(stepped, 35), 1u);  // (10 + 7) mod 16
    // A lookup of an absent key on that path visits all three, then an empty slot.
    uint64_t probes = stepped->probes;
    // 51 mod 16 is 3 again, so the path is 3, 10, 1 and then 8, which is empty and ends the
    // search.
    EXPECT_EQ(xhashtable_find(stepped, 51u), nullptr);
    EXPECT_EQ(stepped->probes - probes, 4u);
}

TEST_F(HashTableTest, ReinsertionReusesTheFirstTombstoneOnItsPath) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Collide{});
    for (uint32_t k : {100u, 200u, 300u}) xhashtable_insert(t, k, static_cast<int>(k));
    ASSERT_EQ(slot_of(t, 300), 5u);
    EXPECT_EQ(xhashtable_remove(t, 100u), std::optional<int>(100));
    EXPECT_EQ(xhashtable_remove(t, 200u), std::optional<int>(200));
    EXPECT_EQ(t->deleted, 2u);
    EXPECT_EQ(t->count, 1u);
    // The removed entries are skipped, yet they keep the path to 300 open.
    EXPECT_EQ(xhashtable_find(t, 100u), nullptr);
    EXPECT_EQ(slot_of(t, 300), 5u);

    // The search runs past the tombstones in 3 and 4 and the entry in 5 up to the empty slot 6,
    // since 200 might still stand further on; storing at once would risk a second entry for the
    // key. Then the first tombstone, slot 3, is used, not the slot 4 that 200 had before.
    EXPECT_FALSE(xhashtable_insert(t, 200u, 2));
    EXPECT_EQ(slot_of(t, 200), 3u);
    EXPECT_EQ(t->deleted, 1u);
    EXPECT_FALSE(xhashtable_insert(t, 400u, 4));
    EXPECT_EQ(slot_of(t, 400), 4u);
    EXPECT_EQ(t->deleted, 0u);
    EXPECT_EQ(t->count, 3u);
}

TEST_F(HashTableTest, TombstonesCountTowardTheLoadThatTriggersGrowth) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Identity{});
    for (uint32_t k = 0; k < 14; ++k) xhashtable_insert(t, k, 0);
    xhashtable_remove(t, 0u);
    EXPECT_FALSE(xhashtable_insert(t, 14u, 0));  // (13 + 1) / 16 does not grow
    EXPECT_EQ(t->alloc, 16u);
    EXPECT_EQ(t->count, 14u);
    EXPECT_EQ(t->deleted, 1u);
    // Only 14 live entries, but 15 of 16 slots are used: the table doubles
    // and the tombstone is gone.
    xhashtable_insert(t, 15u, 0);
    EXPECT_EQ(t->alloc, 32u);
    EXPECT_EQ(t->deleted, 0u);
    EXPECT_EQ(t->count, 15u);
    EXPECT_EQ(xhashtable_find(t, 0u), nullptr);
}

TEST_F(HashTableTest, FullOfTombstonesWithoutLiveEntriesRebuildsAtTheSameSize) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Identity{});
    // Thirteen of the fourteen keys are removed, key 14 is added at a load of 14/16 without
    // growth, and the last two are removed. That leaves no live entry and 15 tombstones, reached
    // without a doubling.
    for (uint32_t k = 0; k < 14; ++k) xhashtable_insert(t, k, 0);
    for (uint32_t k = 0; k < 13; ++k) xhashtable_remove(t, k);
    xhashtable_insert(t, 14u, 0);
    xhashtable_remove(t, 13u);
    xhashtable_remove(t, 14u);
    ASSERT_EQ(t->count, 0u);
    ASSERT_EQ(t->deleted, 15u);
    uint64_t lookups = t->lookups;
    uint64_t probes = t->probes;
    size_t usage = arena->usage;

    // The load of 15/16 calls for a rebuild, yet with nothing live the size stays 16, and no old
    // array is left behind in the arena.
    EXPECT_FALSE(xhashtable_insert(t, 7u, 70));
    EXPECT_EQ(t->alloc, 16u);
    EXPECT_EQ(t->leaked, 0u);
    EXPECT_EQ(t->deleted, 0u);
    EXPECT_EQ(t->count, 1u);
    EXPECT_EQ(t->lookups, lookups + 1);
    EXPECT_EQ(t->probes, probes + 1);  // slot 7 is free again: no tombstone on the path
    EXPECT_EQ(arena->usage, usage);    // the copies went back with the mark
    EXPECT_EQ(slot_of(t, 7), 7u);
}

TEST_F(HashTableTest, IterationVisitsLiveEntriesInSlotOrder) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Identity{});
    for (uint32_t k : {9u, 2u, 14u, 5u, 11u}) xhashtable_insert(t, k, static_cast<int>(k) + 100);
    xhashtable_remove(t, 5u);
    HashTableIter<LinearTable> it;
    LinearTable::Slot entry;
    std::vector<std::pair<uint32_t, int>> seen;
    for (bool more = xhashtable_first(t, it, entry); more; more = xhashtable_next(it, entry)) {
        // True for the last entry as well: it says that the iterator stands on an entry, not that
        // another follows.
        EXPECT_TRUE(xhashtable_more(it));
        seen.emplace_back(entry.key, entry.value);
    }
    EXPECT_FALSE(xhashtable_more(it));
    EXPECT_EQ(entry.key, 0u);
    EXPECT_EQ(entry.value, 0);
    std::vector<std::pair<uint32_t, int>> expected{{2, 102}, {9, 109}, {11, 111}, {14, 114}};
    EXPECT_EQ(seen, expected);
}

// Holds a pointer, so a copy of the functor kept in the table still writes to the test's vector.
struct RemovalLog {
    std::vector<std::pair<uint32_t, int>>* log;
    void operator()(uint32_t key, int value) const { log->emplace_back(key, value); }
};

TEST_F(HashTableTest, RemovalCallbackSeesRemovedEntriesAndThoseLeftAtDestroy) {
    std::vector<std::pair<uint32_t, int>> log;
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Identity{}, NoSecondHash{}, std::equal_to<uint32_t>{},
                                               RemovalLog{&log});
    for (uint32_t k : {12u, 3u, 8u}) xhashtable_insert(t, k, static_cast<int>(k) * 2);
    xhashtable_remove(t, 8u);
    xhashtable_remove(t, 99u);
    std::vector<std::pair<uint32_t, int>> expected{{8, 16}};
    EXPECT_EQ(log, expected);
    size_t usage = arena->usage;
    xhashtable_destroy(t);
    // Destroying reports what is left in slot order, 3 before 12, although 12 was inserted first.
    expected = {{8, 16}, {3, 6}, {12, 24}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(arena->usage, usage);  // the caller's arena keeps the table's memory
    arena_check(arena);
}

TEST_F(HashTableTest, StatisticsReportProbesAndAverages) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Collide{});
    EXPECT_EQ(stats(t), " 0 entries (0 valid) of 16 slots (0.0% full)\n"
                        " 0 probes in 0 accesses (avg 0.0 p/a)\n");
    for (uint32_t k : {1u, 2u, 3u}) xhashtable_insert(t, k, 0);  // 1 + 2 + 3 probes
    xhashtable_remove(t, 1u);                                      // 1 probe
    xhashtable_find(t, 3u);                                        // tombstone, 2, 3: 3 probes
    // The three entries include the tombstone; the valid ones and the percentage leave it out,
    // 2/16 = 12.5%.
    EXPECT_EQ(stats(t), " 3 entries (2 valid) of 16 slots (12.5% full)\n"
                        " 10 probes in 5 accesses (avg 2.0 p/a)\n");
}

TEST_F(HashTableTest, TableWithoutAnArenaOwnsAndDestroysItsOwn) {
    auto* t = xhashtable_create<uint32_t, int>(100, nullptr, Identity{});
    EXPECT_TRUE(t->owns_arena);
    // The pointer is taken now because t may not be used after the destroy. A cleared magic then
    // shows that the arena went with the table.
    Arena* own = t->arena;
    EXPECT_EQ(t->alloc, 128u);
    xhashtable_insert(t, 1u, 1);
    arena_check(own);
    xhashtable_destroy(t);
    EXPECT_EQ(own->magic, 0u);
}

uint32_t plain_hash(const char* const& key) { return static_cast<uint32_t>(key[0]); }
// Compares the text, not the pointers, so two buffers holding the same word are one key. Like
// plain_hash it reads through the key, which is why a null key has to be stopped before either is
// called.
bool plain_equals(const char* const& stored, const char* const& key) { return std::string(stored) == key; }

TEST_F(HashTableTest, ChecksRejectMissingArgumentsAndNullKeys) {
    const char* module = "util/xhashtable";
    testing::expect_check_failure([&] { xhashtable_create<uint32_t, int>(0, arena, Identity{}); }, "nelements > 0",
                                  module);
    using HashFn = uint32_t (*)(const char* const&);
    using EqualsFn = bool (*)(const char* const&, const char* const&);
    testing::expect_check_failure(
        [&] { xhashtable_create<const char*, int>(8, arena, HashFn{nullptr}, NoSecondHash{}, &plain_equals); },
        "hashFunc1 && compareFunc", module);
    testing::expect_check_failure(
        [&] { xhashtable_create<const char*, int>(8, arena, &plain_hash, NoSecondHash{}, EqualsFn{nullptr}); },
        "hashFunc1 && compareFunc", module);

    auto* t = xhashtable_create<const char*, int>(8, arena, &plain_hash, NoSecondHash{}, &plain_equals);
    std::string key = "alpha";
    std::string same = "alpha";
    xhashtable_insert(t, key.c_str(), 1);
    EXPECT_EQ(xhashtable_insert(t, same.c_str(), 2), std::optional<int>(1));
    // EXPECT_EQ on two char pointers compares addresses: the value was replaced, but the key is
    // still the first pointer, so the first string has to outlive the entry.
    EXPECT_EQ(xhashtable_find(t, key.c_str())->key, key.c_str());  // the stored key stays
    testing::expect_check_failure([&] { xhashtable_insert(t, nullptr, 3); }, "tab && key", module);
    testing::expect_check_failure([&] { xhashtable_find(t, nullptr); }, "tab && key", module);
    testing::expect_check_failure([&] { xhashtable_remove(t, nullptr); }, "tab && key", module);
}

TEST_F(HashTableTest, ProbeSequenceWithoutAFreeSlotIsAnInternalError) {
    auto* t = xhashtable_create<uint32_t, int>(16, arena, Identity{}, StepSeven{});
    // Not reachable through the operations (the load rule keeps a free slot);
    // forced here by marking every slot removed.
    for (uint32_t i = 0; i < t->alloc; ++i) t->state[i] = SlotState::Tombstone;
    try {
        // With step seven the search meets all 16 slots once, finds neither the key nor an empty
        // slot, and must stop by itself instead of circling.
        xhashtable_find(t, 1u);
        ADD_FAILURE() << "probe ended";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.message.rfind("internal error util/xhashtable:", 0), 0u) << e.message;
        EXPECT_NE(e.message.find("!X "), std::string::npos);
    }
    EXPECT_EQ(t->probes, 16u);
}

// Random operations on keys of a small universe with a hash that collides
// often, against a std::map.
template <class Table>
void run_against_map(Table* t, uint32_t seed) {
    // A fixed seed repeats the same operations in each run, so the step printed with a failure can
    // be reached again.
    std::mt19937 rng(seed);
    std::map<uint32_t, int> model;
    for (int step = 0; step < 20000; ++step) {
        uint32_t key = rng() % 300;
        int value = static_cast<int>(rng() % 1000);
        switch (rng() % 4) {
        case 0:
        case 1: {
            auto old = xhashtable_insert(t, key, value);
            auto it = model.find(key);
            ASSERT_EQ(old.has_value(), it != model.end()) << step;
            if (old) {
                ASSERT_EQ(*old, it->second);
            }
            model[key] = value;
            break;
        }
        case 2: {
            auto removed = xhashtable_remove(t, key);
            auto it = model.find(key);
            ASSERT_EQ(removed.has_value(), it != model.end()) << step;
            if (removed) {
                ASSERT_EQ(*removed, it->second);
                model.erase(it);
            }
            break;
        }
        default: {
            auto* slot = xhashtable_find(t, key);
            auto it = model.find(key);
            ASSERT_EQ(slot != nullptr, it != model.end()) << step;
            if (slot) {
                ASSERT_EQ(slot->value, it->second);
            }
        }
        }
        ASSERT_EQ(xhashtable_count(t), model.size());
        // One slot past the 0.9 rule at most, so a free slot always remains.
        ASSERT_LE(t->count + t->deleted, t->alloc * 9 / 10 + 1);
    }
    std::map<uint32_t, int> seen;
    HashTableIter<Table> it;
    typename Table::Slot entry;
    uint32_t last_position = 0;
    for (bool more = xhashtable_first(t, it, entry); more; more = xhashtable_next(it, entry)) {
        // emplace reports false for a key seen before, so an entry visited twice fails here; the
        // final comparison of the maps could not tell.
        ASSERT_TRUE(seen.emplace(entry.key, entry.value).second);
        ASSERT_GE(it.position, last_position);
        last_position = it.position;
    }
    EXPECT_EQ(seen, model);
}

// Eight neighbouring keys share a hash, so the 300 keys have 38 hashes between them and collide
// often.
struct Clustered {
    uint32_t operator()(uint32_t k) const { return k / 8; }
};
// The product wraps modulo 2 to the 32, and because the factor is odd, different keys keep
// different hashes.
struct Scramble {
    uint32_t operator()(uint32_t k) const { return k * 2654435761u; }
};

TEST_F(HashTableTest, BehavesLikeAMapUnderRandomOperations) {
    // Asking for one element gives 16 slots, so this table and the next have to grow during the
    // run.
    run_against_map(xhashtable_create<uint32_t, int>(1, arena, Clustered{}), 1);
    run_against_map(xhashtable_create<uint32_t, int>(1, arena, Clustered{}, Scramble{}), 2);
    // As a step hash, Clustered gives 0 for keys 0 to 7 and even numbers for many others. Used as
    // they are, such steps would miss slots, so this run depends on the table making them odd.
    run_against_map(xhashtable_create<uint32_t, int>(64, arena, Scramble{}, Clustered{}), 3);
}

}  // namespace
}  // namespace lodex
