// Open-addressing hash table with double hashing over a power-of-two number
// of slots, deletion by tombstones and growth by doubling; every byte of it
// lives in an arena, the caller's or one the table owns.
//
// The table is a template over the key, the value, the primary hash, an
// optional step hash, the equality and an optional removal callback. Keys
// and values are plain records (the arena runs no destructors); hashes give
// an unsigned 32-bit value; equality is called as (stored key, key) and gives
// true when they are equal. Function pointers may stand for any of the
// callbacks; a null step hash or removal callback counts as none given.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

#include "util/arena.h"
#include "util/run_exit.h"

namespace lodex {

// Hash2 of a table that probes linearly.
struct NoSecondHash {};
// OnRemove of a table whose entries need no last word.
struct NoRemoveCallback {};

// Bytes the statistics report charges per slot: a 4-byte key, a 4-byte value
// and a tombstone byte, whatever the size of this table's slots.
inline constexpr uint32_t XHASHTABLE_BYTES_PER_SLOT = 9;

// 16 when n <= 16, otherwise the smallest power of two >= n.
uint32_t xhashtable_capacity(uint32_t n);

void xhashtable_write_stats(std::ostream& os, uint32_t count, uint32_t deleted, uint32_t alloc,
                            uint64_t probes, uint64_t lookups, uint64_t leaked);

// A probe sequence that met no free slot; the load rule makes this an
// internal error.
[[noreturn]] void xhashtable_probe_exhausted(int line);

// The state byte of a slot. A live slot's byte also carries seven bits of
// its key's hashes, so that a probe reads the key itself only where they
// agree: most steps of a probe stay in the small array of state bytes.
// An enumeration rather than a character type, which the compiler would
// take to alias everything else the table writes.
enum class SlotState : uint8_t {
    Unused = 0,     // never held an entry: ends every probe sequence
    Tombstone = 1,  // removed; key and value stay in the slot
    Live = 0x80,    // with the seven bits below it
};

inline bool slot_live(SlotState state) {
    return (static_cast<uint8_t>(state) & static_cast<uint8_t>(SlotState::Live)) != 0;
}

template <class Key, class Value, class Hash1, class Hash2 = NoSecondHash, class Equals = std::equal_to<Key>,
          class OnRemove = NoRemoveCallback>
struct HashTable {
    static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_destructible_v<Key>);
    static_assert(std::is_trivially_copyable_v<Value> && std::is_trivially_destructible_v<Value>);
    static_assert(std::is_trivially_destructible_v<Hash1> && std::is_trivially_destructible_v<Hash2> &&
                  std::is_trivially_destructible_v<Equals> && std::is_trivially_destructible_v<OnRemove>);

    struct Slot {
        Key key;
        Value value;
    };
    using KeyType = Key;
    using ValueType = Value;

    Arena* arena;
    bool owns_arena;
    uint32_t alloc;    // number of slots, a power of two >= 16
    uint32_t count;    // live entries
    uint32_t deleted;  // tombstones
    Slot* slots;
    SlotState* state;  // one per slot
    Hash1 hash1;
    Hash2 hash2;
    Equals equals;
    OnRemove on_remove;
    uint64_t lookups;  // probe sequences run
    uint64_t probes;   // slots visited
    uint64_t leaked;   // bytes of slot arrays abandoned by growth
};

template <class Table>
struct HashTableIter {
    Table* table;
    uint32_t position;
    uint32_t visited;
};

