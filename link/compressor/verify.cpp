/*
 * Compares a rewritten text block with the old one, reference by reference, and refuses the run at
 * the first mismatch. RewriteCheck walks the old block, finds each surviving instruction's new
 * offset, decodes it at both places and asks the TargetMap where its old target went. Table words
 * and relocated fields go through the same comparison afterwards. Table words are overwritten in
 * place, so save_table_words has to run before the rewrite and verify_rewrite after it.
 */
#include "link/compressor/verify.h"

#include <algorithm>

#include "link/bytewriter.h"
#include "link/compressor/field_references.h"
#include "link/compressor/optimize.h"
#include "link/link.h"
#include "util/format.h"

namespace lodex {

namespace {

// The new addresses of the old text, checked against the rewritten block:
// what an old reference named must be where the new one lands.
class RewriteCheck {
public:
    // S_ is initialised from text_, and members are initialised in declaration order, so text_
    // must stay declared above S_.
    RewriteCheck(Link& lk, const CompressorSetup& setup, const TargetMap& map)
        : lk_(lk), setup_(setup), text_(setup.text_block), result_(setup.result_block), map_(map),
          S_(text_.start_pc) {}

    void check_text() {
        uint32_t a = 0;
        while (a < text_.size) {
            const ByteInfo& bi = text_.info[a];
            const uint32_t length = step_of(bi);
            // Deleted code and holes have no counterpart to compare, but the walk still steps over
            // them.
            if (!bi.deleted && !bi.hole) check_instruction(a, length);
            a += length;
        }
    }

    // A table word (a vector or a function pointer) that named code names
    // its new place; any other keeps its value.
    void check_table(const char* what, const CodeBlock& table, const std::vector<uint8_t>& before) {
        // Only whole words present in both copies are compared: a 5-byte table has its words at 0
        // and 2 checked and byte 4 left alone. An empty saved copy checks nothing.
        for (uint32_t k = 0; k + 1 < table.size && k + 1 < before.size(); k += 2) {
            if (table.info[k].hole) continue;
            const uint32_t old = load_le16(before.data() + k);
            // The table itself stays put, so its old and new address are the same; only the word
            // in it may differ.
            check(what, table.start_pc + k, table.start_pc + k, old, expected(old, 0xFFFF), table.word_at(k));
        }
    }

    void check_fields() {
        for (const RelocatedField& f : lk_.fields.fields) {
            if (!text_.contains(f.value) || field_followed_by_walk(setup_, f)) continue;
            const uint8_t* at = field_bytes(f);
            if (!at) continue;
            // Only Long32 is compared in full. For the other kinds a wanted 0x12345 and a stored
            // 0x2345 agree.
            const uint32_t mask = f.kind == FieldKind::Long32 ? 0xFFFFFFFFu : 0xFFFFu;
            uint32_t got = load_le16(at);
            if (f.kind == FieldKind::Long32) got |= load_le16(at + 2) << 16;
            check(field_kind_name(f.kind), f.address, f.address, f.value,
                  moved_field_value(lk_, setup_, map_, f) & mask, got & mask);
        }
    }

private:
    // The bytes of the field as they will be written, or none when its
    // instruction is gone.
    const uint8_t* field_bytes(const RelocatedField& f) const {
        // A field inside the text travels with its instruction, so it is read from the result at
        // its new offset.
        if (f.map == 0 && text_.contains(f.address)) {
            uint32_t offset;
            if (!new_field_offset(setup_, f, offset)) return nullptr;
            return result_.bytes + offset;
        }
        const CodeBlock* tables[] = {&setup_.vector_block, &setup_.func_lit_block};
        // Map 2 pairs only with the vector block and every other map only with the
        // function-pointer block, so an equal address in the wrong space is not taken.
        for (const CodeBlock* t : tables)
            if (t->contains(f.address) && ((f.map == 2) == (t == &setup_.vector_block)))
                return t->bytes + (f.address - t->start_pc);
        Image& image = find_memory_map(lk_, f.map);
        // The 64-bit sum keeps an address near 0xFFFFFFFF from wrapping round and passing the
        // test.
        if (static_cast<uint64_t>(f.address) + f.width() > image.size) return nullptr;
        return image.bytes.data() + f.address;
    }

    // Where an old address must be named now: a place of the text at the
    // new place of what was there (which must start an instruction), any
    // other address unchanged.
    uint32_t expected(uint32_t old, uint32_t mask) {
        // With S_ at 0x4000, an old 0x4010 whose code now sits at offset 0x0C must be named as
        // 0x400C.
        if (!text_.contains(old)) return old;
        const std::optional<uint32_t> moved = lookup_target(lk_, map_, old - S_, true);
        if (!moved) fail(strprintf("%#x is named but has no new place", old));
        // An offset at or past the result's size has no byte info to look at, so only offsets
        // inside it are tested.
        if (*moved < result_.size && result_.info[*moved].continuation)
            fail(strprintf("the new place of %#x, %#x, lies inside an instruction", old, S_ + *moved));
        return (S_ + *moved) & mask;
    }

