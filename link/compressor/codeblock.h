// A stretch of linked target code as Trimwise sees it, with one analysis
// record per byte, and the linear walk that fills those records: instruction
// boundaries, control transfers and their targets, what may be moved into a
// created procedure, the targets of the interrupt vectors and of the
// function-pointer table, and the regions the compiler protected with marker
// symbols. The same walk writes the disassembly dump files.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "link/compressor/opt430.h"

namespace lodex {

struct Link;
struct Image;

// What the walk knows about one byte. Marks other than length are set on an
// instruction's first byte unless they say otherwise.
struct ByteInfo {
    bool call_imm : 1 = false;       // call or calla to an immediate address
    bool rel_jump : 1 = false;       // relative jump
    bool branch_imm : 1 = false;     // mov #address,PC
    bool branch_target : 1 = false;  // a jump, call, branch, vector or function pointer refers here
    bool returns : 1 = false;        // ret or reti
    bool call_site : 1 = false;      // a call to a created procedure starts here
    bool deleted : 1 = false;        // dropped by rewriting
    bool not_movable : 1 = false;    // may not be part of an abstracted repeat
    bool continuation : 1 = false;   // a byte of an instruction other than its first
    bool push : 1 = false;
    bool pop : 1 = false;            // mov @SP+,dst other than ret
    bool hole : 1 = false;           // the link never wrote this byte
    bool unused_entry : 1 = false;   // a function nothing refers to starts here
    bool entry_end : 1 = false;      // a $se$ marker points here
    bool entry_begin : 1 = false;    // a $sb$ marker points here
    bool fixed : 1 = false;          // code of a further -elim area: never merged
    bool protect_begin : 1 = false;  // a $cb$ marker points here
    bool protect_end : 1 = false;    // a $ce$ marker points here
    bool outside_text : 1 = false;   // the immediate target, vector or pointer lies outside the code
    bool sp_offset1 : 1 = false;     // the first extension word is an x(SP) offset
    bool read_as_data : 1 = false;   // a PC-relative operand reads this instruction: it stays as it is
    bool sp_offset2 : 1 = false;     // the second extension word is an x(SP) offset
    bool pc_relative1 : 1 = false;   // the first extension word is a PC-relative offset
    bool pc_relative2 : 1 = false;   // the second extension word is a PC-relative offset
    bool data : 1 = false;           // a byte of a protected region: data, never decoded
    bool code_target : 1 = false;    // a jump, call, branch, vector, pointer or relocated address names it
    bool tail_jump : 1 = false;      // the jump into a shared tail stands here, for the instruction that did
    // At an instruction's first byte its length; 1 for a hole byte and for
    // each deleted byte after the first of a deleted instruction.
    uint8_t length = 0;
};

// How far a walk of the block steps from this byte: the instruction's
// length at its first byte, else one byte.
inline uint32_t step_of(const ByteInfo& bi) { return bi.length == 0 ? 1 : bi.length; }

struct CodeBlock {
    CodeBlock() = default;
    CodeBlock(CodeBlock&&) = default;
    CodeBlock& operator=(CodeBlock&&) = default;
    // A copy would leave bytes pointing into the other block's buffer.
    CodeBlock(const CodeBlock&) = delete;
    CodeBlock& operator=(const CodeBlock&) = delete;

    uint32_t size = 0;
    uint32_t start_pc = 0;
    // A window onto the linked image (writes change the image) or owned.data().
    uint8_t* bytes = nullptr;
    std::vector<uint8_t> owned;
    std::vector<ByteInfo> info;
    // At an instruction's first byte its jump, call or branch target (an
    // offset when inside the block, else the absolute address); at the
    // extension word of a PC-relative operand, the instruction's offset.
    std::vector<uint32_t> targets;
    // Full blocks only. texts: the dump line of each instruction walked
    // while a dump file was written (empty elsewhere, holes included; the
    // vector itself stays empty until a walk writes a dump); refs: how many
    // jumps, calls, branches, vectors and pointers refer to a byte;
    // new_offsets: offsets in the rewritten block.
    std::vector<std::string> texts;
    std::vector<int16_t> refs;
    std::vector<uint32_t> new_offsets;

