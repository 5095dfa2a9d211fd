// The first pass (every line read and dispatched: modules, areas, symbols)
// over the generated 2048-module program, one module to a file and 128 to a
// file, against reading the same files once with plain buffered reads. Both
// run alternately in one loop, so the ratio compares measurements taken side
// by side; the benchmark's own time and bytes_per_second are the pass's.
#include <benchmark/benchmark.h>

#include <sstream>

#include "bench/generated_program.h"
#include "link/link.h"
#include "link/driver.h"

namespace {

using lodex::bench::Clock;
using lodex::bench::seconds_since;


void BM_FirstPassVsPlainRead(benchmark::State& state) {
    const auto& program = lodex::bench::generated_program(static_cast<int>(state.range(0)));
    const std::vector<std::string> words(program.link_args.begin() + 1, program.link_args.end());
    double pass_seconds = 0;
    double read_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        size_t read = lodex::bench::read_objects_plainly(program);
        read_seconds += seconds_since(start);
        if (read != program.object_bytes) {
            state.SkipWithError("plain read gave a different size");
            return;
        }

        std::ostringstream out, err;
        lodex::Link lk(out, err);
        lodex::parse_options(lk, words);
        start = Clock::now();
        lodex::run_pass(lk, 0);
        double pass = seconds_since(start);
        pass_seconds += pass;
        state.SetIterationTime(pass);
        if (lk.modules.size() != program.modules || lk.diag.error_count != 0) {
            state.SkipWithError(("first pass failed: " + err.str()).c_str());
            return;
        }
    }
    const double mb = static_cast<double>(program.object_bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(program.object_bytes) * state.iterations());
    state.counters["files"] = static_cast<double>(program.objects.size());
    state.counters["object_MB"] = static_cast<double>(program.object_bytes) / 1e6;
    state.counters["pass_MBps"] = mb / pass_seconds;
    state.counters["plain_read_MBps"] = mb / read_seconds;
    state.counters["pass_to_read"] = pass_seconds / read_seconds;
}
BENCHMARK(BM_FirstPassVsPlainRead)
    ->ArgName("modules_per_file")
    ->Arg(1)
    ->Arg(128)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
