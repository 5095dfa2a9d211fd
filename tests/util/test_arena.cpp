/*
 * Exercises the arena allocator: how it carves blocks out of chunks, unwinds to marks, hands
 * chunks back to a pool and ends the run when memory cannot be had. Each test has its own
 * ArenaPool, whose counters and list of free chunks are shared by the arenas made from it, so a
 * test can destroy one arena and watch the next being built of the same memory. The tests read the
 * fields of Arena and ArenaPool directly, beside the pointers returned. The last one compares a
 * long random run with a simple model of blocks and marks.
 */
#include "util/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "support/expect_check.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

// Every test starts from an empty pool with zero counters.
class ArenaTest : public ::testing::Test {
protected:
    ArenaPool pool;

    // The chunks of the pool, in no particular order: which pooled chunk
    // serves a request is the arena's own business, that one does and that
    // no memory is lost is what it promises.
    std::set<const void*> pooled() const {
        // Holds plain addresses because the tests compare them with Arena pointers too: an arena's
        // first chunk starts at the arena's own address, so a destroyed arena turns up here under
        // the pointer its owner had.
        std::set<const void*> chunks;
        for (ArenaChunk* c = pool.head; c; c = c->next) EXPECT_TRUE(chunks.insert(c).second) << "pooled twice";
        return chunks;
    }
    // The first block of a new arena follows the whole Arena header, not just the ArenaChunk
    // inside it; later chunks carry only the smaller ArenaChunk header.
    static char* first_data(Arena* a) { return reinterpret_cast<char*>(a) + sizeof(Arena); }
    static size_t room(const Arena* a) { return static_cast<size_t>(a->limit - a->free); }
};

// What one standard chunk costs the system allocator: the larger of the two headers, slack for
// alignment and the usable bytes. Every standard chunk is asked for at this size, so that any of
// them can later be made into an arena.
constexpr size_t kChunkRequest = sizeof(Arena) + ARENA_ALIGN + ARENA_CHUNK_SIZE;

TEST_F(ArenaTest, CreateGivesAFreshStandardChunk) {
    Arena* a = arena_create(pool);
    EXPECT_EQ(a->magic, ARENA_MAGIC);
    EXPECT_EQ(a->current, &a->chunk);
    EXPECT_EQ(a->free, first_data(a));
    EXPECT_EQ(room(a), ARENA_CHUNK_SIZE);
    EXPECT_EQ(a->mark, nullptr);
    EXPECT_EQ(a->mark_chunk, nullptr);
    EXPECT_EQ(arena_chunk_capacity(&a->chunk), ARENA_CHUNK_SIZE);
    EXPECT_EQ(pool.total_obtained, kChunkRequest);
    arena_check(a);
    arena_destroy(a);
}

TEST_F(ArenaTest, SizesAreRoundedAndZeroByteRequestsConsumeNothing) {
    Arena* a = arena_create(pool);
    char* start = a->free;
    // A request for zero bytes returns the current free position without moving it, so two in a
    // row give the same address, and the next real block starts there as well.
    EXPECT_EQ(arena_alloc(a, 0), start);
    EXPECT_EQ(arena_alloc(a, 0), start);
    EXPECT_EQ(a->usage, 0u);

    // Sizes round up to multiples of 8: 5 bytes take 8 and 1 byte takes 8, which makes the usage
    // 16.
    void* five = arena_alloc(a, 5);
    EXPECT_EQ(five, start);
    EXPECT_EQ(a->free, start + 8);
    void* one = arena_alloc(a, 1);
    EXPECT_EQ(one, start + 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % ARENA_ALIGN, 0u);
    EXPECT_EQ(a->usage, 16u);
    EXPECT_EQ(a->peak, 16u);
    EXPECT_EQ(pool.global_usage, 16u);
    arena_destroy(a);
    // Destroying the arena takes its 16 bytes off the pool's usage, while the peak keeps the
    // highest value reached.
    EXPECT_EQ(pool.global_usage, 0u);
    EXPECT_EQ(pool.global_peak, 16u);
}

