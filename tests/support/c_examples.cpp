#include "support/c_examples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/simulator.h"
#include "util/format.h"

namespace lodex::testing {

const std::vector<CExample>& c_examples() {
    static const std::vector<CExample> examples = {
        {"checksum", {}},
        {"sort", {}},
        {"ticker", {"simio add timer timer_a", "simio config timer_a irq0 9"}},
        {"filter", {}},
    };
    return examples;
}

void PrintTo(const CExample& example, std::ostream* os) { *os << example.name; }

const std::vector<LinkMode>& link_modes() {
    static const std::vector<LinkMode> modes = {
        {"plain", {}, "", false},
        {"O", {"-O"}, " bytes before Code Compression, ", false},
        // The examples' runtime always has functions they do not call.
        {"elim", {"-elim"}, " bytes unused code deleted\n", true},
        // A repeat search that saves nothing leaves the deletion standing.
        {"O_elim", {"-O", "-elim"}, " bytes unused code deleted\n", true},
        {"gc", {"-gc"}, " bytes unused code deleted\n", true},
        // Every program returns from a function somewhere with the same
        // pops, or calls just before it returns.
        {"O2", {"-O2"}, " bytes before Code Compression, ", true},
        {"O2_gc", {"-O2", "-gc"}, " bytes unused code deleted\n", true},
    };
    return modes;
}

void PrintTo(const LinkMode& mode, std::ostream* os) { *os << mode.name; }

bool trimwise_discarded(const std::string& messages) {
    return messages.find("no worthwhile duplicate found\n") != std::string::npos ||
           messages.find("Sorry. No code saving from using the Trimwise\n") != std::string::npos;
}

std::vector<std::string> files_in(const std::string& dir, const std::string& extension) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == extension) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string c_example_dir(const CExample& example) { return std::string(LODEX_SOURCE_DIR "/examples/") + example.name; }

LinkResult link_c_objects(const std::vector<std::string>& objects, const std::string& runtime_dir,
                          const std::vector<std::string>& options, const std::string& base) {
    std::vector<std::string> args = {"-L", runtime_dir, "-btext:0xC000.0xFFDF", "-bdata:0x200.0x9FF"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), objects.begin(), objects.end());
    args.push_back("-o" + base);
    return run_link_in_process(args);
}

LinkResult link_c_example(const CExample& example, const std::vector<std::string>& options, const std::string& base) {
    return link_c_objects(files_in(c_example_dir(example) + "/obj", ".o"), LODEX_SOURCE_DIR "/runtime/lib", options,
                          base);
}

std::vector<int> host_results(const std::string& dir, const std::vector<std::string>& sources) {
    std::string cmd = "cd " + shell_word(dir) + " && cc -std=c11 -O1 -c -Dmain=example_main";
    for (const std::string& c : sources) cmd += " " + shell_word(c);
    cmd += " && cc -std=c11 -o host *.o " + shell_word(LODEX_SOURCE_DIR "/examples/host_main.c") + " && ./host 2>&1";
    std::string output;
    EXPECT_EQ(run_command(cmd, &output), 0) << cmd << "\n" << output;
    std::vector<int> words;
    std::istringstream in(output);
    std::string w;
    while (in >> w) words.push_back(std::stoi(w, nullptr, 16));
    return words;
}

SimulatorRun simulate(const std::string& program, uint32_t stop, const std::vector<std::string>& setup,
                      long results_address, size_t result_count) {
    std::string command = "timeout 60 mspdebug -n -q sim";
    for (const std::string& c : setup) command += " " + shell_word(c);
    command += " " + shell_word("prog " + program) + " " + shell_word(strprintf("setbreak 0x%X", stop)) + " run regs " +
               shell_word(strprintf("md 0x200 %u", SimulatorRun::kRamDumped));
    if (results_address >= 0) command += " " + shell_word(strprintf("md 0x%lX %zu", results_address, 2 * result_count));
    SimulatorRun r;
    r.status = run_command(command + " < /dev/null 2>&1", &r.output);
    r.pc = register_value(r.output, "PC");
    r.sp = register_value(r.output, "SP");
    const std::map<uint32_t, int> dumped = parse_memory_dump(r.output);
    for (const auto& [address, value] : dumped)
        if (address >= 0x200 && address < 0x200 + SimulatorRun::kRamDumped) r.ram[address] = value;
    for (size_t i = 0; i < result_count; ++i) {
        auto lo = dumped.find(static_cast<uint32_t>(results_address + 2 * i));
        auto hi = dumped.find(static_cast<uint32_t>(results_address + 2 * i + 1));
        r.results.push_back(lo == dumped.end() || hi == dumped.end() ? -1 : lo->second | hi->second << 8);
    }
    return r;
}

}  // namespace lodex::testing
