// The steps of turning the shipped runtime's ELF objects into module text,
// one thread, as a direct ELF link does them for every object it uses: the
// checked reading, the run's names collected, the conversion into a
// LodexObject, and the writing of its text. Each step alone, so that a
// change to one shows where it lands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "link/import/elf_object.h"
#include "link/import/import_module.h"
#include "link/import/lodex_object.h"

namespace {

namespace import = lodex::import;

// Entry n of names and entry n of bytes belong to the same object, and the benchmarks pass that n
// on as the object's number. Keep the two vectors in step.
struct RuntimeObjects {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    size_t total = 0;

    RuntimeObjects() {
        std::vector<std::string> paths;
        for (const auto& e : std::filesystem::directory_iterator(std::string(LODEX_SOURCE_DIR) + "/runtime/elf"))
            if (e.path().extension() == ".o") paths.push_back(e.path().string());
        // A directory iterator gives no fixed order; sorting keeps the object numbers the same
        // from run to run.
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) {
            names.push_back(import::module_name_for(path));
            bytes.push_back(import::read_object_file(path));
            total += bytes.back().size();
        }
    }
};

const RuntimeObjects& runtime() {
    static const RuntimeObjects objects;
    return objects;
}

// Object n of the result comes from entry n of the runtime's bytes, which the callers rely on when
// they look up its name.
std::vector<import::ElfObject> parse_all() {
    std::vector<import::ElfObject> objects;
    for (const std::string& b : runtime().bytes) objects.push_back(import::parse_elf_object(b));
    return objects;
}

import::ImportOptions collected(const std::vector<import::ElfObject>& objects) {
    import::ImportOptions options;
    options.zero_weak_references = true;
    // The number given here has to be the one given to import_module later. Names are collected
    // from all objects before the weak references are settled over the whole set.
    for (size_t n = 0; n < objects.size(); ++n) import::collect_defined_names(objects[n], n, options);
    std::vector<const import::ElfObject*> pointers;
    for (const import::ElfObject& o : objects) pointers.push_back(&o);
    import::settle_weak_references(pointers, options);
    return options;
}

void BM_ReadElfObjects(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_all());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * runtime().total));
    state.counters["objects"] = static_cast<double>(runtime().bytes.size());
}
BENCHMARK(BM_ReadElfObjects)->Unit(benchmark::kMicrosecond);

void BM_CollectRunNames(benchmark::State& state) {
    // Parsed before the loop, so only the collecting is timed; each iteration starts from new,
    // empty options.
    const std::vector<import::ElfObject> objects = parse_all();
    for (auto _ : state) benchmark::DoNotOptimize(collected(objects));
}
BENCHMARK(BM_CollectRunNames)->Unit(benchmark::kMicrosecond);

void BM_ConvertElfObjects(benchmark::State& state) {
    const std::vector<import::ElfObject> objects = parse_all();
    // The options are made once from the whole set and shared by all conversions. One iteration
    // converts every object, so the reported time is for the set, not for one object.
    const import::ImportOptions options = collected(objects);
    for (auto _ : state)
        for (size_t n = 0; n < objects.size(); ++n)
            benchmark::DoNotOptimize(import::import_module(objects[n], runtime().names[n], options, nullptr, n));
}
BENCHMARK(BM_ConvertElfObjects)->Unit(benchmark::kMicrosecond);

void BM_WriteModuleText(benchmark::State& state) {
    const std::vector<import::ElfObject> objects = parse_all();
    const import::ImportOptions options = collected(objects);
    // Conversion is finished before the timing starts, and only the object part of each result is
    // kept.
    std::vector<import::LodexObject> modules;
    for (size_t n = 0; n < objects.size(); ++n)
        modules.push_back(import::import_module(objects[n], runtime().names[n], options, nullptr, n).object);
    // Runs on over all iterations, so it is already the total that SetBytesProcessed wants and is
    // not multiplied by the iteration count.
    size_t written = 0;
    for (auto _ : state)
        for (const import::LodexObject& m : modules) {
            std::string text = import::lodex_object_text(m);
            written += text.size();
            benchmark::DoNotOptimize(text);
        }
    state.SetBytesProcessed(static_cast<int64_t>(written));
}
BENCHMARK(BM_WriteModuleText)->Unit(benchmark::kMicrosecond);

}  // namespace