TEST_F(ArenaTest, ZeroedAllocationClearsExactlyTheRequestedBytes) {
    Arena* a = arena_create(pool);
    arena_mark(a);
    // Dirties memory above the mark, so that leftovers show up when the same bytes are handed out
    // a second time.
    auto* dirty = static_cast<unsigned char*>(arena_alloc(a, 64));
    std::memset(dirty, 0xAA, 64);
    arena_release(a);
    // The release hands the same bytes out again, mark record included.
    auto* again = static_cast<unsigned char*>(arena_alloc(a, sizeof(ArenaMark)));
    // The block before this one took the place of the released mark record, so this one starts
    // where the dirty block did. Five bytes are cleared out of the eight consumed; bytes 5 to 7
    // still hold 0xAA, which shows that the padding is left alone.
    auto* zeroed = static_cast<unsigned char*>(arena_alloc_zeroed(a, 5));
    EXPECT_EQ(again + sizeof(ArenaMark), zeroed);
    EXPECT_EQ(a->free, reinterpret_cast<char*>(zeroed) + 8);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zeroed[i], 0) << i;
    for (int i = 5; i < 8; ++i) EXPECT_EQ(zeroed[i], 0xAA) << i;
    arena_destroy(a);
}

TEST_F(ArenaTest, StandardRequestThatDoesNotFitTakesAStandardChunk) {
    Arena* a = arena_create(pool);
    // These 8 bytes leave 12280 of the first chunk's 12288, so the full-chunk request after them
    // has to go elsewhere.
    arena_alloc(a, 8);
    void* block = arena_alloc(a, ARENA_CHUNK_SIZE);
    ArenaChunk* second = a->chunk.next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(a->current, second);
    EXPECT_EQ(arena_chunk_capacity(second), ARENA_CHUNK_SIZE);
    // A chunk after the first offers its capacity plus the difference of the headers.
    EXPECT_EQ(block, reinterpret_cast<char*>(second) + sizeof(ArenaChunk));
    // The chunk was sized for an Arena header but carries the smaller ArenaChunk one; after a
    // block of the full capacity the difference is still free.
    EXPECT_EQ(room(a), sizeof(Arena) - sizeof(ArenaChunk));
    EXPECT_EQ(pool.total_obtained, 2 * kChunkRequest);
    arena_destroy(a);
}

TEST_F(ArenaTest, StandardRequestIsServedFromThePoolWhenAChunkFits) {
    Arena* donor = arena_create(pool);
    arena_alloc(donor, 8);
    // Neither of these two full-chunk requests fits in what the chunk before has left, so the
    // donor ends with three chunks and gives three to the pool.
    arena_alloc(donor, ARENA_CHUNK_SIZE);
    arena_alloc(donor, ARENA_CHUNK_SIZE);
    arena_destroy(donor);
    const std::set<const void*> donated = pooled();
    ASSERT_EQ(donated.size(), 3u);
    uint64_t obtained = pool.total_obtained;

    Arena* a = arena_create(pool);
    EXPECT_EQ(donated.count(a), 1u) << "made of a pooled chunk";
    arena_alloc(a, 8);
    arena_alloc(a, ARENA_CHUNK_SIZE);
    // One pooled chunk became the arena and a second served the spill, so nothing new was obtained
    // and one of the three is left.
    EXPECT_EQ(pool.total_obtained, obtained);
    EXPECT_EQ(pooled().size(), 1u);
    arena_destroy(a);
}