    bool full = false;

    bool contains(uint32_t address) const {
        return address >= start_pc && static_cast<uint64_t>(address) < static_cast<uint64_t>(start_pc) + size;
    }
    uint16_t word_at(uint32_t offset) const {
        return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
};

// The compressor run was abandoned (a dump file could not be opened, a
// target has no new place, a jump no longer reaches); whoever runs the
// compressor catches this at its recovery point and lets the link fail
// there.
struct CompressorAbandoned {};

// Trimwise cannot be sure that a changed program would run like the linked
// one: the reason and the place (module, symbol, address). The link goes on
// uncompressed, with the image as the link made it.
struct CompressorRefused {
    std::string reason;
};
[[noreturn]] void refuse_compression(std::string reason);

// State of the analysis that lives across the walks of one compressor run.
struct Analysis {
    // On while a block that is no code of the program is walked: silences
    // the jump warning. (The vector block is read as words, not walked.)
    bool vector_pass = false;
    // The addresses of the block's relocated fields: a call or branch whose
    // target the link relocated names a symbol or area outside the block on
    // purpose, and gets no warning.
    std::unordered_set<uint32_t> relocated;
};

// A block of size bytes at start. With a window, bytes is the window and
// every byte whose written mark is 0 is a hole of length 1; without one the
// block owns a zeroed buffer. A full block also gets refs and new_offsets.
// A size of 0 gives a block with only its size set.
CodeBlock make_block(uint32_t size, uint32_t start, uint8_t* window, const uint8_t* written, bool full);
// The same over the image's bytes and written marks at [start, start + size).
CodeBlock make_block(Image& image, uint32_t start, uint32_t size, bool full);

// Walks the block from its start, analysing every instruction; with a dump
// file name, writes one line per instruction into it and keeps the lines
// in texts. Throws CompressorAbandoned when the file cannot be opened.
void disassemble_block(Link& lk, Analysis& an, CodeBlock& block, std::optional<std::string_view> dump_name);

// Walks the vector block as a table of 16-bit target words (each written
// word one entry of length 2, never decoded as code), with a dump line per
// word; mark_vector_targets checks the words against the code block.
void disassemble_vectors(Link& lk, CodeBlock& vectors, std::optional<std::string_view> dump_name);

// Decodes and classifies the instruction at offset; the decoder's position
// must be at that byte, and is there again afterwards.
void analyze_instruction(Link& lk, Analysis& an, Decoder& d, CodeBlock& block, uint32_t offset);

// Marks the code targets of the vectors and of the function-pointer table
// (func_lit may be null), warning about those outside the code block.
void mark_vector_targets(Link& lk, CodeBlock& vectors, CodeBlock* func_lit, CodeBlock& code);

// Marks the $cb$ / $ce$ regions of the "text" area in the code block as not
// movable. A region left open at the end of the block ends the run.
void mark_protected_regions(Link& lk, CodeBlock& code);

// A function's first byte, or the byte just past its end, that the walk
// found inside an instruction: data decoded as code, or code that runs on
// into the next function mid-instruction. Refuses the run.
void check_function_boundaries(Link& lk, const CodeBlock& code);

// What follows a return, an unconditional jump or a branch is code only
// where something names it as code (a code target or a function's "$sb$"
// marker); until then it may be data (words kept after a ret and read
// PC-relative), and stays out of created procedures.
void keep_unreached_bytes_in_place(Link& lk, CodeBlock& code);

// The instruction at offset runs on into the next one: anything but a
// return, an unconditional jump or a branch (a write to PC).
bool runs_on(const CodeBlock& code, uint32_t offset);

// The six flag characters of a dump line.
std::string dump_flags(const ByteInfo& info);

// The stored dump text of the instruction at offset; empty for holes and
// for instructions walked without a dump file.
std::string_view block_text(const CodeBlock& block, uint32_t offset);

}  // namespace lodex
