// Support library: suffix-tree construction over machine-code-like text and
// the edge hash table's insert and find.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "util/arena.h"
#include "util/suffixtree.h"
#include "util/xhashtable.h"

namespace {

using namespace lodex;

// Lies above every byte value (0 to 255), so the last symbol occurs nowhere else in the text and
// no suffix is a prefix of another.
constexpr int32_t kEndMarker = 0x10000;

// Bytes as linked MSP430 code looks to the compressor: instructions of 2 to
// 6 bytes drawn from a small vocabulary, so that sequences repeat.
std::vector<int32_t> machine_code_text(size_t bytes) {
    // The fixed seed gives the same text for the same size on every run, so timings of different
    // builds compare like with like.
    std::mt19937 rng(430);
    std::vector<std::vector<int32_t>> vocabulary(64);
    for (auto& pattern : vocabulary) {
        // rng() % 3 is 0, 1 or 2, which makes the pattern 2, 4 or 6 bytes long.
        pattern.resize(2 + 2 * (rng() % 3));
        for (auto& byte : pattern) byte = static_cast<int32_t>(rng() % 256);
    }
    std::vector<int32_t> text;
    text.reserve(bytes + 1);
    while (text.size() < bytes) {
        const auto& pattern = vocabulary[rng() % vocabulary.size()];
        // The second condition cuts the last pattern short, so exactly the requested number of
        // bytes comes before the end marker: 4096 bytes give 4097 symbols.
        for (size_t i = 0; i < pattern.size() && text.size() < bytes; ++i) text.push_back(pattern[i]);
    }
    text.push_back(kEndMarker);
    return text;
}

void BM_SuffixTreeBuild(benchmark::State& state) {
    const std::vector<int32_t> text = machine_code_text(static_cast<size_t>(state.range(0)));
    const auto len = static_cast<uint32_t>(text.size());
    size_t peak = 0;
    double probes_per_lookup = 0;
    for (auto _ : state) {
        SuffixTree* t = st_create(nullptr, text.data(), len, nullptr);
        benchmark::DoNotOptimize(t->nodeCount);
        // The arena's peak and the hash counters are read through the tree, so both must be taken
        // before st_destroy. Each iteration overwrites them; the text doesn't change, so the last
        // values stand for all.
        peak = t->ownArena->peak;
        probes_per_lookup = static_cast<double>(t->edgeHash->probes) / static_cast<double>(t->edgeHash->lookups);
        // Teardown is inside the timed loop, so per_symbol covers building and destroying the
        // tree.
        st_destroy(t);
    }
    // The rate multiplies len by the iterations and divides by the time; kInvert turns that into
    // seconds per symbol. An iteration of 1 ms over 4097 symbols shows as about 244 ns.
    state.counters["per_symbol"] =
        benchmark::Counter(len, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_symbol"] = static_cast<double>(peak) / len;
    // Fixed by the edge hash's two functions and the table size, not by the machine.
    state.counters["probes_per_lookup"] = probes_per_lookup;
}
BENCHMARK(BM_SuffixTreeBuild)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The linearity figure measured side by side: 1 MiB trees and as many
// symbols' worth of 4 KiB trees, alternately, in the same loop. The ratio
// per probe of the edge hash separates what memory costs from what the
// longer probe sequences of the larger table cost.
void BM_SuffixTreeLinearity(benchmark::State& state) {
    const std::vector<int32_t> small = machine_code_text(4 << 10);
    const std::vector<int32_t> large = machine_code_text(1 << 20);
    // Each text carries its end marker, so this is 1048577 / 4097, rounded down to 255. The small
    // builds thus cover 1044735 symbols, slightly fewer than the large one, which is why each side
    // is later divided by its own count.
    const size_t repeats = large.size() / small.size();
    struct Totals {
        double seconds = 0;
        double probes = 0;
    } small_totals, large_totals;
    // The clock stops before the probe count is read and the tree destroyed, so unlike
    // BM_SuffixTreeBuild these seconds leave teardown out.
    auto build = [](const std::vector<int32_t>& text, Totals& totals) {
        auto start = std::chrono::steady_clock::now();
        SuffixTree* t = st_create(nullptr, text.data(), static_cast<uint32_t>(text.size()), nullptr);
        benchmark::DoNotOptimize(t->nodeCount);
        totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        totals.probes += static_cast<double>(t->edgeHash->probes);
        st_destroy(t);
    };
    for (auto _ : state) {
        for (size_t i = 0; i < repeats; ++i) build(small, small_totals);
        build(large, large_totals);
    }
    // The seconds are summed over all iterations but divided here by the symbols of one. The ns
    // counters divide by the iterations afterwards; in the ratio that factor cancels.
    double small_per_symbol = small_totals.seconds / (static_cast<double>(repeats) * small.size());
    double large_per_symbol = large_totals.seconds / static_cast<double>(large.size());
    state.counters["ns_per_symbol_4KiB"] = small_per_symbol * 1e9 / static_cast<double>(state.iterations());
    state.counters["ns_per_symbol_1MiB"] = large_per_symbol * 1e9 / static_cast<double>(state.iterations());
    state.counters["ratio_1MiB_to_4KiB"] = large_per_symbol / small_per_symbol;
    // Seconds and probes grow together over the same builds, so neither side needs dividing by the
    // iterations.
    state.counters["ratio_per_probe"] =
        (large_totals.seconds / large_totals.probes) / (small_totals.seconds / small_totals.probes);
}
// The count is fixed because one iteration is already long: 255 small builds and a large one.
BENCHMARK(BM_SuffixTreeLinearity)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keys shaped like the suffix tree's: a byte symbol and a parent node.
std::vector<StEdgeKey> edge_keys(size_t count) {
    std::mt19937 rng(7);
    std::vector<StEdgeKey> keys(count);
    for (size_t i = 0; i < count; ++i)
        keys[i] = StEdgeKey{static_cast<int32_t>(rng() % 256), static_cast<int32_t>(i)};
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

void BM_HashTableInsert(benchmark::State& state) {
    const auto keys = edge_keys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The table is created and destroyed in the timed loop, so that each iteration inserts
        // into an empty one; per_op therefore includes a share of both.
        auto* table = xhashtable_create<StEdgeKey, int32_t>(static_cast<uint32_t>(keys.size()), nullptr,
                                                            StEdgeHash1{}, StEdgeHash2{}, StEdgeEquals{});
        for (size_t i = 0; i < keys.size(); ++i) xhashtable_insert(table, keys[i], static_cast<int32_t>(i));
        benchmark::DoNotOptimize(table->count);
        xhashtable_destroy(table);
    }
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(keys.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_HashTableInsert)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_HashTableFind(benchmark::State& state) {
    const auto keys = edge_keys(static_cast<size_t>(state.range(0)));
    auto* table = xhashtable_create<StEdgeKey, int32_t>(static_cast<uint32_t>(keys.size()), nullptr, StEdgeHash1{},
                                                        StEdgeHash2{}, StEdgeEquals{});
    // Filled once before the loop, so only lookups are timed.
    for (size_t i = 0; i < keys.size(); ++i) xhashtable_insert(table, keys[i], static_cast<int32_t>(i));
    std::mt19937 rng(11);
    std::vector<StEdgeKey> probes(keys);
    // A second seed puts the lookups in another order than the inserts. Every probe is a stored
    // key, so this measures hits and no misses.
    std::shuffle(probes.begin(), probes.end(), rng);
    int64_t found = 0;
    for (auto _ : state) {
        // Adding up the hits gives each lookup a result that is used, which keeps the compiler
        // from dropping the call.
        for (const StEdgeKey& k : probes) found += xhashtable_find(table, k) != nullptr;
    }
    benchmark::DoNotOptimize(found);
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(probes.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    xhashtable_destroy(table);
}
BENCHMARK(BM_HashTableFind)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
