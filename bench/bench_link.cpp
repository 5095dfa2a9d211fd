// Whole in-process links over a generated program: a library of 500
// modules of which a tenth is needed (half named by the program, half
// reached only through them), against the same link with those 50 modules
// given as object files, and the indexing of the library alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/generated_library.h"
#include "bench/generated_program.h"
#include "bench/link_loop.h"
#include "link/library.h"
#include "link/link.h"
#include "link/driver.h"
#include "util/format.h"

namespace {

using lodex::strprintf;

using lodex::bench::kLibraryModules;
using lodex::bench::library_module;

struct Program : lodex::bench::TempDirectory {
    std::string library_text;
    std::vector<std::string> with_library;  // link arguments
    std::vector<std::string> without_library;

    Program() : TempDirectory("lodex-bench") {
        std::vector<std::string> needed_objects;
        for (int i = 0; i < kLibraryModules; ++i)
            if (lodex::bench::library_module_needed(i))
                needed_objects.push_back(write(strprintf("mod%d.o", i), library_module(i)));
        library_text = lodex::bench::library_archive_text();
        std::string lib = write("big.a", library_text);
        std::string main = write("main.o", lodex::bench::library_main_module());

        std::vector<std::string> common{"lodex", "-R", "-btext:0x4000.0xffdf", "-o", dir + "/out", main};
        with_library = common;
        with_library.push_back(lib);
        without_library = common;
        without_library.insert(without_library.end(), needed_objects.begin(), needed_objects.end());
    }
};

const Program& program() {
    static const Program p;
    return p;
}

// Modules read from the extract file, as the map listing names them (its
// list goes on in lines of its own beyond 80 columns).
int modules_from_library(const std::string& map_path) {
    std::ifstream map(map_path);
    int modules = 0;
    bool in_list = false;
    for (std::string line; std::getline(map, line);) {
        if (line.starts_with("<library>\t[ ")) in_list = true;
        else if (!in_list || !line.starts_with("[ ")) in_list = false;
        if (!in_list) continue;
        ++modules;
        for (size_t at = 0; (at = line.find(", ", at)) != std::string::npos; at += 2) ++modules;
    }
    return modules;
}

void run_links(benchmark::State& state, const std::vector<std::string>& argv) {
    lodex::LinkEnvironment env;
    env.tmpdir = program().dir;
    env.source_date_epoch = "0";
    if (!lodex::bench::link_each_iteration(state, argv, env)) return;
    state.counters["pulled"] = modules_from_library(program().dir + "/out.mp");
}

void BM_LinkPullingFromA500ModuleLibrary(benchmark::State& state) { run_links(state, program().with_library); }
BENCHMARK(BM_LinkPullingFromA500ModuleLibrary)->Unit(benchmark::kMicrosecond);

void BM_LinkTheSame50ModulesAsObjects(benchmark::State& state) { run_links(state, program().without_library); }
BENCHMARK(BM_LinkTheSame50ModulesAsObjects)->Unit(benchmark::kMicrosecond);

void BM_IndexA500ModuleLibrary(benchmark::State& state) {
    const auto library = std::make_shared<const std::string>(program().library_text);
    for (auto _ : state) {
        std::ostringstream out, err;
        lodex::Link lk(out, err);
        lodex::index_library(lk, library);
        if (lk.libraries.modules.size() != kLibraryModules) {
            state.SkipWithError("indexing failed");
            return;
        }
    }
}
BENCHMARK(BM_IndexA500ModuleLibrary)->Unit(benchmark::kMicrosecond);

}  // namespace
