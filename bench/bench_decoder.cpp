// Decoding and analysing 60 KiB of compiled MSP430 code: the sample
// program of the decoder tests (clang -Os output), repeated.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "link/compressor/codeblock.h"
#include "link/compressor/opt430.h"
#include "link/link.h"
#include "tests/compressor/reference_data.h"

namespace lodex {
namespace {

constexpr uint32_t kCodeSize = 60 * 1024;

// Whole copies of the sample, then nops up to the size, so that no
// instruction is cut. Calls in every copy go to the first one.
struct Code {
    uint32_t start = 0;
    std::vector<uint8_t> bytes;

    Code() {
        const testing::SampleCode sample = testing::read_sample_code();
        start = sample.start;
        while (!sample.bytes.empty() && bytes.size() + sample.bytes.size() <= kCodeSize)
            bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
        while (bytes.size() < kCodeSize) {
            bytes.push_back(0x03);
            bytes.push_back(0x43);
        }
    }
};

const Code& code() {
    static const Code c;
    return c;
}

void BM_Decode(benchmark::State& state) {
    const Code& c = code();
    Decoder d;
    size_t instructions = 0;
    for (auto _ : state) {
        decoder_start(d, c.bytes.data(), c.bytes.size());
        while (d.position < d.end) {
            decode_instruction(d);
            ++instructions;
        }
        benchmark::DoNotOptimize(d.entry);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes.size());
    state.counters["instructions"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode);

void BM_DecodeAndPrint(benchmark::State& state) {
    const Code& c = code();
    Decoder d;
    for (auto _ : state) {
        decoder_start(d, c.bytes.data(), c.bytes.size());
        while (d.position < d.end) {
            const uint8_t* at = d.position;
            decode_instruction(d);
            d.position = at;
            print_instruction(d);
            d.position = at + d.length;
        }
        benchmark::DoNotOptimize(d.out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes.size());
}
BENCHMARK(BM_DecodeAndPrint);

// The whole analysis of the text block: the block's records are made, then
// walked (every instruction decoded, printed and classified).
void analyse(benchmark::State& state, const char* dump) {
    const Code& c = code();
    std::vector<uint8_t> image = c.bytes;
    std::ostringstream out, err;
    Link lk(out, err);
    Analysis an;
    for (auto _ : state) {
        CodeBlock block = make_block(kCodeSize, c.start, image.data(), nullptr, true);
        disassemble_block(lk, an, block, dump ? std::optional<std::string_view>(dump) : std::nullopt);
        benchmark::DoNotOptimize(block.info.data());
    }
    if (!err.str().empty()) state.SkipWithError("the analysis warned about the sample code");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCodeSize);
}

void BM_Analyse(benchmark::State& state) { analyse(state, nullptr); }
BENCHMARK(BM_Analyse);

void BM_AnalyseWithDump(benchmark::State& state) { analyse(state, "/dev/null"); }
BENCHMARK(BM_AnalyseWithDump);

}  // namespace
}  // namespace lodex