TEST_F(ArenaTest, OversizedRequestGetsAStandardChunkOfHeadroom) {
    Arena* a = arena_create(pool);
    arena_alloc(a, 8);
    const size_t request = ARENA_CHUNK_SIZE + 8;
    void* block = arena_alloc(a, request - 4);  // rounds up to 12296
    ArenaChunk* big = a->current;
    // A request above the standard size gets its rounded size plus a standard chunk's worth: 12296
    // + 12288 = 24584 bytes. Later small requests can then go on in the same chunk.
    EXPECT_EQ(arena_chunk_capacity(big), request + ARENA_CHUNK_SIZE);
    EXPECT_EQ(pool.total_obtained, kChunkRequest + sizeof(Arena) + ARENA_ALIGN + request + ARENA_CHUNK_SIZE);
    EXPECT_EQ(static_cast<char*>(block) + request, a->free);
    EXPECT_EQ(a->usage, 8 + request);

    // Pooled, the big chunk serves a small arena whole.
    arena_destroy(a);
    const uint64_t obtained = pool.total_obtained;
    Arena* b = arena_create(pool);
    Arena* c = arena_create(pool);
    EXPECT_EQ(pool.total_obtained, obtained);
    // Together the two new arenas must occupy exactly the two pooled chunks, but which took which
    // is left open. The old pointer a serves only as an address here.
    EXPECT_EQ((std::set<const void*>{b, c}), (std::set<const void*>{a, big}));
    Arena* on_big = static_cast<void*>(b) == static_cast<void*>(big) ? b : c;
    // Made into an arena, the big chunk offers its full capacity of 24584 bytes, not just a
    // standard chunk's worth.
    EXPECT_EQ(room(on_big), request + ARENA_CHUNK_SIZE);
    EXPECT_EQ(pool.head, nullptr);
    arena_destroy(c);
    arena_destroy(b);
}

TEST_F(ArenaTest, FirstFitSkipsPooledChunksThatAreTooSmall) {
    Arena* donor = arena_create(pool);
    arena_alloc(donor, 8);
    arena_alloc(donor, ARENA_CHUNK_SIZE);
    ArenaChunk* standard = donor->current;
    // Gives a chunk of 40000 + 12288 = 52288 bytes, the only one of the three that can hold the
    // 30000 asked for below.
    arena_alloc(donor, 40000);
    ArenaChunk* big = donor->current;
    arena_destroy(donor);
    ASSERT_EQ(pooled(), (std::set<const void*>{donor, standard, big}));
    const uint64_t obtained = pool.total_obtained;

    Arena* a = arena_create(pool);
    arena_alloc(a, 8);
    arena_alloc(a, 30000);
    EXPECT_EQ(a->current, big) << "the one pooled chunk that fits";
    EXPECT_EQ(pool.total_obtained, obtained);
    // Left in the pool: the standard chunk the arena was not made of.
    const std::set<const void*> left = pooled();
    // One chunk left over also shows that the arena itself was made of a standard chunk: had it
    // been made of the big one, the 30000 bytes would have fitted there and two chunks would
    // remain.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(*left.begin(), static_cast<const void*>(a));
    EXPECT_TRUE(*left.begin() == static_cast<const void*>(donor) || *left.begin() == standard);
    arena_destroy(a);
}

TEST_F(ArenaTest, ReleaseAcrossChunksReturnsTheLaterChunksToThePoolFront) {
    Arena* a = arena_create(pool);
    arena_alloc(a, 100);
    // The 100 bytes count as 104. The value is taken before the mark because the mark's own record
    // lives in the arena and counts as usage until the release.
    size_t usage_before = a->usage;
    ArenaMark* mark = arena_mark(a);
    EXPECT_EQ(a->mark, mark);
    EXPECT_EQ(a->mark_chunk, &a->chunk);
    arena_alloc(a, 9000);
    arena_alloc(a, 9000);  // spills into a second chunk
    arena_alloc(a, 9000);  // and a third
    ArenaChunk* second = a->chunk.next;
    ArenaChunk* third = second->next;
    ASSERT_EQ(a->current, third);

    arena_release(a);
    EXPECT_EQ(a->current, &a->chunk);
    // The free position goes back to the mark record's own address, so the record is given up
    // together with the blocks after it.
    EXPECT_EQ(a->free, reinterpret_cast<char*>(mark));
    EXPECT_EQ(a->limit, a->chunk.end);
    EXPECT_EQ(a->mark, nullptr);
    EXPECT_EQ(a->mark_chunk, nullptr);
    EXPECT_EQ(a->usage, usage_before);
    EXPECT_EQ(pool.global_usage, usage_before);
    // The peak outlives the release: 104 bytes, the mark record and three blocks of 9000, a size
    // that is already a multiple of 8.
    EXPECT_EQ(a->peak, usage_before + sizeof(ArenaMark) + 3 * 9000);
    EXPECT_EQ(pooled(), (std::set<const void*>{second, third}));

    // The pooled chunks serve the next spill again.
    uint64_t obtained = pool.total_obtained;
    // The first chunk has 12288 - 104 = 12184 bytes left, too few for this request, so it must
    // spill and finds a pooled chunk.
    arena_alloc(a, ARENA_CHUNK_SIZE);
    EXPECT_TRUE(a->current == second || a->current == third);
    EXPECT_EQ(pool.total_obtained, obtained);
    arena_destroy(a);
}