    // The values are compared as plain numbers, so callers mask both sides to the operand's width
    // first. The addresses serve the message only.
    void check(const char* what, uint32_t old_at, uint32_t new_at, uint32_t old, uint32_t want, uint32_t got) {
        if (want == got) return;
        fail(strprintf("the check of the rewritten code failed: the %s at %#x (now at %#x) names %#x instead of %#x "
                       "(it named %#x)",
                       what, old_at, new_at, got, want, old));
    }

    // This must not return: expected() dereferences its lookup result right after calling it.
    [[noreturn]] void fail(const std::string& why) { refuse_compression(why); }

    void check_instruction(uint32_t a, uint32_t length) {
        const ByteInfo& bi = text_.info[a];
        const uint32_t n = text_.new_offsets[a];
        const uint32_t old_at = S_ + a, new_at = S_ + n;
        // Tested before any read of the new bytes, which would otherwise run past the result.
        if (n + length > result_.size) fail(strprintf("the instruction at %#x lies past the rewritten code", old_at));
        const uint8_t* out = result_.bytes + n;
        if (bi.call_site) {
            // Here a created call stands in place of the old instruction, so decoding both would
            // not match. Only its form and range are checked: with procs at 0x5000 and the result
            // ending at 0x5200, targets 0x5000 to 0x51FF pass.
            const uint32_t procs = setup_.procs_address;
            if (load_le16(out) != CALL_IMMEDIATE_WORD || load_le16(out + 2) < procs || load_le16(out + 2) >= S_ + result_.size)
                fail(strprintf("the check of the rewritten code failed: the call at %#x does not reach a created "
                               "procedure",
                               new_at));
            return;
        }
        Decoder old_d, new_d;
        decoder_start(old_d, text_.bytes + a, length);
        decode_instruction(old_d);
        decoder_start(new_d, out, length);
        decode_instruction(new_d);
        // Equal length and entry mean the operands sit at the same offsets in both, which lets the
        // old layout be used to read the new bytes below.
        if (new_d.length != old_d.length || new_d.entry.id != old_d.entry.id)
            fail(strprintf("the check of the rewritten code failed: the instruction at %#x decodes differently at %#x",
                           old_at, new_at));
        if ((bi.call_imm || bi.branch_imm) && length >= 4) {
            const TargetForm form = target_form(text_.word_at(a), text_.word_at(a + 2));
            const uint32_t mask = form == TargetForm::Classic ? 0xFFFF : 0xFFFFF;
            const uint32_t old = read_immediate_target(text_.bytes + a, form);
            check(bi.call_imm ? "call" : "branch", old_at, new_at, old, expected(old, mask),
                  read_immediate_target(out, form));
        }
        if (bi.rel_jump) {
            // The low 10 bits are a signed word count from the next instruction: at 0x4400 a field
            // of 0x3FF is -1 and gives 0x4400 + 2 - 2, a jump to itself.
            const uint32_t old = (old_at + 2 + 2 * sign_extend(static_cast<uint16_t>(text_.word_at(a)), 10)) & 0xFFFF;
            const uint32_t got = (new_at + 2 + 2 * sign_extend(static_cast<uint16_t>(load_le16(out)), 10)) & 0xFFFF;
            check("jump", old_at, new_at, old, expected(old, 0xFFFF), got);
        }
        OffsetField fields[2];
        const int count = pc_relative_fields(old_d, fields);
        for (int k = 0; k < count; ++k) {
            const OffsetField& f = fields[k];
            if (f.low + 2u > length) continue;
            const uint32_t mask = f.wide ? 0xFFFFF : 0xFFFF;
            // The distance counts from the operand's own word, so it changes when the code moves.
            // Offset 0x10 in the word at 0x4402 names 0x4412; moved to 0x4400, the word must hold
            // 0x12 to name it still.
            const uint32_t old = pc_relative_address(old_at + f.low, f, read_offset_field(text_.bytes + a, f));
            const uint32_t got = pc_relative_address(new_at + f.low, f, read_offset_field(out, f));
            check("PC-relative operand", old_at, new_at, old, expected(old, mask), got);
        }
    }

    Link& lk_;
    const CompressorSetup& setup_;
    const CodeBlock& text_;
    const CodeBlock& result_;
    const TargetMap& map_;
    // The base of old and new offsets alike, so the rewritten text has to start where the old one
    // did.
    const uint32_t S_;
};

// A block without bytes gives an empty copy, which makes check_table do nothing.
std::vector<uint8_t> bytes_of(const CodeBlock& block) {
    if (!block.bytes) return {};
    return std::vector<uint8_t>(block.bytes, block.bytes + block.size);
}

}  // namespace

TableWords save_table_words(const CompressorSetup& setup) {
    return TableWords{bytes_of(setup.vector_block), bytes_of(setup.func_lit_block)};
}

void verify_rewrite(Link& lk, const CompressorSetup& setup, const TargetMap& map, const TableWords& before) {
    RewriteCheck check(lk, setup, map);
    check.check_text();
    check.check_table("interrupt vector", setup.vector_block, before.vectors);
    check.check_table("function pointer", setup.func_lit_block, before.func_lit);
    check.check_fields();
}

}  // namespace lodex
