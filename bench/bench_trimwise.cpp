// Trimwise over compiled code: run_compressor with repeat abstraction on the
// first 16, 32 and 60 KiB of bench/data/compiled_text.bin (random C programs
// compiled by clang -Os and linked one after the other from 0x0800; made by
// bench/make_compiled_text.py). Each iteration starts from a fresh copy of
// the bytes and a fresh link, outside the timing. ns_per_byte shows how the
// cost grows with the size; the suffix tree's probes per edge lookup are
// reported as probes_per_lookup.
#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace lodex
