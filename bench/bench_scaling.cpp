// Shapes that once grew quadratically, at n and 4n: a link of many areas,
// each with its global symbols (the map listing groups the symbols by area
// once, the areas are found by name through an index), and a chain of
// nested response files. Compare the 4n time with four times the n time.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/generated_program.h"
#include "bench/link_loop.h"
#include "link/driver.h"
#include "util/format.h"
#include "util/util.h"

namespace {

using lodex::strprintf;

constexpr int kSymbolsPerArea = 25;

// One directory per shape and size, made on first use and kept for the run.
struct Fixture : lodex::bench::TempDirectory {
    Fixture() : TempDirectory("lodex-bench-scaling") {}
};

// An object of areas areas, each of 2 bytes with kSymbolsPerArea globals.
const Fixture& many_areas(int areas) {
    static std::map<int, Fixture> made;
    auto [it, fresh] = made.try_emplace(areas);
    if (fresh) {
        std::string text = strprintf("XL\nH %d areas %d global symbols\nM many\n", areas, areas * kSymbolsPerArea);
        for (int a = 0; a < areas; ++a) {
            text += strprintf("A a%d size 2 flags 0\n", a);
            for (int s = 0; s < kSymbolsPerArea; ++s) text += strprintf("S a%d_s%d Def0000\n", a, s);
        }
        it->second.write("many.o", text);
    }
    return it->second;
}

void BM_LinkOfManyAreasWithTheirSymbols(benchmark::State& state) {
    const int areas = static_cast<int>(state.range(0));
    const Fixture& f = many_areas(areas);
    std::vector<std::string> argv{"lodex", "-R", "-btext:0x4000.0xFFDF", "-o", f.dir + "/out", f.dir + "/many.o"};
    lodex::LinkEnvironment env;
    env.source_date_epoch = "0";
    if (!lodex::bench::link_each_iteration(state, argv, env)) return;
    state.counters["areas"] = areas;
    state.counters["symbols"] = areas * kSymbolsPerArea;
}
BENCHMARK(BM_LinkOfManyAreasWithTheirSymbols)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// A chain of depth files, each holding a word and the next file.
const Fixture& response_chain(int depth) {
    static std::map<int, Fixture> made;
    auto [it, fresh] = made.try_emplace(depth);
    if (fresh) {
        for (int i = depth; i >= 0; --i) {
            std::string next = i == depth ? std::string() : strprintf(" @%s/r%d.rsp", it->second.dir.c_str(), i + 1);
            it->second.write(strprintf("r%d.rsp", i), strprintf("w%d.o%s\n", i, next.c_str()));
        }
    }
    return it->second;
}

void BM_NestedResponseFiles(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const Fixture& f = response_chain(depth);
    for (auto _ : state) {
        std::vector<std::string> removed;
        std::vector<std::string> words = lodex::expand_response_files({"lodex", "@" + f.dir + "/r0.rsp"}, removed);
        if (words.size() != static_cast<size_t>(depth) + 2) {
            state.SkipWithError("wrong expansion");
            return;
        }
    }
    state.counters["depth"] = depth;
}
BENCHMARK(BM_NestedResponseFiles)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