TEST_F(ArenaTest, NestedMarksUnwindAsAStack) {
    Arena* a = arena_create(pool);
    arena_alloc(a, 24);
    char* free0 = a->free;
    ArenaChunk* current0 = a->current;
    ArenaMark* outer = arena_mark(a);
    // Still fits in the first chunk, so the inner mark is set there; the two blocks after that
    // mark then spill into further chunks, and the inner release has to come back across them.
    arena_alloc(a, 10000);
    char* free1 = a->free;
    ArenaChunk* current1 = a->current;
    arena_mark(a);
    arena_alloc(a, 10000);
    arena_alloc(a, 10000);
    EXPECT_NE(a->current, current1);

    arena_release(a);
    EXPECT_EQ(a->mark, outer);
    EXPECT_EQ(a->current, current1);
    EXPECT_EQ(a->free, free1);
    arena_release(a);
    EXPECT_EQ(a->mark, nullptr);
    EXPECT_EQ(a->mark_chunk, nullptr);
    EXPECT_EQ(a->current, current0);
    EXPECT_EQ(a->free, free0);
    // The outer record was the first thing placed after the 24 bytes, so its address is the
    // position that the outer release restores.
    EXPECT_EQ(reinterpret_cast<char*>(outer), free0);
    EXPECT_EQ(a->usage, 24u);
    arena_destroy(a);
}

TEST_F(ArenaTest, GrowExtendsTheNewestBlockInPlaceAndCopiesOlderOnes) {
    Arena* a = arena_create(pool);
    auto* older = static_cast<char*>(arena_alloc(a, 12));
    std::memcpy(older, "abcdefghijk", 12);
    auto* newest = static_cast<char*>(arena_alloc(a, 10));
    std::memcpy(newest, "123456789", 10);

    // Both 10 and 14 round up to 16, so the block already has the room, and neither the free
    // position nor the usage moves. The two blocks of 16 make 32.
    EXPECT_EQ(arena_grow(a, 14, newest, 10), newest);  // same rounded size
    EXPECT_EQ(a->usage, 32u);
    EXPECT_EQ(arena_grow(a, 40, newest, 10), newest);
    EXPECT_EQ(a->free, newest + 40);
    // Growing from 16 to 40 adds only the difference of 24 to the usage: 32 + 24 = 56.
    EXPECT_EQ(a->usage, 56u);
    EXPECT_STREQ(newest, "123456789");

    // Another block lies behind this one, so it cannot be extended. A new block is taken at the
    // free position and the contents are copied; the old bytes stay as they were.
    auto* moved = static_cast<char*>(arena_grow(a, 20, older, 12));
    EXPECT_NE(moved, older);
    EXPECT_EQ(moved, newest + 40);
    EXPECT_STREQ(moved, "abcdefghijk");
    EXPECT_STREQ(older, "abcdefghijk");

    // The newest block cannot grow past its chunk: it moves to a new one.
    auto* tail = static_cast<char*>(arena_alloc(a, 8));
    std::memcpy(tail, "tail", 5);
    // The block is the newest, but a full chunk's worth no longer fits behind the blocks before
    // it, so it moves to a second chunk with its contents.
    auto* spilled = static_cast<char*>(arena_grow(a, ARENA_CHUNK_SIZE, tail, 8));
    EXPECT_NE(spilled, tail);
    EXPECT_EQ(a->current, a->chunk.next);
    EXPECT_STREQ(spilled, "tail");
    arena_destroy(a);
}

