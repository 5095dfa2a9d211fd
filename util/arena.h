// Region allocation for the support library and the compressor.
//
// Small records are carved out of large chunks by bumping a pointer; no
// block is ever freed on its own. Memory comes back only by releasing
// everything allocated since a mark, or by destroying the arena. Chunks are
// never handed back to the system allocator: released and destroyed chunks
// go into the chunk pool and serve later arenas for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <type_traits>

namespace lodex {

// Every size is rounded up to this unit and every block starts on it: the
// width of the pointers and words stored in arena blocks on this host.
inline constexpr size_t ARENA_ALIGN = sizeof(void*);
inline constexpr size_t ARENA_CHUNK_SIZE = 12288;
inline constexpr uint32_t ARENA_MAGIC = 0xF3E63A61;

// The two-word header every chunk begins with.
struct ArenaChunk {
    ArenaChunk* next;  // following chunk in an arena's chain or in the pool
    char* end;         // one past the last usable byte
};

struct ArenaMark {
    ArenaChunk* prev_chunk;
    ArenaMark* prev_mark;
    size_t saved_usage;
};

struct ArenaPool;

// The header at the start of an arena's first chunk: the arena is that chunk.
struct Arena {
    ArenaChunk chunk;  // next and end of the first chunk
    uint32_t magic;    // ARENA_MAGIC while the arena lives, 0 once destroyed
    ArenaChunk* current;
    char* free;
    char* limit;
    ArenaChunk* mark_chunk;  // chunk that was current at the innermost live mark
    ArenaMark* mark;         // innermost live mark
    size_t usage;            // bytes handed out and not released
    size_t peak;
    ArenaPool* pool;  // where this arena's chunks go back to
};

// The chunk pool and the counters shared by every arena made from it. The
// process has one (arena_default_pool); a test may make its own to watch the
// counters from a clean start.
struct ArenaPool {
    ArenaPool() = default;
    ArenaPool(const ArenaPool&) = delete;
    ArenaPool& operator=(const ArenaPool&) = delete;
    // Gives the pooled chunks back to the system; chunks of arenas still
    // alive are not the pool's and stay where they are.
    ~ArenaPool();

    ArenaChunk* head = nullptr;  // chunks of no arena, most recently returned first
    uint64_t total_obtained = 0;  // bytes requested from the system, never decreases
    uint64_t global_usage = 0;    // sum of usage over the live arenas
    uint64_t global_peak = 0;
    bool statistics = false;  // the two reports print only while it is on
    void* (*system_alloc)(size_t) = std::malloc;
};

ArenaPool& arena_default_pool();

// Capacity of a chunk measured the way every chunk is sized: an Arena
// header, then the capacity.
size_t arena_chunk_capacity(const ArenaChunk* chunk);

Arena* arena_create(ArenaPool& pool = arena_default_pool());
// n uninitialised bytes, never null; an exhausted system allocator ends the
// run with status -1.
void* arena_alloc(Arena* a, size_t n);
// As arena_alloc, with exactly n bytes (not the rounded size) cleared.
void* arena_alloc_zeroed(Arena* a, size_t n);
// The block enlarged in place when it is the most recent one and the chunk
// has room, else a new block holding a copy (the old one stays allocated).
void* arena_grow(Arena* a, size_t new_size, void* block, size_t old_size);
ArenaMark* arena_mark(Arena* a);
// Frees everything allocated since the innermost live mark, the mark included.
void arena_release(Arena* a);
void arena_destroy(Arena* a);
// Returns only if a is a live arena; otherwise ends the run with status -1.
void arena_check(const Arena* a);

void arena_report(const ArenaPool& pool, std::ostream& os);
void arena_report(std::ostream& os);
void arena_report();
void arena_report_usage(const Arena* a, std::ostream& os);
void arena_report_usage(const Arena* a);

// Arrays of plain records: the arena runs no constructors or destructors.
template <class T>
T* arena_alloc_array(Arena* a, size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= ARENA_ALIGN);
    return static_cast<T*>(arena_alloc(a, count * sizeof(T)));
}

template <class T>
T* arena_alloc_zeroed_array(Arena* a, size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= ARENA_ALIGN);
    return static_cast<T*>(arena_alloc_zeroed(a, count * sizeof(T)));
}

}  // namespace lodex
