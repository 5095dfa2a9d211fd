#include "link/compressor/rewrite.h"

#include <algorithm>
#include <cstring>

#include "link/link.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "optimize";
constexpr uint16_t BRANCH_IMMEDIATE_WORD = 0x4030;  // mov #a,PC

// Low byte first, and bits above 16 are dropped: 0x12B0 is stored as B0 12.
void put_word(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

// A reference names a byte that no instruction of the walk starts at: the
// code cannot be moved without guessing where it goes.
[[noreturn]] void no_target(const CodeBlock& text, const TargetMap& map, uint32_t old_offset) {
    const uint32_t at = instruction_start(text, old_offset);
    refuse_compression(strprintf("a reference names %#x, inside the instruction at %#x", map.text_start + old_offset,
                                 map.text_start + at));
}

// The new address of an immediate call or branch target.
uint32_t moved_target(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a) {
    // For a target outside the text, targets holds the address itself; for one inside it holds an
    // offset in the old block, hence the added start_pc. A failed lookup that returns counts as
    // offset 0, the start of the block.
    if (text.info[a].outside_text) return text.targets[a];
    return lookup_target(lk, map, text.targets[a]).value_or(0) + text.start_pc;
}

// Copies the whole old instruction first, so that the words the target form does not replace are
// kept. In the classic form both the opcode word and the target word are then overwritten.
void encode_immediate(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out,
                      uint16_t classic_word) {
    const uint32_t length = text.info[a].length;
    std::memcpy(out, text.bytes + a, length);
    const uint32_t target = moved_target(lk, text, map, a);
    const TargetForm form = target_form(text.word_at(a), length >= 4 ? text.word_at(a + 2) : 0);
    if (form == TargetForm::Classic) {
        put_word(out, classic_word);
        put_word(out + 2, target);
    } else {
        // calla, mova and the extended forms keep their own words: calla's
        // callee returns with reta, which takes the 4 bytes calla pushed.
        write_immediate_target(out, form, target);
    }
}

// The emitted copy of a moved instruction keeps pointing through its
// PC-relative offsets at the same absolute addresses outside the text, and
// at the new place of what it reached inside it.
void fix_pc_relative(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint32_t n, uint8_t* out) {
    Decoder d;
    decoder_start(d, text.bytes + a, text.info[a].length);
    decode_instruction(d);
    OffsetField fields[2];
    const int count = pc_relative_fields(d, fields);
    for (int k = 0; k < count; ++k) {
        const OffsetField& f = fields[k];
        if (f.low + 2u > text.info[a].length) continue;
        uint32_t delta = a - n;
        const uint32_t reached =
            pc_relative_address(text.start_pc + a + f.low, f, read_offset_field(text.bytes + a, f));
        if (text.contains(reached)) {
            const uint32_t old_offset = reached - text.start_pc;
            delta += lookup_target(lk, map, old_offset).value_or(old_offset) - old_offset;
        }
        add_to_offset_field(out, f, delta);
    }
}

// In a procedure the call that entered it has pushed a return address, so
// an SP-relative operand that reaches past what the body itself pushed
// grows by 2; one that reaches the body's own pushes stays.
void fix_sp_offset(uint8_t* out, uint32_t at, int depth) {
    // The offset is signed and depth counts words, so 2 * depth is the number of bytes the body
    // has pushed. At depth 1, 0(SP) stays and 2(SP) becomes 4(SP).
    const int16_t offset = static_cast<int16_t>(out[at] | (out[at + 1] << 8));
    if (offset >= 2 * depth) put_word(out + at, static_cast<uint16_t>(offset + 2));
}

// Follows the stack depth through each procedure in turn. Operands are corrected before the
// instruction's own push or pop is counted, so they are measured against the depth on entry to it.
// The first operand's offset word lies at byte 2, the second's at byte 4.
void copy_procedures(const CodeBlock& mini, CodeBlock& result, uint32_t at) {
    int depth = 0;
    uint32_t m = 0;
    while (m < mini.size) {
        const ByteInfo& bi = mini.info[m];
        const uint32_t length = step_of(bi);
        uint8_t* out = result.bytes + at + m;
        std::memcpy(out, mini.bytes + m, length);
        if (bi.sp_offset1) fix_sp_offset(out, 2, depth);
        if (bi.sp_offset2) fix_sp_offset(out, 4, depth);
        if (bi.pop)
            --depth;
        else if (bi.push)
            ++depth;
        if (bi.returns) depth = 0;  // the end of one procedure
        result.info[at + m].length = static_cast<uint8_t>(length);
        for (uint32_t k = 1; k < length; ++k) result.info[at + m + k].continuation = true;
        m += length;
    }
}

}  // namespace

