// Linker scripts as device files use them: symbol assignments, PROVIDE,
// MEMORY regions, REGION_ALIAS and INCLUDE. The reader only collects what
// the files say; the link applies it (apply_script_symbols, and the default
// placement in link/placement.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

struct Link;

// A symbol the scripts give a value. A later assignment to the same name
// replaces an earlier one; a PROVIDE never replaces a plain assignment.
struct ScriptSymbol {
    std::string name;
    uint32_t value = 0;
    bool provide = false;  // defined only when some module refers to it
    std::string file;      // the file of the assignment that holds
    int line = 0;
};

struct MemoryRegion {
    std::string name;
    std::string attributes;  // the text between the parentheses, e.g. "rx"
    uint32_t origin = 0;
    uint32_t length = 0;
    std::string file;

    // The last address, for a region that has any.
    uint32_t last() const { return origin + length - 1; }
};

struct RegionAlias {
    std::string alias;
    std::string region;
};

// Everything the -T and -mmcu files of one run said, in reading order.
struct LinkerScripts {
    std::vector<std::string> files;  // every file read, the INCLUDEd ones too
    std::vector<ScriptSymbol> symbols;
    std::vector<MemoryRegion> regions;
    std::vector<RegionAlias> aliases;
    // The symbols the link took, by their place in symbols (set by
    // apply_script_symbols; the map listing shows them by file).
    std::vector<size_t> defined;

    bool empty() const { return files.empty(); }
    // The region of this name, or of the region an alias of this name
    // stands for; nullptr when there is none.
    const MemoryRegion* find_region(std::string_view name) const;
    const ScriptSymbol* find_symbol(std::string_view name) const;
};

// A script that cannot be read: the file and line, and what is wrong.
struct ScriptError : std::runtime_error {
    ScriptError(std::string file_name, int line_number, const std::string& what)
        : std::runtime_error(what), file(std::move(file_name)), line(line_number) {}
    std::string file;
    int line;
};

// An INCLUDEd file by its name as written: its path and its text, or none
// when it cannot be found.
struct IncludedFile {
    std::string path;
    std::string text;
};
using IncludeLookup = std::function<std::optional<IncludedFile>(const std::string& name)>;

// Reads the script text of file into scripts; throws ScriptError.
void read_linker_script(const std::string& file, std::string_view text, LinkerScripts& scripts,
                        const IncludeLookup& include);

// Where -mmcu looks for <device>/memory.x and <device>/periph.x after the
// -L paths: the folder the msp430mcu package installs them in.
inline constexpr const char* DEFAULT_DEVICE_SCRIPT_DIR = "/usr/msp430/lib/ldscripts";

// The address of interrupt vector 1 when no device says otherwise; the last
// vector, at 0xFFFE, is the reset vector.
inline constexpr uint32_t DEFAULT_VECTOR_BASE = 0xFFE0;

// Where interrupt vector 1 lives: the origin of the scripts' "vectors"
// region, else DEFAULT_VECTOR_BASE. Vector N is at the base + 2 * (N - 1).
uint32_t interrupt_vector_base(const LinkerScripts& scripts);

// The folder of a device's files: the first of the -L paths (the last given
// first) that holds <device>/memory.x, else DEFAULT_DEVICE_SCRIPT_DIR's.
std::optional<std::string> find_device_folder(const std::vector<std::string>& library_paths, const std::string& device);

// A device's memory.x, found as -mmcu finds it, for a tool without a link
// (lodex-import's vector base); throws ScriptError, for a missing device
// too (with line 0).
LinkerScripts read_device_memory_map(const std::vector<std::string>& library_paths, const std::string& device);

// The -T files and the -mmcu device of the run, read into lk.scripts; a
// file that cannot be found or read ends the run. Called once, after the
// options and before any input is read.
void read_run_scripts(Link& lk);

// The scripts' symbols entered in the symbol table, after the -d
// definitions: an assignment defines an absolute symbol, a PROVIDE only a
// symbol some module refers to and none defines.
void apply_script_symbols(Link& lk);

// With a memory map, every byte the link wrote must lie in one of its
// regions: bytes at addresses the part does not have (a reset vector where
// the part has none) are an error naming them. After the second pass.
void check_image_in_regions(Link& lk);

}  // namespace lodex
