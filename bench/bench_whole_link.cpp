// A whole in-process link of the generated 2048-module program (both
// passes, layout, map listing and HEX file), one module to a file and 128 to
// a file, against reading its object files twice with plain buffered reads,
// alternately in one loop; the benchmark's own time is the link's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "bench/generated_program.h"
#include "link/driver.h"

namespace {

using lodex::bench::Clock;
using lodex::bench::seconds_since;

void BM_WholeLinkVsTwoPlainReads(benchmark::State& state) {
    const auto& program = lodex::bench::generated_program(static_cast<int>(state.range(0)));
    lodex::LinkEnvironment env;
    env.tmpdir = program.dir;
    env.source_date_epoch = "0";
    double link_seconds = 0;
    double read_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        size_t read = lodex::bench::read_objects_plainly(program) + lodex::bench::read_objects_plainly(program);
        read_seconds += seconds_since(start);
        if (read != 2 * program.object_bytes) {
            state.SkipWithError("plain read gave a different size");
            return;
        }

        std::ostringstream out, err;
        start = Clock::now();
        int status = lodex::run_link(program.link_args, env, out, err);
        double link = seconds_since(start);
        link_seconds += link;
        state.SetIterationTime(link);
        if (status != 0) {
            state.SkipWithError(("link failed: " + err.str()).c_str());
            return;
        }
    }
    const double mb = static_cast<double>(program.object_bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(program.object_bytes) * state.iterations());
    state.counters["object_MB"] = static_cast<double>(program.object_bytes) / 1e6;
    state.counters["rom_filled"] = static_cast<double>(program.placed_bytes) / static_cast<double>(program.rom_bytes);
    state.counters["hex_MB"] = static_cast<double>(std::filesystem::file_size(program.dir + "/out.hex")) / 1e6;
    state.counters["link_MBps"] = mb / link_seconds;
    state.counters["two_reads_MBps"] = mb / read_seconds;
    state.counters["link_to_two_reads"] = link_seconds / read_seconds;
}
BENCHMARK(BM_WholeLinkVsTwoPlainReads)
    ->ArgName("modules_per_file")
    ->Arg(1)
    ->Arg(128)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
