// The MSP430 decoder and the compressor's analysis walk over random bytes.
// The first byte picks the holes and whether a dump file is written, the
// next two the block's start address; the rest is the code. Its first 32
// bytes double as an interrupt vector block and its first 8 as a
// function-pointer table.
//
// Beyond "no crash": every instruction decodes to 2, 4, 6 or 8 bytes and
// prints one terminated line; the walk covers the block exactly, first
// bytes and continuation bytes; every jump, call, branch, vector and pointer
// that lands in the block marks its target, counted in refs, and those that
// land outside are marked outside_text (calls and branches, vectors) or
// reported (jumps).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/compressor/codeblock.h"
#include "link/link.h"

namespace {

using namespace lodex;

[[noreturn]] void fail(const char* what, uint32_t offset) {
    std::fprintf(stderr, "property failed: %s at offset %#x\n", what, offset);
    std::abort();
}

void check(bool ok, const char* what, uint32_t offset = 0) {
    if (!ok) fail(what, offset);
}

// Decoding at every byte, odd offsets included, from an allocation of the
// exact size, so that a read past the end is a sanitizer report.
void decode_everywhere(const uint8_t* code, size_t size) {
    static Decoder d;
    for (size_t o = 0; o < size; ++o) {
        decoder_start(d, code, size);
        d.position = code + o;
        decode_instruction(d);
        check(d.length == 2 || d.length == 4 || d.length == 6 || d.length == 8, "instruction length", o);
        check(d.truncated == (o + d.length > size), "truncated flag", o);
        // The read position never moves past the end.
        check(d.position == code + std::min(o + d.length, size), "position after decode", o);
        d.position = code + o;
        print_instruction(d);
        check(std::memchr(d.out.data(), 0, d.out.size()) != nullptr, "terminated dump line", o);
    }
}

void check_walk(const CodeBlock& block, const std::string& messages) {
    std::vector<int16_t> expected_refs(block.size, 0);
    uint32_t i = 0;
    while (i < block.size) {
        const ByteInfo& bi = block.info[i];
        if (bi.hole) {
            check(bi.length == 1, "hole of length 1", i);
            ++i;
            continue;
        }
        check(!bi.continuation, "first byte marked as a continuation", i);
        check(bi.length >= 1 && i + bi.length <= block.size, "instruction inside the block", i);
        for (uint32_t k = 1; k < bi.length; ++k) check(block.info[i + k].continuation, "continuation byte", i + k);
        const uint32_t t = block.targets[i];
        if (bi.rel_jump) {
            if (t < block.size) {
                ++expected_refs[t];
            } else {
                check(messages.find("Branch out of range") != std::string::npos, "jump outside reported", i);
            }
        }
        if (bi.call_imm || bi.branch_imm) {
            if (bi.outside_text) {
                check(!block.contains(t), "outside target lies outside", i);
            } else {
                check(t < block.size, "inside target is an offset", i);
                ++expected_refs[t];
            }
        }
        i += bi.length;
    }
    check(i == block.size, "walk ends at the block's end", i);
    for (uint32_t o = 0; o < block.size; ++o) {
        check(block.refs[o] >= expected_refs[o], "refs count every jump, call and branch", o);
        check(block.info[o].branch_target == (block.refs[o] > 0), "branch_target iff referred to", o);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const uint32_t start = static_cast<uint32_t>(data[1] | data[2] << 8) & ~1u;
    const size_t n = size - 3;
    std::unique_ptr<uint8_t[]> code(new uint8_t[n ? n : 1]);
    std::memcpy(code.get(), data + 3, n);
    decode_everywhere(code.get(), n);
    if (n == 0 || start + n > 0x10000) return 0;

    // Holes where the low bits of a byte and the flag bits agree.
    std::unique_ptr<uint8_t[]> written(new uint8_t[n]);
    for (size_t k = 0; k < n; ++k) written[k] = (flags & 1) && (code[k] & 0x1F) == (flags >> 3) ? 0 : 1;

    std::ostringstream out, err;
    Link lk{out, err};
    Analysis an;
    CodeBlock block = make_block(static_cast<uint32_t>(n), start, code.get(), written.get(), true);
    std::optional<std::string> dump;
    if (flags & 2) dump = fuzz::scratch_dir() + "/walk.dis";
    disassemble_block(lk, an, block, dump);

    std::vector<uint8_t> vector_bytes(code.get(), code.get() + std::min<size_t>(n, 32));
    vector_bytes.resize(32, 0xFF);
    CodeBlock vectors = make_block(32, 0xFFE0, vector_bytes.data(), nullptr, false);
    disassemble_vectors(lk, vectors, std::nullopt);
    std::vector<uint8_t> pointer_bytes(code.get(), code.get() + std::min<size_t>(n, 8));
    CodeBlock func_lit = make_block(static_cast<uint32_t>(pointer_bytes.size()), 0x0200, pointer_bytes.data(),
                                    nullptr, false);
    const std::vector<int16_t> refs_before = block.refs;
    mark_vector_targets(lk, vectors, (flags & 4) ? &func_lit : nullptr, block);

    // Each vector and pointer word inside the block added one reference.
    std::vector<int16_t> added(block.size, 0);
    auto count_words = [&](const CodeBlock& words, const char* outside) {
        for (uint32_t k = 0; k + 1 < words.size; k += 2) {
            const uint16_t a = words.word_at(k);
            if (block.contains(a))
                ++added[a - start];
            else
                check(words.info[k].outside_text, outside, k);
        }
    };
    count_words(vectors, "vector outside the code marked");
    if (flags & 4) count_words(func_lit, "pointer outside the code marked");
    for (uint32_t o = 0; o < block.size; ++o)
        check(block.refs[o] == refs_before[o] + added[o], "vector and pointer references counted", o);
    check_walk(block, err.str());
    return 0;
}