// The first byte of the instruction that the byte at offset belongs to.
uint32_t instruction_start(const CodeBlock& text, uint32_t offset) {
    while (offset > 0 && text.info[offset].continuation) --offset;
    return offset;
}

// The upward scan leaves the entries sorted by old offset, which the binary search in
// lookup_target needs. A block of 100 bytes with targets at 10 and 40 gives entries 10, 40 and
// 100, with new offsets still 0.
TargetMap build_target_map(const CodeBlock& text) {
    TargetMap map;
    map.text_start = text.start_pc;
    for (uint32_t i = 0; i < text.size; ++i)
        if (text.info[i].branch_target) map.entries.push_back(TargetEntry{i, 0});
    map.entries.push_back(TargetEntry{text.size, 0});
    return map;
}

std::optional<uint32_t> lookup_target(Link& lk, const TargetMap& map, uint32_t old_offset, bool quiet) {
    auto it = std::lower_bound(map.entries.begin(), map.entries.end(), old_offset,
                               [](const TargetEntry& e, uint32_t o) { return e.old_offset < o; });
    if (it != map.entries.end() && it->old_offset == old_offset) return it->new_offset;
    if (quiet) return std::nullopt;
    (void)lk;
    refuse_compression(strprintf("no reference was found to %#x, which an instruction names", map.text_start + old_offset));
}

uint32_t compute_new_offsets(Link&, CodeBlock& text, TargetMap& map) {
    uint32_t n = 0;
    uint32_t a = 0;
    while (a < text.size) {
        const ByteInfo& bi = text.info[a];
        text.new_offsets[a] = n;
        if (!bi.deleted) n += step_of(bi);
        a += step_of(bi);
    }
    for (size_t k = 0; k + 1 < map.entries.size(); ++k) {
        const uint32_t o = map.entries[k].old_offset;
        uint32_t at = o;
        if (text.info[o].continuation) {
            // A target inside an instruction (data in the text, overlapping
            // code) has no new place. The bytes of a call site lost their
            // records to the call marking, and deleted code is referred to
            // only from inside the occurrence it belonged to.
            at = instruction_start(text, o);
            if (!text.info[at].call_site && !text.info[at].deleted) no_target(text, map, o);
        }
        map.entries[k].new_offset = text.new_offsets[at];
    }
    map.entries.back().new_offset = n;
    return n;
}

// The marking must precede compute_new_offsets, which counts the bytes it deletes. The procedures'
// start_pc is here an offset from the start of the text: with text at 0x4000, n = 0x300 and
// proc_offset 0x10, the call goes to 0x4310.
CodeBlock write_call_sites(Link& lk, CodeBlock& text, CodeBlock& miniprocs, const std::vector<Occurrence>& occurrences,
                           TargetMap& map, std::ostream* mini_dump) {
    mark_call_sites(text, occurrences, mini_dump);
    const uint32_t n = compute_new_offsets(lk, text, map);
    miniprocs.start_pc = n;
    for (const Occurrence& o : occurrences) {
        put_word(text.bytes + o.offset, CALL_IMMEDIATE_WORD);
        put_word(text.bytes + o.offset + 2, text.start_pc + miniprocs.start_pc + o.proc_offset);
    }
    return make_block(n + miniprocs.size, text.start_pc, nullptr, nullptr, true);
}

