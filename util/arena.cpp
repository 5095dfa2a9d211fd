/*
 * Hands out memory by moving a free pointer through a chain of chunks, and gives chunks back to a
 * pool in bulk instead of freeing single blocks. An Arena lives at the start of its own first
 * chunk, and arena_alloc links a further chunk when the current one lacks room. arena_mark and
 * arena_release work as a stack: a release returns to the latest mark. Chunks dropped by
 * arena_release or arena_destroy go to the head of the pool's list, which obtain_chunk searches
 * before it asks the system allocator.
 */
#include "util/arena.h"

#include <cstring>
#include <new>

#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "util/arena";

// Requests beyond this cannot be sized without overflow; they are treated
// as a failure of the system allocator.
constexpr size_t kLargestRequest = SIZE_MAX / 4;

// The mask works only for a power of two: with an alignment of 8, 13 becomes 16 and 0 stays 0.
size_t round_up(size_t n) { return (n + (ARENA_ALIGN - 1)) & ~(ARENA_ALIGN - 1); }

char* align_up(char* p) {
    auto address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char*>((address + (ARENA_ALIGN - 1)) & ~uintptr_t(ARENA_ALIGN - 1));
}

char* chunk_start(ArenaChunk* chunk) { return reinterpret_cast<char*>(chunk); }

// Data of a chunk that is not an arena's first chunk follows its own header.
char* chunk_data(ArenaChunk* chunk) { return align_up(chunk_start(chunk) + sizeof(ArenaChunk)); }

[[noreturn]] void system_allocator_failed(size_t bytes) {
    throw RunExit(-1, strprintf("Arena: Malloc could not allocate %llu bytes of memory.\n",
                                static_cast<unsigned long long>(bytes)));
}

// First fit from the pool head, else a fresh chunk from the system; an
// oversized request gets a further standard chunk of headroom.
ArenaChunk* obtain_chunk(ArenaPool& pool, size_t n) {
    for (ArenaChunk** link = &pool.head; *link; link = &(*link)->next) {
        ArenaChunk* chunk = *link;
        if (arena_chunk_capacity(chunk) >= n) {
            *link = chunk->next;
            return chunk;
        }
    }
    if (n > kLargestRequest) system_allocator_failed(n);
    if (n > ARENA_CHUNK_SIZE) n += ARENA_CHUNK_SIZE;
    size_t bytes = sizeof(Arena) + ARENA_ALIGN + n;
    void* memory = pool.system_alloc(bytes);
    if (!memory) system_allocator_failed(bytes);
    pool.total_obtained += bytes;
    auto* chunk = new (memory) ArenaChunk;
    chunk->end = chunk_start(chunk) + sizeof(Arena) + n;
    return chunk;
}

void count_handed_out(Arena* a, size_t bytes) {
    a->usage += bytes;
    a->pool->global_usage += bytes;
    if (a->pool->global_usage > a->pool->global_peak) a->pool->global_peak = a->pool->global_usage;
    if (a->usage > a->peak) a->peak = a->usage;
}

}  // namespace

ArenaPool::~ArenaPool() {
    // Frees only chunks that were given back; those of a live arena are not in this list.
    // system_alloc must return memory that free accepts.
    while (head) {
        ArenaChunk* next = head->next;
        std::free(head);
        head = next;
    }
}

ArenaPool& arena_default_pool() {
    // Never destroyed: arenas may outlive every static object.
    static ArenaPool* pool = new ArenaPool;
    return *pool;
}

size_t arena_chunk_capacity(const ArenaChunk* chunk) {
    return static_cast<size_t>(chunk->end - reinterpret_cast<const char*>(chunk)) - sizeof(Arena);
}

Arena* arena_create(ArenaPool& pool) {
    ArenaChunk* chunk = obtain_chunk(pool, ARENA_CHUNK_SIZE);
    // Saved first, because the new Arena is built over the chunk header that holds it.
    char* end = chunk->end;
    auto* a = new (chunk) Arena;
    a->chunk.next = nullptr;
    a->chunk.end = end;
    a->magic = ARENA_MAGIC;
    a->current = &a->chunk;
    a->free = align_up(chunk_start(chunk) + sizeof(Arena));
    a->limit = end;
    a->mark_chunk = nullptr;
    a->mark = nullptr;
    a->usage = 0;
    a->peak = 0;
    a->pool = &pool;
    return a;
}

void* arena_alloc(Arena* a, size_t n) {
    if (n > kLargestRequest) system_allocator_failed(n);
    size_t b = round_up(n);
    // A request of 0 takes no space, so the next block may get the same address. When a new chunk
    // is needed, the rest of the old one stays unused until a release moves the free pointer back.
    if (static_cast<size_t>(a->limit - a->free) < b) {
        ArenaChunk* chunk = obtain_chunk(*a->pool, b <= ARENA_CHUNK_SIZE ? ARENA_CHUNK_SIZE : b);
        // The next link of the current chunk can be stale, left from the pool or an earlier
        // release. It is written here, or on return to the pool, before anything reads it.
        a->current->next = chunk;
        a->current = chunk;
        a->free = chunk_data(chunk);
        a->limit = chunk->end;
    }
    void* block = a->free;
    a->free += b;
    count_handed_out(a, b);
    return block;
}

