// Trimwise over compiled code: run_compressor with repeat abstraction on the
// first 16, 32 and 60 KiB of bench/data/compiled_text.bin (random C programs
// compiled by clang -Os and linked one after the other from 0x0800; made by
// bench/make_compiled_text.py). Each iteration starts from a fresh copy of
// the bytes and a fresh link, outside the timing. ns_per_byte shows how the
// cost grows with the size; the suffix tree's probes per edge lookup are
// reported as probes_per_lookup. BM_RepeatSearchPhases splits the cost per
// byte of the repeat search by phase.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "link/compressor/optimize.h"
#include "link/compressor/repeats.h"
#include "link/link.h"

namespace lodex {
namespace {

constexpr uint32_t kTextStart = 0x0800;

const std::vector<uint8_t>& compiled_text() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(LODEX_SOURCE_DIR "/bench/data/compiled_text.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void BM_RunCompressor(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0)) * 1024;
    if (compiled_text().size() < size) {
        state.SkipWithError("bench/data/compiled_text.bin is missing or short");
        return;
    }
    uint32_t saving = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ostringstream out, err;
        auto lk = std::make_unique<Link>(out, err);
        lk->options.compress = COMPRESS_CODE;
        std::vector<uint8_t> bytes(compiled_text().begin(), compiled_text().begin() + size);
        CompressorSetup setup;
        setup.text_block = make_block(size, kTextStart, bytes.data(), nullptr, true);
        state.ResumeTiming();
        std::optional<TargetMap> map = run_compressor(*lk, setup, "bench", saving);
        benchmark::DoNotOptimize(map);
        state.PauseTiming();
        lk.reset();
        state.ResumeTiming();
    }
    state.counters["saving"] = saving;
    state.counters["ns_per_byte"] =
        benchmark::Counter(static_cast<double>(size) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
    // The suffix tree's edge lookups over the same text, outside the timing.
    std::vector<uint8_t> bytes(compiled_text().begin(), compiled_text().begin() + size);
    CodeBlock block = make_block(size, kTextStart, bytes.data(), nullptr, true);
    std::unique_ptr<RepeatText> text = build_repeat_text(block);
    const auto* hash = text->tree->edgeHash;
    state.counters["probes_per_lookup"] = hash->lookups ? static_cast<double>(hash->probes) / hash->lookups : 0;
}

BENCHMARK(BM_RunCompressor)->Arg(16)->Arg(32)->Arg(60)->Unit(benchmark::kMillisecond);

// Where the cost per byte of the repeat search goes, phase by phase, on the
// same bytes as BM_RunCompressor: the walk that analyses the block, the
// suffix tree, the enumeration of the repeats off it, and their selection.
// Set against each other at 16 and 60 KiB, the counters show which phase
// grows faster than the text.
void BM_RepeatSearchPhases(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0)) * 1024;
    if (compiled_text().size() < size) {
        state.SkipWithError("bench/data/compiled_text.bin is missing or short");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double analyse = 0, tree = 0, enumerate = 0, select = 0;
    auto since = [](Clock::time_point& mark) {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - mark).count();
        mark = now;
        return seconds;
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::ostringstream out, err;
        auto lk = std::make_unique<Link>(out, err);
        std::vector<uint8_t> bytes(compiled_text().begin(), compiled_text().begin() + size);
        state.ResumeTiming();
        Clock::time_point mark = Clock::now();
        CodeBlock text = make_block(size, kTextStart, bytes.data(), nullptr, true);
        Analysis an;
        disassemble_block(*lk, an, text, std::nullopt);
        analyse += since(mark);
        std::unique_ptr<RepeatText> repeat_text = build_repeat_text(text);
        tree += since(mark);
        RepeatStore store(text.size / 32);
        enumerate_repeats(store, repeat_text->tree);
        enumerate += since(mark);
        std::vector<Repeat> repeats = select_repeats(*lk, text, store);
        benchmark::DoNotOptimize(repeats.data());
        select += since(mark);
    }
    const double per_byte = 1e9 / (static_cast<double>(size) * static_cast<double>(state.iterations()));
    state.counters["analyse_ns_per_byte"] = analyse * per_byte;
    state.counters["tree_ns_per_byte"] = tree * per_byte;
    state.counters["enumerate_ns_per_byte"] = enumerate * per_byte;
    state.counters["select_ns_per_byte"] = select * per_byte;
}

BENCHMARK(BM_RepeatSearchPhases)->Arg(16)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lodex