CodeBlock rewrite_text(Link& lk, CodeBlock& text, CodeBlock* miniprocs, const std::vector<Occurrence>* occurrences,
                       TargetMap& map, std::ostream* mini_dump) {
    CodeBlock result;
    if (miniprocs && occurrences) {
        result = write_call_sites(lk, text, *miniprocs, *occurrences, map, mini_dump);
    } else {
        const uint32_t n = compute_new_offsets(lk, text, map);
        result = make_block(n, text.start_pc, nullptr, nullptr, true);
    }
    map.entries.back().new_offset = result.size;

    uint32_t a = 0, n = 0;
    while (a < text.size) {
        const ByteInfo& bi = text.info[a];
        const uint32_t length = step_of(bi);
        if (bi.deleted) {
            a += length;
            continue;
        }
        uint8_t* out = result.bytes + n;
        if (bi.call_imm)
            encode_call(lk, text, map, a, out);
        else if (bi.branch_imm)
            encode_branch(lk, text, map, a, out);
        else if (bi.rel_jump)
            encode_jump(lk, text, map, a, out);
        else
            std::memcpy(out, text.bytes + a, length);
        if ((bi.pc_relative1 || bi.pc_relative2) && !bi.call_site) fix_pc_relative(lk, text, map, a, n, out);
        ByteInfo& ri = result.info[n];
        ri.not_movable = bi.not_movable;
        ri.call_site = bi.call_site;
        ri.hole = bi.hole;
        ri.length = static_cast<uint8_t>(length);
        for (uint32_t k = 1; k < length; ++k) result.info[n + k].continuation = true;
        a += length;
        n += length;
    }
    if (!miniprocs) return result;
    LODEX_CHECK_TEXT(kModule, "newi == miniprocs->start_pc", n == miniprocs->start_pc);
    copy_procedures(*miniprocs, result, n);
    return result;
}

void encode_call(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out) {
    encode_immediate(lk, text, map, a, out, CALL_IMMEDIATE_WORD);
}

void encode_branch(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out) {
    encode_immediate(lk, text, map, a, out, BRANCH_IMMEDIATE_WORD);
}

void encode_jump(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t a, uint8_t* out) {
    const uint32_t S = text.start_pc, N = text.size;
    const uint32_t p = text.new_offsets[a];
    const int64_t t = static_cast<int32_t>(text.targets[a]);
    int64_t new_target;
    if (t < 0 || t >= static_cast<int64_t>(N)) {
        // Outside the block the target stays where it was.
        new_target = t;
    } else if (std::optional<uint32_t> found = lookup_target(lk, map, static_cast<uint32_t>(t))) {
        new_target = *found;
    } else {
        diag_plain(lk.diag, "%X OLD PC %X NEW PC %X looking for %X END %X\n", a, a + S, p + S,
                   static_cast<uint32_t>(S + t), N + S);
        new_target = 0;
    }
    const int64_t words = (new_target - static_cast<int64_t>(p) - 2) / 2;
    if (words < -512 || words > 511)
        refuse_compression(strprintf("the jump at %#x to %#x is out of reach once the code has moved", S + a,
                                     static_cast<uint32_t>(S + new_target) & 0xFFFF));
    const uint16_t old = text.word_at(a);
    put_word(out, (old & 0xFC00u) | (static_cast<uint32_t>(words) & 0x3FFu));
}

// Words that do not point into the old text stay as they are. One that does must be a known
// target, or lookup_target reports it. func_lit may be null.
void fix_vector_words(Link& lk, CodeBlock& vectors, CodeBlock* func_lit, const CodeBlock& text, const TargetMap& map) {
    const uint32_t S = text.start_pc;
    auto move = [&](CodeBlock& table, uint32_t at) {
        const uint16_t w = table.word_at(at);
        if (!text.contains(w)) return;
        put_word(table.bytes + at, lookup_target(lk, map, w - S).value_or(0) + S);
    };
    for (uint32_t v = 0; v + 1 < vectors.size; v += 2)
        if (!vectors.info[v].hole) move(vectors, v);
    if (!func_lit) return;
    for (uint32_t k = 0; k + 1 < func_lit->size; k += 2) move(*func_lit, k);
}

uint32_t translate_address(Link& lk, const CodeBlock& text, const TargetMap& map, uint32_t address) {
    const uint32_t S = text.start_pc, N = text.size;
    // The lower bound is tested first so that address - S cannot wrap. S + N itself is accepted as
    // the end of the block.
    if (address < S || address - S > N) {
        diag_internal_error(lk.diag, "Internal Error - lookup target out of range.");
        return address;
    }
    uint32_t o = address - S;
    // Quiet, because an address that nothing branches to is normal here and is handled by the walk
    // below. For a 10-byte occurrence at offset 20, offset 26 walks on to 30, and further if that
    // is deleted too.
    if (std::optional<uint32_t> found = lookup_target(lk, map, o, true)) return *found + S;
    // The first byte of a replaced occurrence is the call that replaced it;
    // the rest of it, like deleted code, goes to what follows.
    while (o < N && !text.info[o].call_site && (text.info[o].deleted || text.info[o].continuation)) ++o;
    if (o == N) return map.entries.back().new_offset + S;
    return text.new_offsets[o] + S;
}

}  // namespace lodex
