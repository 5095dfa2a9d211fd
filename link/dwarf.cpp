/*
 * Turns the link's debug records into four DWARF sections. One abbreviation table serves the whole
 * program; then each source file gets a line program, a range list and a compile unit. All three
 * are written from the same FunctionCode list, so they agree on which functions survive and where
 * they end. The compile unit comes last because it stores the offsets at which the other two
 * begin.
 */
#include "link/dwarf.h"

#include <algorithm>
#include <string>

#include "link/bytewriter.h"
#include "link/compressor/optimize.h"
#include "link/link.h"

namespace lodex {

namespace {

// The DWARF names used here.
constexpr uint32_t DW_TAG_compile_unit = 0x11;
constexpr uint32_t DW_TAG_subprogram = 0x2E;
constexpr uint32_t DW_CHILDREN_no = 0;
constexpr uint32_t DW_CHILDREN_yes = 1;
constexpr uint32_t DW_AT_name = 0x03;
constexpr uint32_t DW_AT_stmt_list = 0x10;
constexpr uint32_t DW_AT_low_pc = 0x11;
constexpr uint32_t DW_AT_high_pc = 0x12;
constexpr uint32_t DW_AT_language = 0x13;
constexpr uint32_t DW_AT_external = 0x3F;
constexpr uint32_t DW_AT_ranges = 0x55;
constexpr uint32_t DW_FORM_addr = 0x01;
constexpr uint32_t DW_FORM_data2 = 0x05;
constexpr uint32_t DW_FORM_data4 = 0x06;
constexpr uint32_t DW_FORM_string = 0x08;
constexpr uint32_t DW_FORM_sec_offset = 0x17;
constexpr uint32_t DW_FORM_flag_present = 0x19;
constexpr uint32_t DW_LANG_C89 = 0x0001;
constexpr uint32_t DW_LNS_copy = 0x01;
constexpr uint32_t DW_LNS_advance_pc = 0x02;
constexpr uint32_t DW_LNS_advance_line = 0x03;
constexpr uint32_t DW_LNE_end_sequence = 0x01;
constexpr uint32_t DW_LNE_set_address = 0x02;

constexpr uint32_t kVersion = 4;
constexpr uint32_t kAddressSize = 4;  // MSP430X addresses have 20 bits
// The line program header has to state the line base and range for special opcodes, but
// write_sequence emits only standard and extended ones, so these two values do not affect the
// rows.
constexpr int kLineBase = -5;
constexpr uint32_t kLineRange = 14;
constexpr uint32_t kOpcodeBase = 13;
// Holds one operand count per standard opcode, numbered from 1, hence one entry fewer than
// kOpcodeBase.
constexpr uint8_t kStandardOpcodeLengths[kOpcodeBase - 1] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
constexpr uint32_t kShortestInstruction = 2;

// Codes start at 1 because a zero code ends the table and also a unit's list of children.
enum Abbrev : uint32_t { ABBREV_UNIT = 1, ABBREV_EXTERNAL_FUNCTION, ABBREV_STATIC_FUNCTION };

void write_abbrevs(ByteWriter& w) {
    struct Entry {
        Abbrev code;
        uint32_t tag, children;
        std::vector<std::pair<uint32_t, uint32_t>> attributes;
    };
    // The order and forms of these attributes fix the byte layout that write_compile_unit must
    // follow; change both together. DW_AT_high_pc has a data form, so it holds a length and not an
    // address. DW_FORM_flag_present takes no bytes in the unit.
    const Entry entries[] = {
        {ABBREV_UNIT,
         DW_TAG_compile_unit,
         DW_CHILDREN_yes,
         {{DW_AT_name, DW_FORM_string},
          {DW_AT_language, DW_FORM_data2},
          {DW_AT_stmt_list, DW_FORM_sec_offset},
          {DW_AT_low_pc, DW_FORM_addr},
          {DW_AT_ranges, DW_FORM_sec_offset}}},
        {ABBREV_EXTERNAL_FUNCTION,
         DW_TAG_subprogram,
         DW_CHILDREN_no,
         {{DW_AT_name, DW_FORM_string},
          {DW_AT_low_pc, DW_FORM_addr},
          {DW_AT_high_pc, DW_FORM_data4},
          {DW_AT_external, DW_FORM_flag_present}}},
        {ABBREV_STATIC_FUNCTION,
         DW_TAG_subprogram,
         DW_CHILDREN_no,
         {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}}},
    };
    for (const Entry& e : entries) {
        w.uleb(e.code);
        w.uleb(e.tag);
        w.u8(e.children);
        for (auto [attribute, form] : e.attributes) {
            w.uleb(attribute);
            w.uleb(form);
        }
        // A pair of zeros ends the attributes of one entry; the single zero after the loop ends
        // the table.
        w.uleb(0);
        w.uleb(0);
    }
    w.uleb(0);
}

// The debug records keep paths with "\"; the tools that read ELF want "/".
std::string source_path(const DebugFile& file) {
    std::string path = file.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

struct Row {
    uint32_t address;
    int32_t line;
};

// One function's stretch of code with its source lines, as the line table
// and the compile unit see it.
struct FunctionCode {
    const DebugFunction* function;
    std::vector<Row> rows;  // in address order
    uint32_t low = 0;
    uint32_t high = 0;  // one past its last byte
};

// The rows of the lines that are still in the program. A function whose
// first line was deleted is gone; its end is its last record (the function
// end), as the debug file and COFF measure it, and at least past its last row.
std::optional<FunctionCode> function_code(const Link& lk, const DebugFunction& f) {
    FunctionCode code{&f, {}, f.address, f.address};
    const DebugLine* first = nullptr;
    for (const DebugLine& line : f.lines) {
        // Zero and negative line values are markers such as the function's start and end, not
        // source lines, so they give no row.
        if (line.line <= 0) continue;
        // Recorded before the deleted test, since a deleted first line decides the fate of the
        // whole function. A function without any source line leaves first null and is kept, with
        // no rows.
        if (!first) first = &line;
        if (!line.deleted) code.rows.push_back({line.address, line.line});
    }
    if (first && first->deleted) return std::nullopt;
    // The line program only moves forward in address, and write_sequence subtracts unsigned
    // addresses, so an unsorted row would wrap. The stable sort keeps the record order of rows at
    // one address.
    std::stable_sort(code.rows.begin(), code.rows.end(),
                     [](const Row& a, const Row& b) { return a.address < b.address; });
    if (!f.lines.empty()) code.high = std::max(code.high, f.lines.back().address);
    // Gives the last row at least one instruction: with the last row and the end record both at
    // 0x4406, high becomes 0x4408.
    if (!code.rows.empty()) code.high = std::max(code.high, code.rows.back().address + kShortestInstruction);
    code.high = function_end(lk, code.low, code.high);
    // Code outside a named function starts at its first remaining row instead of at f.address.
    if (f.name == "?" && !code.rows.empty()) code.low = code.rows.front().address;
    return code;
}

// One sequence per function: its rows, ended at its end.
void write_sequence(ByteWriter& w, const FunctionCode& code) {
    if (code.rows.empty()) return;
    w.u8(0);
    // The length of an extended opcode counts the opcode byte and its operand: 1 + 4 here.
    w.uleb(1 + kAddressSize);
    w.u8(DW_LNE_set_address);
    w.u32(code.rows.front().address);
    uint32_t address = code.rows.front().address;
    int64_t line = 1;
    for (const Row& row : code.rows) {
        if (row.address != address) {
            w.u8(DW_LNS_advance_pc);
            w.uleb(row.address - address);
            address = row.address;
        }
        if (row.line != line) {
            w.u8(DW_LNS_advance_line);
            w.sleb(row.line - line);
            line = row.line;
        }
        w.u8(DW_LNS_copy);
    }
    // The end of the sequence must carry the address one past the code, or the last row would
    // cover nothing.
    if (code.high > address) {
        w.u8(DW_LNS_advance_pc);
        w.uleb(code.high - address);
    }
    w.u8(0);
    w.uleb(1);
    w.u8(DW_LNE_end_sequence);
}

void write_line_program(ByteWriter& w, const DebugFile& file, const std::vector<FunctionCode>& code) {
    std::string path = source_path(file);
    size_t slash = path.rfind('/');
    size_t start = w.size();
    w.u32(0);  // unit length, patched below
    w.u16(kVersion);
    size_t header_length_at = w.size();
    w.u32(0);
    size_t header_start = w.size();
    // With a unit of 1, the operands of DW_LNS_advance_pc are plain byte counts, as write_sequence
    // writes them.
    w.u8(1);  // minimum instruction length
    w.u8(1);  // maximum operations per instruction
    w.u8(1);  // default is_stmt
    w.u8(static_cast<uint8_t>(kLineBase));
    w.u8(kLineRange);
    w.u8(kOpcodeBase);
    for (uint8_t n : kStandardOpcodeLengths) w.u8(n);
    // "C:\src\main.c" gives directory "C:/src" and file "main.c" with directory index 1. A bare
    // "main.c" lists no directory and uses index 0, the compilation directory.
    if (slash != std::string::npos) w.string(path.substr(0, slash));
    w.u8(0);
    w.string(slash == std::string::npos ? path : path.substr(slash + 1));
    w.uleb(slash == std::string::npos ? 0 : 1);  // its directory
    w.uleb(0);                                   // no modification time
    w.uleb(0);                                   // nor length
    w.u8(0);
    // The header length counts from just after its own field to the first opcode, so it is patched
    // before any sequence is written.
    w.patch32(header_length_at, static_cast<uint32_t>(w.size() - header_start));
    for (const FunctionCode& c : code) write_sequence(w, c);
    w.patch32(start, static_cast<uint32_t>(w.size() - start - 4));
}

// The code of a compile unit, which tools look addresses up by: the
// stretches of its functions, in .debug_ranges.
void write_unit_ranges(ByteWriter& w, const std::vector<FunctionCode>& code) {
    for (const FunctionCode& c : code) {
        // Empty stretches cover no address, and a pair of two zeros would end the list early.
        if (c.high <= c.low) continue;
        w.u32(c.low);
        w.u32(c.high);
    }
    w.u32(0);
    w.u32(0);
}

// Writes the values in the order that write_abbrevs declares them. line_offset and ranges_offset
// must be where this file's line program and range list begin in their sections.
void write_compile_unit(ByteWriter& w, const DebugFile& file, const std::vector<FunctionCode>& code,
                        uint32_t line_offset, uint32_t ranges_offset) {
    size_t start = w.size();
    w.u32(0);  // unit length, patched below
    w.u16(kVersion);
    w.u32(0);  // the one abbreviation table
    w.u8(kAddressSize);
    w.uleb(ABBREV_UNIT);
    w.string(source_path(file));
    w.u16(DW_LANG_C89);
    w.u32(line_offset);
    w.u32(0);  // addresses are absolute
    w.u32(ranges_offset);
    for (const FunctionCode& c : code) {
        // Unnamed code gets no function entry, though its rows and its range still belong to the
        // unit.
        if (c.function->name == "?") continue;
        w.uleb(c.function->kind == 's' ? ABBREV_STATIC_FUNCTION : ABBREV_EXTERNAL_FUNCTION);
        w.string(c.function->name);
        w.u32(c.low);
        w.u32(c.high - c.low);
    }
    // Ends the children of the unit; it is needed even when no function was written, because the
    // abbreviation declares children.
    w.uleb(0);
    w.patch32(start, static_cast<uint32_t>(w.size() - start - 4));
}

}  // namespace

// Cuts only a function that straddles the start of the procedures: with procedures at 0x4800,
// start 0x4400 and end 0x4A00 give 0x4800. An end at or below 0x4800, or a start at or above it,
// leaves end as it is.
uint32_t function_end(const Link& lk, uint32_t start, uint32_t end) {
    if (!is_compressed(lk)) return end;
    uint32_t procedures = created_procedures_address(lk);
    return start < procedures && procedures < end ? procedures : end;
}

DwarfSections build_dwarf(Link& lk) {
    DwarfSections d;
    if (lk.debug.files.empty()) return d;
    ByteWriter info(d.info), abbrev(d.abbrev), line(d.line), ranges(d.ranges);
    write_abbrevs(abbrev);
    for (const DebugFile& file : lk.debug.files) {
        // Each entry points to its DebugFunction, so the debug tree must not change while the list
        // is in use.
        std::vector<FunctionCode> code;
        for (const DebugFunction& f : file.functions)
            if (auto c = function_code(lk, f)) code.push_back(std::move(*c));
        // Taken before the line program is appended, so it marks this file's start; ranges_offset
        // works the same way.
        uint32_t line_offset = static_cast<uint32_t>(line.size());
        write_line_program(line, file, code);
        uint32_t ranges_offset = static_cast<uint32_t>(ranges.size());
        write_unit_ranges(ranges, code);
        write_compile_unit(info, file, code, line_offset, ranges_offset);
    }
    return d;
}

}  // namespace lodex