TEST_F(ArenaTest, CheckRejectsDestroyedArenas) {
    Arena* a = arena_create(pool);
    arena_check(a);
    arena_destroy(a);
    // The arena's memory went back to the pool and not to the system, so the header can still be
    // read here. The zeroed magic is what arena_check recognizes.
    EXPECT_EQ(a->magic, 0u);
    for (const Arena* bad : {static_cast<const Arena*>(a), static_cast<const Arena*>(nullptr)}) {
        try {
            arena_check(bad);
            ADD_FAILURE() << "a bad arena passed";
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, -1);
            EXPECT_EQ(e.message, "Arena: Bad Arena passed as argument.\n");
        }
    }
}

TEST_F(ArenaTest, ExhaustedSystemAllocatorEndsTheRun) {
    Arena* a = arena_create(pool);
    // Leaves exactly 8 bytes in the first chunk, so both requests below must turn to the
    // allocator, and one of 8 bytes can still be met afterwards.
    arena_alloc(a, ARENA_CHUNK_SIZE - 8);
    // The pool is empty too, so a request that needs a chunk reaches this function and gets null.
    pool.system_alloc = [](size_t) -> void* { return nullptr; };
    const struct {
        size_t request;
        size_t asked;  // bytes requested from the system
    } cases[] = {
        {ARENA_CHUNK_SIZE, kChunkRequest},
        {20000, sizeof(Arena) + ARENA_ALIGN + 20000 + ARENA_CHUNK_SIZE},
    };
    for (const auto& c : cases) {
        try {
            arena_alloc(a, c.request);
            ADD_FAILURE() << "allocation of " << c.request << " succeeded";
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, -1);
            EXPECT_EQ(e.message,
                      "Arena: Malloc could not allocate " + std::to_string(c.asked) + " bytes of memory.\n");
        }
    }
    // A failed request counts nothing as obtained and leaves the arena usable: the last 8 bytes
    // are still handed out, right up to the limit.
    EXPECT_EQ(pool.total_obtained, kChunkRequest);
    EXPECT_EQ(arena_alloc(a, 8), a->limit - 8);  // what fits still fits
    pool.system_alloc = std::malloc;
    arena_destroy(a);
}

// Sizes whose rounding would wrap past zero are failures of the allocator,
// never a block smaller than asked for.
TEST_F(ArenaTest, SizesTooLargeToRoundEndTheRun) {
    Arena* a = arena_create(pool);
    void* block = arena_alloc(a, 8);
    char* free = a->free;
    // Rounding up adds 7 and clears the low three bits. SIZE_MAX + 7 wraps to 6 and SIZE_MAX - 3 +
    // 7 wraps to 3, and both would then become 0, a size that fits anywhere. The block to grow is
    // the newest, so extending it in place would otherwise be open to it.
    const struct {
        const char* operation;
        std::function<void*()> call;
    } cases[] = {
        {"alloc", [&] { return arena_alloc(a, SIZE_MAX); }},
        {"grow", [&] { return arena_grow(a, SIZE_MAX, block, 8); }},
        {"grow", [&] { return arena_grow(a, SIZE_MAX - 3, block, 8); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.operation << " succeeded";
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, -1) << c.operation;
            EXPECT_EQ(e.message.rfind("Arena: Malloc could not allocate ", 0), 0u) << e.message;
        }
        // The free position and the usage must be as before each failure, since the next case runs
        // on the same arena.
        EXPECT_EQ(a->free, free) << c.operation;
        EXPECT_EQ(a->usage, 8u) << c.operation;
    }
    arena_destroy(a);
}

TEST_F(ArenaTest, ReleaseWithoutAMarkIsACheckedFault) {
    Arena* a = arena_create(pool);
    // The check's text and its module are compared as well, so that some other failure does not
    // pass for this one.
    testing::expect_check_failure([&] { arena_release(a); }, "a->mark", "util/arena");
    arena_destroy(a);
}

TEST_F(ArenaTest, ReportsPrintOnlyWhileTheSwitchIsOn) {
    std::ostringstream off;
    Arena* a = arena_create(pool);
    // A multiple of 8, so the reports show 1000 itself and not a rounded size.
    arena_alloc(a, 1000);
    arena_report(pool, off);
    arena_report_usage(a, off);
    EXPECT_EQ(off.str(), "");

    pool.statistics = true;
    std::ostringstream on;
    arena_report(pool, on);
    arena_report_usage(a, on);
    // The chunk's size depends on this host's header size.
    EXPECT_EQ(on.str(), "\nMaximum space allocated: 1000 bytes\n"
                        "Total space consumed in chunks: " + std::to_string(kChunkRequest) + " bytes\n" +
                            strprintf("%.2f%% utilization\n\n", 100.0 * 1000 / kChunkRequest) +
                            "current:\t      1000 bytes, max:\t      1000 bytes\n");
    arena_destroy(a);
}

