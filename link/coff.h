// The COFF file (".cof", little-endian): one ".text" section with the
// written part of memory map 0, an empty ".bss", the line-number table, the
// symbol table with the source-level symbols the debug walk hands over, and
// the string table of long names. Everything is gathered in memory and
// written at the end by coff_finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

struct DebugStruct;
struct Link;

inline constexpr size_t COFF_SYMBOL_SIZE = 18;
inline constexpr size_t COFF_LINE_SIZE = 6;
inline constexpr uint32_t COFF_HEADERS_SIZE = 20 + 28 + 2 * 40;  // raw data starts here
inline constexpr size_t COFF_MAX_PENDING_TAGS = 2048;
inline constexpr size_t COFF_FILE_NAME_PER_AUX = 14;
inline constexpr size_t COFF_MAX_AUX = 255;
inline constexpr uint32_t COFF_MAX_LINE_ENTRIES = 65535;
inline constexpr int COFF_MAX_DERIVATIONS = 6;

// Storage classes.
inline constexpr uint8_t C_AUTO = 1;
inline constexpr uint8_t C_EXT = 2;
inline constexpr uint8_t C_STAT = 3;
inline constexpr uint8_t C_MOS = 8;
inline constexpr uint8_t C_STRTAG = 10;
inline constexpr uint8_t C_MOU = 11;
inline constexpr uint8_t C_UNTAG = 12;
inline constexpr uint8_t C_REGPARM = 17;
inline constexpr uint8_t C_FIELD = 18;
inline constexpr uint8_t C_BLOCK = 100;
inline constexpr uint8_t C_FCN = 101;
inline constexpr uint8_t C_EOS = 102;
inline constexpr uint8_t C_FILE = 103;

// A table of fixed-size entries that starts at a given capacity and
// doubles until a new entry fits; a failed enlargement is a consistency
// failure naming the table.
class CoffTable {
public:
    CoffTable(const char* name, size_t entry_size, size_t initial_entries)
        : name_(name), entry_size_(entry_size), initial_bytes_(entry_size * initial_entries) {}
    // Appends count entries (count bytes for a byte table) of zeros and
    // gives the byte offset of the first.
    size_t append(size_t count);
    size_t entries() const { return used_ / entry_size_; }
    size_t size_bytes() const { return used_; }
    uint8_t* at(size_t byte_offset) { return bytes_.data() + byte_offset; }
    const uint8_t* data() const { return bytes_.data(); }

private:
    const char* name_;
    size_t entry_size_;
    size_t initial_bytes_;
    std::vector<uint8_t> bytes_;  // the capacity; [0, used_) is in use
    size_t used_ = 0;
};

struct PendingTag {
    size_t aux_index = 0;    // the auxiliary entry that gets the tag's index
    size_t owner_index = 0;  // the symbol whose type named the tag
    std::string tag;
};

struct CoffWriter {
    CoffTable symbols{"symbol_table", COFF_SYMBOL_SIZE, 512};
    CoffTable lines{"lineno_table", COFF_LINE_SIZE, 1024};
    CoffTable strings{"string_table", 1, 512};
    bool strings_used = false;
    long last_file = -1;          // index of the last ".file" entry
    long last_function_aux = -1;  // index of the last function's auxiliary entry
    bool structs_written = false;
    uint32_t text_start = 0;
    uint32_t text_size = 0;
    std::vector<PendingTag> pending;
    bool line_table_full = false;
    // Line numbers of the current function that its field cannot hold:
    // counted and reported once, when the function ends.
    std::string line_function;
    int dropped_lines = 0;
    int64_t first_dropped_line = 0;
    uint32_t first_dropped_address = 0;
};

// Finds the text extent of memory map 0 and, without debug output, adds the
// ".file" entry of the COFF file's own name.
void coff_begin(Link& lk);
void coff_begin_file(Link& lk, const std::string& name);
void coff_end_file(Link& lk);
void coff_begin_function(Link& lk, const std::string& name, int32_t line, uint32_t address,
                         const std::string& type, uint32_t size);
void coff_end_function(Link& lk, int32_t last_line);
void coff_block(Link& lk, const char* kind, int32_t line, uint32_t address);
void coff_add_line(Link& lk, int64_t line, uint32_t address);
void coff_add_symbol(Link& lk, const std::string& name, char kind, uint32_t value, const std::string& type,
                     int section);
void coff_add_struct(Link& lk, DebugStruct& structure);
// Gives the entry's type from a type text, adding the auxiliary entries an
// array or a structure type needs; the entry must be the last one written.
void coff_map_type(Link& lk, size_t entry, std::string_view type);
// The COFF index of a structure tag written so far, or -1.
long find_struct_tag(Link& lk, std::string_view tag, bool everywhere);
// Adds the section symbols, writes the whole file and closes it.
void coff_finish(Link& lk);

}  // namespace lodex