namespace xhashtable_detail {

inline constexpr const char* kModule = "util/xhashtable";

template <class F>
bool is_given(const F& f) {
    if constexpr (std::is_pointer_v<F>) return f != nullptr;
    else return true;
}

template <class Key>
bool key_given(const Key& key) {
    if constexpr (std::is_pointer_v<Key>) return key != nullptr;
    else return true;
}

// Eight bytes, so that it comes back in one register.
struct ProbeResult {
    uint32_t slot;
    SlotState state;  // of the key's slot once it is live
    bool present;
};

// Equal keys have equal primary hashes (or the first probe would miss), so
// a state byte that differs rules a key out.
inline SlotState live_state(uint32_t hash1) {
    uint32_t bits = (hash1 * 0x9E3779B1u) >> 25;
    return static_cast<SlotState>(static_cast<uint8_t>(SlotState::Live) | bits);
}

template <class Table>
ProbeResult probe(Table* t, const typename Table::KeyType& key) {
    t->lookups += 1;
    const uint32_t mask = t->alloc - 1;
    const uint32_t hash1 = static_cast<uint32_t>(t->hash1(key));
    uint32_t h = hash1 & mask;
    uint32_t step = 1;
    if constexpr (!std::is_same_v<decltype(t->hash2), NoSecondHash>) {
        if (is_given(t->hash2)) {
            // Odd, so that the sequence reaches every slot of the power of two.
            step = (static_cast<uint32_t>(t->hash2(key)) & mask) | 1;
            LODEX_CHECK_TEXT(kModule, "i2 > 0 && i2 < alloc", step > 0 && step < t->alloc);
        }
    }
    const SlotState live = live_state(hash1);
    const SlotState* state = t->state;
    const auto* slots = t->slots;
    bool have_tombstone = false;
    uint32_t first_tombstone = 0;
    for (uint32_t visited = 1; visited <= t->alloc; ++visited) {
        const SlotState s = state[h];
        if (s == SlotState::Tombstone) {
            if (!have_tombstone) {
                have_tombstone = true;
                first_tombstone = h;
            }
        } else if (s == SlotState::Unused) {
            t->probes += visited;
            return {have_tombstone ? first_tombstone : h, live, false};
        } else if (s == live && t->equals(slots[h].key, key)) {
            t->probes += visited;
            return {h, live, true};
        }
        h = (h + step) & mask;
    }
    t->probes += t->alloc;
    xhashtable_probe_exhausted(__LINE__);
}

// Stores a key known to be absent where its probe ended.
template <class Table>
void store(Table* t, const ProbeResult& at, const typename Table::KeyType& key,
           const typename Table::ValueType& value) {
    const uint32_t slot = at.slot;
    if (t->state[slot] == SlotState::Tombstone) t->deleted -= 1;
    t->state[slot] = at.state;
    t->slots[slot].key = key;
    t->slots[slot].value = value;
    t->count += 1;
}

// Puts the live entries of the old arrays into the table's fresh ones, in
// old slot order; the counters of probing do not count the rebuild.
template <class Table>
void reinsert_live(Table* t, const typename Table::Slot* old_slots, const SlotState* old_state, uint32_t old_alloc) {
    uint64_t lookups = t->lookups;
    uint64_t probes = t->probes;
    for (uint32_t i = 0; i < old_alloc; ++i) {
        if (!slot_live(old_state[i])) continue;
        store(t, probe(t, old_slots[i].key), old_slots[i].key, old_slots[i].value);
    }
    t->lookups = lookups;
    t->probes = probes;
    t->deleted = 0;
}

template <class Table>
void enlarge(Table* t) {
    using Slot = typename Table::Slot;
    t->leaked += static_cast<uint64_t>(t->alloc) * XHASHTABLE_BYTES_PER_SLOT;
    const Slot* old_slots = t->slots;
    const SlotState* old_state = t->state;
    uint32_t old_alloc = t->alloc;
    t->alloc *= 2;
    t->slots = arena_alloc_zeroed_array<Slot>(t->arena, t->alloc);
    t->state = arena_alloc_zeroed_array<SlotState>(t->arena, t->alloc);
    t->count = 0;
    t->deleted = 0;
    reinsert_live(t, old_slots, old_state, old_alloc);
}

// Clears the tombstones of a table at the same size, through copies that a
// mark gives back to the arena at once.
template <class Table>
void rebuild(Table* t) {
    using Slot = typename Table::Slot;
    arena_mark(t->arena);
    Slot* slots_copy = arena_alloc_array<Slot>(t->arena, t->alloc);
    SlotState* state_copy = arena_alloc_array<SlotState>(t->arena, t->alloc);
    std::memcpy(static_cast<void*>(slots_copy), t->slots, sizeof(Slot) * t->alloc);
    std::memcpy(state_copy, t->state, sizeof(SlotState) * t->alloc);
    std::memset(static_cast<void*>(t->slots), 0, sizeof(Slot) * t->alloc);
    std::memset(t->state, 0, sizeof(SlotState) * t->alloc);
    t->count = 0;
    t->deleted = 0;
    reinsert_live(t, slots_copy, state_copy, t->alloc);
    arena_release(t->arena);
}

// Before an insertion: a table over 90% full of entries and tombstones
// grows, or, holding only tombstones, is cleared at its size. The share is
// compared in whole numbers; it is never exactly 90% of a power of two, so
// this is the same test as one in floating point against 0.9.
template <class Table>
void make_room(Table* t) {
    if (uint64_t{t->count + t->deleted} * 10 > uint64_t{t->alloc} * 9) {
        if (t->count >= 1) enlarge(t);
        else rebuild(t);
    }
}

template <class Table>
bool fill(HashTableIter<Table>& it, typename Table::Slot& out) {
    Table* t = it.table;
    for (; it.position < t->alloc; ++it.position) {
        if (slot_live(t->state[it.position])) {
            out = t->slots[it.position];
            return true;
        }
    }
    out = typename Table::Slot{};
    return false;
}

}  // namespace xhashtable_detail

template <class Key, class Value, class Hash1, class Hash2 = NoSecondHash, class Equals = std::equal_to<Key>,
          class OnRemove = NoRemoveCallback>
