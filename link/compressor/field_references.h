// The relocated fields that name code of the text block (link/
// relocated_fields.h), as references the compressor follows: each keeps
// what it names from -elim, and after the rewrite each absolute field is
// moved to the new address of what it names, wherever it lies (the text, the
// function-pointer table, lit, initialised data, another code area, an
// absolute area). A field that cannot be moved (a PC-relative or jump field
// from outside the text, a byte of an address), or one that names anything
// but an instruction the walk found (an address with an offset, a byte
// inside an instruction), refuses the run.
#pragma once

#include <cstdint>
#include <vector>

namespace lodex {

struct CompressorSetup;
struct Link;
struct RelocatedField;
struct TargetMap;

// Checks every field that names code of the text block and marks what it
// names as referenced; an instruction of the text that holds an absolute
// field naming code is kept out of created procedures. Before the target
// map is built. Throws CompressorRefused.
void mark_field_references(Link& lk, CompressorSetup& setup);

// After the rewrite: every field that names code of the text block gets
// the new address of what it names, in the result block when it lies in
// the text, in its image elsewhere (saved for a refused run first). The
// vector and function-pointer words are left to fix_vector_words, and the
// call, branch and jump targets of the text to the rewrite.
void translate_fields(Link& lk, CompressorSetup& setup, const TargetMap& map);

// Where a field of the text lies in the result block; false when the
// instruction that holds it was deleted or replaced.
bool new_field_offset(const CompressorSetup& setup, const RelocatedField& f, uint32_t& offset);

// The value the field must hold once the code has moved.
uint32_t moved_field_value(Link& lk, const CompressorSetup& setup, const TargetMap& map, const RelocatedField& f);

// The field is one the text walk follows itself: the target of a jump, or
// the immediate target of a call or branch.
bool field_followed_by_walk(const CompressorSetup& setup, const RelocatedField& f);

}  // namespace lodex
