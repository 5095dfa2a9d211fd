// The timed loop of the whole-link benchmarks: one in-process link per
// iteration, its messages captured so that a failure says why.
#pragma once

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/driver.h"

namespace lodex::bench {

// Links argv once per iteration; false, with the benchmark marked as failed,
// when a link does not succeed.
inline bool link_each_iteration(benchmark::State& state, const std::vector<std::string>& argv,
                                const LinkEnvironment& env) {
    for (auto _ : state) {
        std::ostringstream out, err;
        int status = run_link(argv, env, out, err);
        if (status != 0) {
            state.SkipWithError(("link failed: " + err.str()).c_str());
            return false;
        }
        benchmark::DoNotOptimize(status);
    }
    return true;
}

}  // namespace lodex::bench