void* arena_alloc_zeroed(Arena* a, size_t n) {
    void* block = arena_alloc(a, n);
    std::memset(block, 0, n);
    return block;
}

void* arena_grow(Arena* a, size_t new_size, void* block, size_t old_size) {
    if (new_size > kLargestRequest) system_allocator_failed(new_size);
    size_t new_bytes = round_up(new_size);
    size_t old_bytes = round_up(old_size);
    if (new_bytes <= old_bytes) return block;
    char* start = static_cast<char*>(block);
    // Only the latest block can grow in place, as its end is the free pointer. Any other is copied
    // and its old bytes stay counted. A block older than a mark thus moves beyond the mark, and
    // the matching release drops the copy.
    if (start + old_bytes == a->free && new_bytes <= static_cast<size_t>(a->limit - start)) {
        a->free = start + new_bytes;
        // Growth in place hands out bytes as surely as a new block does.
        count_handed_out(a, new_bytes - old_bytes);
        return block;
    }
    void* grown = arena_alloc(a, new_bytes);
    std::memcpy(grown, block, old_bytes);
    return grown;
}

ArenaMark* arena_mark(Arena* a) {
    // Taken before the record is allocated: the release frees the record too.
    size_t saved_usage = a->usage;
    auto* mark = static_cast<ArenaMark*>(arena_alloc(a, sizeof(ArenaMark)));
    mark->prev_chunk = a->mark_chunk;
    mark->prev_mark = a->mark;
    mark->saved_usage = saved_usage;
    // Read after the allocation, which may have moved the arena to a new chunk: this must be the
    // chunk that holds the mark.
    a->mark_chunk = a->current;
    a->mark = mark;
    return mark;
}

void arena_release(Arena* a) {
    // A release without its mark would read through a null mark.
    LODEX_CHECK_TEXT(kModule, "a->mark", a->mark != nullptr);
    ArenaChunk* last = a->current;
    ArenaChunk* marked = a->mark_chunk;
    ArenaMark* mark = a->mark;
    a->current = marked;
    a->free = reinterpret_cast<char*>(mark);
    a->limit = marked->end;
    a->mark_chunk = mark->prev_chunk;
    a->mark = mark->prev_mark;
    // With 100 bytes saved and 180 in use, both counters drop by 80; the peaks stay.
    a->pool->global_usage -= a->usage - mark->saved_usage;
    a->usage = mark->saved_usage;
    // The chunks after the marked one, up to last, go to the pool in one splice. If both are the
    // same chunk there is nothing to return, and marked->next may be stale.
    if (last != marked) {
        last->next = a->pool->head;
        a->pool->head = marked->next;
    }
}

void arena_destroy(Arena* a) {
    ArenaPool& pool = *a->pool;
    a->current->next = pool.head;
    // The Arena itself lies in this memory, which stays allocated, so arena_check can still see
    // the cleared magic until the chunk is reused.
    pool.head = &a->chunk;
    pool.global_usage -= a->usage;
    a->magic = 0;
}

void arena_check(const Arena* a) {
    if (!a || a->magic != ARENA_MAGIC) throw RunExit(-1, "Arena: Bad Arena passed as argument.\n");
}

void arena_report(const ArenaPool& pool, std::ostream& os) {
    if (!pool.statistics) return;
    // A total of 4000 with a peak of 1000 gives 25.00%.
    auto total = static_cast<double>(pool.total_obtained);
    auto peak = static_cast<double>(pool.global_peak);
    // With nothing obtained there is nothing to utilise.
    double utilization = total == 0 ? 0.0 : 100.0 - 100.0 * (total - peak) / total;
    oprintf(os, "\nMaximum space allocated: %llu bytes\n", static_cast<unsigned long long>(pool.global_peak));
    oprintf(os, "Total space consumed in chunks: %llu bytes\n",
            static_cast<unsigned long long>(pool.total_obtained));
    oprintf(os, "%1.2f%% utilization\n\n", utilization);
}

void arena_report(std::ostream& os) { arena_report(arena_default_pool(), os); }

void arena_report() { arena_report(std::cerr); }

void arena_report_usage(const Arena* a, std::ostream& os) {
    if (!a->pool->statistics) return;
    oprintf(os, "current:\t%10llu bytes, max:\t%10llu bytes\n", static_cast<unsigned long long>(a->usage),
            static_cast<unsigned long long>(a->peak));
}

void arena_report_usage(const Arena* a) { arena_report_usage(a, std::cerr); }

}  // namespace lodex