TEST_F(ArenaTest, ReportWithNothingObtainedShowsZeroUtilization) {
    pool.statistics = true;
    std::ostringstream os;
    arena_report(pool, os);
    // With no bytes obtained the percentage would be 0 / 0; the report must print 0.00 instead.
    EXPECT_EQ(os.str(),
              "\nMaximum space allocated: 0 bytes\n"
              "Total space consumed in chunks: 0 bytes\n"
              "0.00% utilization\n\n");
}

// Random allocations, marks and releases against a model of the live blocks:
// live blocks never lose their contents and the counters agree.
TEST_F(ArenaTest, RandomMarksAndReleasesKeepLiveBlocksIntact) {
    struct Block {
        unsigned char* data;
        size_t size;
        unsigned char fill;
    };
    // True while every byte of every live block still has the block's fill value, so a block
    // overlapped or reused too early shows as a changed byte.
    auto intact = [](const std::vector<std::vector<Block>>& levels) {
        for (const auto& level : levels)
            for (const Block& b : level)
                for (size_t i = 0; i < b.size; ++i)
                    if (b.data[i] != b.fill) return false;
        return true;
    };
    std::mt19937 rng(12345);
    Arena* a = arena_create(pool);
    // Level 0 holds the blocks made under no mark. Each mark pushes a level and each release pops
    // one, so there is always one level more than there are marks.
    std::vector<std::vector<Block>> levels(1);  // blocks allocated since each live mark
    std::vector<size_t> usage_at_mark;
    size_t usage = 0;
    for (int step = 0; step < 4000; ++step) {
        unsigned op = rng() % 20;
        // At most five marks are nested. A mark beyond that, or a release with no mark set, falls
        // through to an allocation, so arena_release is never called without a mark.
        if (op == 0 && levels.size() < 6) {
            usage_at_mark.push_back(usage);
            arena_mark(a);
            usage += sizeof(ArenaMark);
            levels.emplace_back();
        } else if (op == 1 && levels.size() > 1) {
            arena_release(a);
            levels.pop_back();
            usage = usage_at_mark.back();
            usage_at_mark.pop_back();
        } else {
            // About one request in eight may reach 29999 bytes, which brings in spills and
            // oversized chunks; the others stay below 200 and may be zero.
            size_t size = (rng() % 8 == 0) ? rng() % 30000 : rng() % 200;
            bool zeroed = rng() % 2;
            auto* data = static_cast<unsigned char*>(zeroed ? arena_alloc_zeroed(a, size) : arena_alloc(a, size));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % ARENA_ALIGN, 0u);
            if (zeroed) {
                // Must be checked before the fill below overwrites the block. Chunks and released
                // space are reused here, so the memory is often dirty.
                for (size_t i = 0; i < size; ++i) ASSERT_EQ(data[i], 0);
            }
            auto fill = static_cast<unsigned char>(rng());
            std::memset(data, fill, size);
            levels.back().push_back({data, size, fill});
            // The same rounding as the arena's: a size of 13 adds 16.
            usage += (size + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
        }
        ASSERT_EQ(a->usage, usage) << step;
        // Only one arena uses this pool, so the pool's usage must equal the arena's at every step.
        ASSERT_EQ(pool.global_usage, usage) << step;
        ASSERT_LE(a->usage, a->peak);
        // Comparing every live byte is slow, so it is done at every fiftieth step and once more at
        // the end.
        if (step % 50 == 0) {
            ASSERT_TRUE(intact(levels)) << step;
        }
    }
    EXPECT_TRUE(intact(levels));
    arena_destroy(a);
    EXPECT_EQ(pool.global_usage, 0u);
}

}  // namespace
}  // namespace lodex
