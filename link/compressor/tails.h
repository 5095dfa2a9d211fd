// Shared tails and tail calls: code that ends in an unconditional transfer
// (ret, reti, br, jmp) needs no call to be shared. Where the same
// instructions end two such transfers, one copy stays and the other becomes
// a jump into it at the same distance from its end (jmp where it reaches,
// else br #), with no change to the stack, so pushes, pops and
// SP-relative operands may be part of it. And call #f followed by ret
// becomes jmp f or br #f.
//
// A replaced tail holds no target but its first instruction (where its jump
// then stands), so no other reference has to move; its only jumps of its
// own are loops back to that instruction, which identical bytes make loops
// of the kept copy.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "link/compressor/codeblock.h"

namespace lodex {

// One replaced tail: offset .. offset + length - 1 becomes a jump to target,
// the same point of the kept copy; near: a 2-byte jmp, else a 4-byte br #.
struct SharedTail {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t target = 0;
    bool near = true;
};

// Turns every call #f whose next instruction is a ret that nothing else
// refers to into jmp f where f lies within a jump's reach, else br #f (in
// the block's bytes too), and deletes the ret; gives the bytes saved. With
// a dump stream, lists each one there.
uint32_t mark_tail_calls(CodeBlock& text, std::ostream* dump);

// The tails to replace, chosen over the block's transfers; disjoint, by
// offset.
std::vector<SharedTail> select_shared_tails(const CodeBlock& text);

// Writes each tail's jump into the block's bytes (as it reads at its old
// place), marks it and its target, and deletes the rest of the tail. With a
// dump stream, lists each tail with its instructions there first. Gives the
// bytes saved.
uint32_t mark_shared_tails(CodeBlock& text, const std::vector<SharedTail>& tails, std::ostream* dump);

}  // namespace lodex