HashTable<Key, Value, Hash1, Hash2, Equals, OnRemove>* xhashtable_create(uint32_t nelements, Arena* arena,
                                                                        Hash1 hash1, Hash2 hash2 = {},
                                                                        Equals equals = {},
                                                                        OnRemove on_remove = {}) {
    using Table = HashTable<Key, Value, Hash1, Hash2, Equals, OnRemove>;
    using xhashtable_detail::is_given;
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "nelements > 0", nelements > 0);
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "hashFunc1 && compareFunc", is_given(hash1) && is_given(equals));
    bool owns = arena == nullptr;
    if (owns) arena = arena_create();
    static_assert(alignof(Table) <= ARENA_ALIGN);
    void* record = arena_alloc(arena, sizeof(Table));
    uint32_t alloc = xhashtable_capacity(nelements);
    auto* slots = arena_alloc_zeroed_array<typename Table::Slot>(arena, alloc);
    auto* state = arena_alloc_zeroed_array<SlotState>(arena, alloc);
    auto* t = new (record) Table{arena, owns, alloc, 0, 0, slots, state, hash1, hash2, equals, on_remove, 0, 0, 0};
    return t;
}

template <class Table>
void xhashtable_destroy(Table* t) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "t", t != nullptr);
    if constexpr (!std::is_same_v<decltype(t->on_remove), NoRemoveCallback>) {
        if (xhashtable_detail::is_given(t->on_remove)) {
            for (uint32_t i = 0; i < t->alloc; ++i)
                if (slot_live(t->state[i])) t->on_remove(t->slots[i].key, t->slots[i].value);
        }
    }
    if (t->owns_arena) arena_destroy(t->arena);
}

template <class Table>
uint32_t xhashtable_count(const Table* t) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "tab", t != nullptr);
    return t->count;
}

// The slot of the live entry whose key equals key, or null. Valid until the
// next insertion.
template <class Table>
typename Table::Slot* xhashtable_find(Table* t, const typename Table::KeyType& key) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "tab && key", t != nullptr && xhashtable_detail::key_given(key));
    xhashtable_detail::ProbeResult r = xhashtable_detail::probe(t, key);
    return r.present ? &t->slots[r.slot] : nullptr;
}

// Replaces the value of an equal live key (the stored key stays) and gives
// the old value back; otherwise stores the pair and gives nothing.
template <class Table>
std::optional<typename Table::ValueType> xhashtable_insert(Table* t, const typename Table::KeyType& key,
                                                           const typename Table::ValueType& value) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "tab && key", t != nullptr && xhashtable_detail::key_given(key));
    xhashtable_detail::make_room(t);
    xhashtable_detail::ProbeResult r = xhashtable_detail::probe(t, key);
    if (r.present) {
        typename Table::ValueType old = t->slots[r.slot].value;
        t->slots[r.slot].value = value;
        return old;
    }
    xhashtable_detail::store(t, r, key, value);
    return std::nullopt;
}

// The slot of the live entry whose key equals key, or, when there is none,
// the slot where the pair is now stored (inserted true): one probe sequence
// where a find and an insertion would run two. Valid until the next
// insertion.
template <class Table>
std::pair<typename Table::Slot*, bool> xhashtable_find_or_insert(Table* t, const typename Table::KeyType& key,
                                                                const typename Table::ValueType& value) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "tab && key", t != nullptr && xhashtable_detail::key_given(key));
    xhashtable_detail::make_room(t);
    xhashtable_detail::ProbeResult r = xhashtable_detail::probe(t, key);
    if (r.present) return {&t->slots[r.slot], false};
    xhashtable_detail::store(t, r, key, value);
    return {&t->slots[r.slot], true};
}

// Turns the entry of an equal live key into a tombstone and gives its value.
template <class Table>
std::optional<typename Table::ValueType> xhashtable_remove(Table* t, const typename Table::KeyType& key) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "tab && key", t != nullptr && xhashtable_detail::key_given(key));
    xhashtable_detail::ProbeResult r = xhashtable_detail::probe(t, key);
    if (!r.present) return std::nullopt;
    auto& slot = t->slots[r.slot];
    if constexpr (!std::is_same_v<decltype(t->on_remove), NoRemoveCallback>) {
        if (xhashtable_detail::is_given(t->on_remove)) t->on_remove(slot.key, slot.value);
    }
    t->state[r.slot] = SlotState::Tombstone;
    t->deleted += 1;
    t->count -= 1;
    return slot.value;
}

// Iteration in slot order; out receives a copy of each live entry, and an
// empty entry once the table is exhausted.
template <class Table>
bool xhashtable_first(Table* t, HashTableIter<Table>& it, typename Table::Slot& out) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "t && i && e", t != nullptr);
    it = HashTableIter<Table>{t, 0, 0};
    return xhashtable_detail::fill(it, out);
}

template <class Table>
bool xhashtable_more(const HashTableIter<Table>& it) {
    return it.visited < it.table->count;
}

template <class Table>
bool xhashtable_next(HashTableIter<Table>& it, typename Table::Slot& out) {
    it.visited += 1;
    it.position += 1;
    return xhashtable_detail::fill(it, out);
}

template <class Table>
void xhashtable_print_stats(const Table* t, std::ostream& os) {
    LODEX_CHECK_TEXT(xhashtable_detail::kModule, "t", t != nullptr);
    xhashtable_write_stats(os, t->count, t->deleted, t->alloc, t->probes, t->lookups, t->leaked);
}

}  // namespace lodex
