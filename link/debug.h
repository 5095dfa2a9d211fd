// Source-level debug information: the d records of the object modules
// collected into a tree of source files, their functions, line tables,
// blocks, variables and structure layouts; their addresses made absolute
// after the second pass and moved after compression; and the debug file
// (".dbg"), whose walk also feeds the COFF writer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lodex {

struct AreaSection;
struct CodeBlock;
struct Link;
struct Scanner;

inline constexpr size_t MAX_DEBUG_TYPE = 131;  // type texts are cut to this length

inline constexpr int32_t DEBUG_FUNCTION_END = 0;
inline constexpr int32_t DEBUG_FUNCTION_START = -1;  // written 0xFFFFFFFF in the record
inline constexpr int32_t DEBUG_BLOCK_END = -2;       // the record after it holds the block's end

struct DebugLine {
    int32_t line = 0;
    uint32_t address = 0;  // section offset, absolute after resolution
    bool deleted = false;  // the compressor removed the code at the address
};

struct DebugSymbol {
    uint32_t value = 0;  // stack offset (l), register (r), address (s, e)
    std::string type;
    char kind = 0;  // l local, r register, s static, e global
    AreaSection* section = nullptr;  // s and e only
    std::string name;
};

struct DebugStruct {
    std::vector<std::string> fields;  // the field texts, in order
    bool is_struct = true;            // else a union
    int coff_index = 0;               // the tag's COFF symbol index once written
    std::string tag;                  // the text after its last blank
    std::string text;
};

struct DebugFunction {
    std::vector<DebugLine> lines;
    uint32_t address = 0;
    std::string type;
    char kind = 0;  // 's' marks a file-local function
    std::vector<DebugSymbol> locals;
    std::deque<DebugStruct> structs;
    AreaSection* section = nullptr;
    std::string name;  // "?" for code outside any named function
};

struct DebugFile {
    std::deque<DebugFunction> functions;
    std::vector<DebugSymbol> symbols;  // file level: kinds e and s
    std::deque<DebugStruct> structs;
    int number = 0;
    std::string path;  // with every "/" turned into "\"
};

// Where a structure tag is looked up while the walk writes COFF: the
// structures of the current file (level 0) and of the current function
// (level 1), with the name of their owner for the not-found report.
struct StructScope {
    const std::deque<DebugStruct>* structs = nullptr;
    std::string owner;
};

inline constexpr int SCOPE_FILE = 0;
inline constexpr int SCOPE_FUNCTION = 1;

// Gives the address after compression of an address before it, or nothing
// for an address outside the code the compressor moved.
using AddressTranslator = std::function<std::optional<uint32_t>(uint32_t)>;

struct DebugInfo {
    std::deque<DebugFile> files;  // in order of first appearance
    DebugFile* current_file = nullptr;
    DebugFunction* current_function = nullptr;
    DebugStruct* current_struct = nullptr;
    StructScope scopes[2];
    // Set by the compression step when a compressor run returned a target
    // map; without one no address is moved.
    AddressTranslator translate;
};

// Reads the payload of one d record at the scanner's cursor (first pass).
void read_debug_record(Link& lk, Scanner& scanner, AreaSection* current_section);
DebugFile& find_or_add_debug_file(DebugInfo& debug, const std::string& path);
// Section offsets become addresses; file-local functions and statics are
// defined as "base:name" symbols.
void resolve_debug_addresses(Link& lk);
void define_static_symbol(Link& lk, const DebugFile& file, const std::string& name, AreaSection* section,
                          uint32_t offset);
// Marks the line records whose code the compressor removed from the block.
void mark_deleted_lines(DebugInfo& debug, const CodeBlock& text_block);
// Moves the addresses of the compressed area (and, with -elim, of its area)
// through the translator; a record whose address lies outside the moved
// code keeps it, with a warning that names the record.
void remap_debug_addresses(Link& lk, const AddressTranslator& translate);
// Writes "<base>.dbg"; with COFF output the same walk feeds the COFF writer.
void write_debug_file(Link& lk);

}  // namespace lodex
