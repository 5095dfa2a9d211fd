// Code rewriting and address translation: the text block emitted anew
// without its deleted bytes and with a call in place of every abstracted
// occurrence, followed by the created procedures, every position-dependent
// part re-encoded; the interrupt vectors and the function-pointer table
// moved with it; and the translation of any old text address to its new one.
//
// Everything rests on the TargetMap: from the old to the new offset of every
// byte that something refers to.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "link/compressor/codeblock.h"
#include "link/compressor/repeats.h"

namespace lodex {

struct Link;

struct TargetEntry {
    uint32_t old_offset;
    uint32_t new_offset;
};

// One entry per branch-target byte of the text block, by old offset, and a
// final entry whose old offset is the block size and whose new offset is
// the size of the rewritten block.
struct TargetMap {
    std::vector<TargetEntry> entries;
    uint32_t text_start = 0;  // of the old text block, for messages
};

TargetMap build_target_map(const CodeBlock& text);

// The first byte of the instruction that the byte at offset belongs to.
uint32_t instruction_start(const CodeBlock& text, uint32_t offset);

// The new offset of an old one. Missing from the map: with quiet, nothing;
// otherwise "no target at" (the old address) is a counted internal error and
// the run is abandoned, or, while dump files are written, nothing is given
// and the run goes on.
std::optional<uint32_t> lookup_target(Link& lk, const TargetMap& map, uint32_t old_offset, bool quiet = false);

// Fills new_offsets (at every instruction start, hole byte and deleted
// byte) and the map's new offsets; gives the new text size. A target inside
// an instruction other than a call site abandons the run.
uint32_t compute_new_offsets(Link& lk, CodeBlock& text, TargetMap& map);

// Marks the call sites, places the procedures after the new text and writes
// each occurrence's call into the text block (and so into the image); gives
// the empty result block of the new text plus the procedures.
CodeBlock write_call_sites(Link& lk, CodeBlock& text, CodeBlock& miniprocs, const std::vector<Occurrence>& occurrences,
                           TargetMap& map, std::ostream* mini_dump);

// The rewritten block. With no miniprocs (elimination alone) only the text.
CodeBlock rewrite_text(Link& lk, CodeBlock& text, CodeBlock* miniprocs, const std::vector<Occurrence>* occurrences,
                       TargetMap& map, std::ostream* mini_dump);

// The instruction at old offset a, emitted at out (its new place, new offset
// n) with its target moved.
void encode_call(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out);
void encode_branch(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out);
void encode_jump(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out);

// Moves every vector word and function pointer that points into the text
// block to its new address, in place.
void fix_vector_words(Link& lk, CodeBlock& vectors, CodeBlock* func_lit, const CodeBlock& text, const TargetMap& map);

// The new address of an old address of the text block [S, S + N]: a target
// moves to its new place, the block's end to the end of the rewritten block,
// any other address to the instruction it lies at or, inside deleted code,
// to the next instruction that survives (the call, for the first byte of a
// replaced occurrence). Outside the block: a counted internal error and the
// address unchanged.
uint32_t translate_address(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t address);

}  // namespace lodex
