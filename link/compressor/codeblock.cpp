#include "link/compressor/codeblock.h"

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "link/link.h"
#include "util/format.h"
#include "util/run_exit.h"
#include "util/vendor.h"

namespace lodex {

namespace {

// Something refers to the byte at offset of the block.
void mark_target(CodeBlock& block, uint32_t offset, bool as_code = true) {
    block.info[offset].branch_target = true;
    if (as_code) block.info[offset].code_target = true;
    if (!block.refs.empty()) ++block.refs[offset];
}

bool sp_itself(uint8_t reg, uint8_t mode) {
    return reg == REG_SP && (mode == MODE_REGISTER || mode == MODE_INDIRECT || mode == MODE_AUTOINC);
}

// An immediate call or branch target (the word after the instruction word).
void absolute_target(Link& lk, const Analysis& an, CodeBlock& block, uint32_t offset, uint32_t address) {
    ByteInfo& bi = block.info[offset];
    block.targets[offset] = address;
    if (block.contains(address)) {
        block.targets[offset] = address - block.start_pc;
        mark_target(block, address - block.start_pc);
        return;
    }
    bi.outside_text = true;
    const uint32_t at = block.start_pc + offset;
    if (an.relocated.count(at + 2) || an.relocated.count(at + 4)) return;
    diag_plain(lk.diag,
               "!W warning: %s target %#x at pc offset %#x is outside of the text area.\n"
               "  If this is intentional, please ignore this message.\n"
               "  Otherwise, this may indicate an internal error.\n"
               "  Please contact Brightloom %s.\n",
               bi.call_imm ? "CALL" : "BR", static_cast<unsigned>(address), offset, kSupportAddress);
}

void relative_jump(Link& lk, const Analysis& an, CodeBlock& block, uint32_t offset, uint16_t word) {
    block.info[offset].rel_jump = true;
    const int64_t target = static_cast<int64_t>(offset) + 2 + 2 * sign_extend(word, 10);
    block.targets[offset] = static_cast<uint32_t>(target);
    if (target >= 0 && target < static_cast<int64_t>(block.size)) {
        mark_target(block, static_cast<uint32_t>(target));
    } else if (!an.vector_pass) {
        // The target's address, which a 16-bit PC wraps like the jump does.
        const uint32_t address = static_cast<uint32_t>(block.start_pc + target) & 0xFFFF;
        diag_plain(lk.diag, "warning - Branch out of range at offset %#x target %#x, text->size %#x\n", offset, address,
                   block.size);
    }
}

// The operand rules: SP- and PC-relative extension words, other uses of SP,
// and writes to PC. A pop's source is its own @SP+ and does not count.
void classify_operands(CodeBlock& block, uint32_t o, const OpcodeEntry& e, bool pop) {
    ByteInfo& bi = block.info[o];
    const bool src_ext = has_extension_word(e.src_mode);
    if (e.src_reg == REG_SP && e.src_mode == MODE_INDEXED) bi.sp_offset1 = true;
    if (e.dst_reg == REG_SP && e.dst_mode == MODE_INDEXED) {
        if (src_ext) bi.sp_offset2 = true;
        else bi.sp_offset1 = true;
    }
    if (e.src_mode == MODE_SYMBOLIC) {
        bi.not_movable = true;
        bi.pc_relative1 = true;
        block.targets[o + 2] = o;
    }
    if (e.dst_mode == MODE_SYMBOLIC) {
        bi.not_movable = true;
        if (src_ext) {
            bi.pc_relative2 = true;
            block.targets[o + 4] = o;
        } else {
            bi.pc_relative1 = true;
            block.targets[o + 2] = o;
        }
    }
    if ((!pop && sp_itself(e.src_reg, e.src_mode)) || sp_itself(e.dst_reg, e.dst_mode)) bi.not_movable = true;
    // A single-operand instruction's operand register counts as its
    // destination (push #n, call #n); a jump has none.
    if (e.dst_reg == REG_PC && !is_jump(e.id)) bi.not_movable = true;
}

// An extended instruction is never moved into a procedure, but it moves
// with the text: its PC-relative offsets are re-encoded, and an immediate
// branch or call target moves like that of the classic forms.
void classify_extended(Link& lk, const Analysis& an, CodeBlock& block, uint32_t o, const Decoder& d) {
    ByteInfo& bi = block.info[o];
    const OpcodeEntry& e = d.entry;
    OffsetField fields[2];
    const int n = pc_relative_fields(d, fields);
    if (n >= 1) bi.pc_relative1 = true;
    if (n >= 2) bi.pc_relative2 = true;
    for (int k = 0; k < n; ++k)
        if (o + fields[k].low < block.size) block.targets[o + fields[k].low] = o;
    const uint16_t inner = d.words[1];
    const uint8_t* at = block.bytes + o;
    if ((inner >> 12) == 4 && e.src_mode == MODE_IMMEDIATE && e.dst_reg == REG_PC && e.dst_mode == MODE_REGISTER) {
        bi.branch_imm = true;
        absolute_target(lk, an, block, o, read_immediate_target(at, TargetForm::ExtendedSource));
    } else if ((inner & 0xFF80) == 0x1280 && e.dst_mode == MODE_IMMEDIATE) {
        bi.call_imm = true;
        absolute_target(lk, an, block, o, read_immediate_target(at, TargetForm::ExtendedSingle));
    }
}

// What a PC-relative operand reaches inside the block is referred to like
// a jump's target: it moves with the code, and the operand with it. It is
// read as data too, so it stays in the text as it is: folded into a created
// procedure, the operand would read the call that replaced it.
void mark_pc_relative_targets(CodeBlock& block, uint32_t o, const Decoder& d) {
    OffsetField fields[2];
    const int n = pc_relative_fields(d, fields);
    for (int k = 0; k < n; ++k) {
        const OffsetField& f = fields[k];
        if (o + f.low + 2u > block.size) continue;
        const uint32_t reached =
            pc_relative_address(block.start_pc + o + f.low, f, read_offset_field(block.bytes + o, f));
        if (!block.contains(reached)) continue;
        mark_target(block, reached - block.start_pc, false);
        block.info[reached - block.start_pc].not_movable = true;
        block.info[reached - block.start_pc].read_as_data = true;
    }
}

// A byte inside an instruction that must stay keeps the whole instruction
// in place (the instruction starts are known only once the walk is done).
void keep_instructions_of_unmovable_bytes(CodeBlock& block) {
    uint32_t start = 0;
    for (uint32_t i = 0; i < block.size; ++i) {
        if (!block.info[i].continuation)
            start = i;
        else {
            if (block.info[i].not_movable) block.info[start].not_movable = true;
            if (block.info[i].read_as_data) block.info[start].read_as_data = true;
        }
    }
}

}  // namespace

void refuse_compression(std::string reason) { throw CompressorRefused{std::move(reason)}; }

CodeBlock make_block(uint32_t size, uint32_t start, uint8_t* window, const uint8_t* written, bool full) {
    CodeBlock block;
    block.size = size;
    if (size == 0) return block;
    block.start_pc = start;
    block.full = full;
    if (window) {
        block.bytes = window;
    } else {
        block.owned.assign(size, 0);
        block.bytes = block.owned.data();
    }
    block.info.assign(size, ByteInfo{});
    block.targets.assign(size, 0);
    if (window && written) {
        for (uint32_t i = 0; i < size; ++i) {
            if (!written[i]) {
                block.info[i].hole = true;
                block.info[i].length = 1;
            }
        }
    }
    if (full) {
        block.refs.assign(size, 0);
        block.new_offsets.assign(size, 0);
    }
    return block;
}

CodeBlock make_block(Image& image, uint32_t start, uint32_t size, bool full) {
    if (size == 0) return make_block(0, start, nullptr, nullptr, full);
    LODEX_CHECK("optimize", static_cast<uint64_t>(start) + size <= image.size);
    return make_block(size, start, image.bytes.data() + start, image.written.data() + start, full);
}

void analyze_instruction(Link& lk, Analysis& an, Decoder& d, CodeBlock& block, uint32_t o) {
    const uint8_t* at = d.position;
    decode_instruction(d);
    d.position = at;

    const uint32_t in_block = std::min<uint32_t>(d.length, block.size - o);
    for (uint32_t k = 1; k < in_block; ++k) block.info[o + k].continuation = true;

    ByteInfo& bi = block.info[o];
    const OpcodeEntry& e = d.entry;
    // Nothing past the block is read: an instruction cut off by the block's
    // end, and the MSP430X words the compressor does not handle, stay where
    // they are.
    if (d.truncated || is_msp430x_word(e.id)) {
        bi.not_movable = true;
        if (!d.truncated) mark_pc_relative_targets(block, o, d);
        if (!d.truncated && e.id == OP_EXTENDED) classify_extended(lk, an, block, o, d);
        return;
    }
    const uint16_t w = d.words[0];
    if (w == 0x4130) {
        bi.returns = true;
        return;
    }
    const bool pop = (w & 0xFF30) == 0x4130;
    bi.pop = pop;
    classify_operands(block, o, e, pop);
    mark_pc_relative_targets(block, o, d);
    if (mova_pc_indexed(w)) {
        bi.not_movable = true;
        bi.pc_relative1 = true;
        block.targets[o + 2] = o;
    }

    switch (e.id) {
    case OP_PUSH:
        bi.push = true;
        break;
    case OP_MOV:
        if (e.dst_reg == REG_PC && e.dst_mode == MODE_REGISTER && e.src_mode == MODE_IMMEDIATE) {
            bi.branch_imm = true;
            absolute_target(lk, an, block, o, d.words[1]);
        }
        break;
    case OP_CALL:
        // Any call: inside a procedure its callee would find the stack two
        // bytes deeper than at the occurrence.
        bi.not_movable = true;
        if (e.dst_mode == MODE_IMMEDIATE) {
            bi.call_imm = true;
            absolute_target(lk, an, block, o, read_immediate_target(at, target_form(w, 0)));
        }
        break;
    case OP_MOVA:
        // mova #a,PC (bra #a) branches like mov #a,PC.
        if (e.src_mode == MODE_IMMEDIATE && e.dst_reg == REG_PC && e.dst_mode == MODE_REGISTER) {
            bi.branch_imm = true;
            absolute_target(lk, an, block, o, read_immediate_target(at, TargetForm::Mova));
        }
        break;
    case OP_RETI:
        bi.returns = true;
        break;
    default:
        if (is_jump(e.id)) relative_jump(lk, an, block, o, w);
        break;
    }
}

std::string dump_flags(const ByteInfo& bi) {
    std::string flags(6, ' ');
    if (bi.branch_target) flags[0] = 'T';
    if (bi.not_movable) flags[1] = 'X';
    if (bi.call_imm) flags[2] = 'C';
    if (bi.branch_imm) flags[3] = 'J';
    if (bi.sp_offset1)
        flags[4] = 'a';
    else if (bi.pc_relative1)
        flags[4] = 'A';
    if (bi.sp_offset2)
        flags[5] = 'b';
    else if (bi.pc_relative2)
        flags[5] = 'B';
    return flags;
}

namespace {

// A dump file, unbuffered so that the lines written so far survive a run
// that ends early; one that cannot be opened abandons the run.
void open_dump(Link& lk, std::ofstream& dump, std::optional<std::string_view> dump_name) {
    if (!dump_name) return;
    dump.rdbuf()->pubsetbuf(nullptr, 0);
    const std::string name(*dump_name);
    dump.open(name, std::ios::out | std::ios::trunc);
    if (!dump) {
        diag_plain(lk.diag, "can't write to %s\n", name.c_str());
        throw CompressorAbandoned{};
    }
}

}  // namespace

void disassemble_block(Link& lk, Analysis& an, CodeBlock& block, std::optional<std::string_view> dump_name) {
    if (block.size == 0) return;
    std::ofstream dump;
    open_dump(lk, dump, dump_name);
    if (dump.is_open() && block.full) block.texts.resize(block.size);
    an.relocated.clear();
    for (const RelocatedField& f : lk.fields.fields)
        if (f.map == 0 && block.contains(f.address)) an.relocated.insert(f.address);
    Decoder d;
    decoder_start(d, block.bytes, block.size);
    uint32_t i = 0;
    while (i < block.size) {
        // Protected bytes are data: each moves as it is, never decoded.
        if (block.info[i].hole || block.info[i].data) {
            block.info[i].length = 1;
            ++i;
            continue;
        }
        d.position = block.bytes + i;
        analyze_instruction(lk, an, d, block, i);
        if (dump.is_open()) {
            // Only a dump reads the text of an instruction.
            print_instruction(d);
            std::string line = dump_flags(block.info[i]);
            line += ' ';
            line += d.out.data();
            line += '\n';
            dump << line;
            if (!block.texts.empty()) block.texts[i] = d.out.data();
        }
        // An instruction cut off by the block's end keeps only the bytes
        // that are there, and the walk ends with it.
        const uint32_t length = std::min<uint32_t>(d.length, block.size - i);
        block.info[i].length = static_cast<uint8_t>(length);
        i += length;
    }
    keep_instructions_of_unmovable_bytes(block);
}

void disassemble_vectors(Link& lk, CodeBlock& vectors, std::optional<std::string_view> dump_name) {
    // The vector block is a table of 16-bit handler addresses, not code:
    // decoded as instructions, a word such as 0x4010 would take the next
    // vector as its extension word, and 0x12B0 would turn it into a call
    // target. Every written word is one entry.
    if (vectors.size == 0) return;
    std::ofstream dump;
    open_dump(lk, dump, dump_name);
    for (uint32_t v = 0; v + 1 < vectors.size; v += 2) {
        if (vectors.info[v].hole) continue;
        vectors.info[v].length = 2;
        vectors.info[v + 1].continuation = true;
        if (!dump.is_open()) continue;
        const uint16_t w = vectors.word_at(v);
        dump << dump_flags(vectors.info[v]) << ' ' << strprintf("%05X %04X\t\t.word\t%04X", v, w, w) << '\n';
    }
}

void mark_vector_targets(Link& lk, CodeBlock& vectors, CodeBlock* func_lit, CodeBlock& code) {
    const uint32_t S = code.start_pc, N = code.size;
    for (uint32_t v = 0; v + 1 < vectors.size; v += 2) {
        if (vectors.info[v].hole) continue;
        const uint16_t a = vectors.word_at(v);
        if (code.contains(a)) {
            mark_target(code, a - S);
        } else if (!vectors.info[v].outside_text) {
            diag_plain(lk.diag,
                       "Warning - interrupt vector target outside of the text area.\n"
                       "  If this is intentional, please ignore this message.\n"
                       "  Otherwise, this may indicate an internal error.\n");
            diag_plain(lk.diag, "    vector %d start %#x size %d target %#x start %#x size %d\n", v, vectors.start_pc,
                       vectors.size, static_cast<unsigned>(a), S, N);
            vectors.info[v].outside_text = true;
        }
    }
    if (!func_lit) return;
    // A word the link relocated names what its symbol or area is: data it
    // may well be, and no fault of the link.
    std::unordered_set<uint32_t> relocated;
    for (const RelocatedField& f : lk.fields.fields)
        if (f.map == 0 && func_lit->contains(f.address)) relocated.insert(f.address);
    for (uint32_t k = 0; k + 1 < func_lit->size; k += 2) {
        const uint16_t a = func_lit->word_at(k);
        if (code.contains(a)) {
            mark_target(code, a - S);
            continue;
        }
        if (relocated.count(func_lit->start_pc + k)) continue;
        diag_plain(lk.diag,
                   "Warning - indirect function target outside of the text area.\n"
                   "  If this is intentional, please ignore this message.\n"
                   "  Otherwise, this may indicate an internal error.\n");
        diag_plain(lk.diag, "  [index %d size %#x pc %#x text start %#x size %#x].\n", k, func_lit->size,
                   static_cast<unsigned>(a), S, N);
        func_lit->info[k].outside_text = true;
    }
}

void mark_protected_regions(Link& lk, CodeBlock& code) {
    const uint32_t N = code.size;
    const uint64_t block_end = static_cast<uint64_t>(code.start_pc) + N;
    // A $ce$ marker may stand just past the last byte: the region then
    // closes at the block's end.
    bool closes_at_end = false;
    lk.symbols.for_each([&](const Symbol& s) {
        if (!s.section || !s.section->area || s.section->area->name != "text") return;
        const uint32_t a = symbol_value(lk, s);
        if (code.contains(a)) {
            if (s.flags & SYM_CODE_BEGIN)
                code.info[a - code.start_pc].protect_begin = true;
            else if (s.flags & SYM_CODE_END)
                code.info[a - code.start_pc].protect_end = true;
        } else if (a == block_end && !(s.flags & SYM_CODE_BEGIN) && (s.flags & SYM_CODE_END)) {
            closes_at_end = true;
        }
    });

    uint32_t i = 0;
    while (i < N) {
        // Outside a region, a byte that both begins and ends one is an empty
        // region.
        if (!code.info[i].protect_begin || code.info[i].protect_end) {
            ++i;
            continue;
        }
        uint32_t j = i;
        for (;;) {
            code.info[j].not_movable = true;
            code.info[j].data = true;
            if (++j == N) {
                if (closes_at_end) return;
                consistency_failure("i < text->size", "optimize", 1126);
            }
            // Where one region ends and the next begins on the same byte,
            // protection goes on into the next region.
            if (code.info[j].protect_end && !code.info[j].protect_begin) break;
        }
        i = j;
    }
}

void check_function_boundaries(Link& lk, const CodeBlock& code) {
    lk.symbols.for_each([&](const Symbol& s) {
        if (!(s.marks & (MARK_SB | MARK_SE))) return;
        const uint32_t a = symbol_value(lk, s);
        if (!code.contains(a) || !code.info[a - code.start_pc].continuation) return;
        uint32_t start = a - code.start_pc;
        while (start > 0 && code.info[start].continuation) --start;
        refuse_compression(strprintf("the instruction decoded at %#x runs on across %#x, where '%s' %s", code.start_pc + start,
                                     a, s.name.size() > 4 ? s.name.c_str() + 4 : s.name.c_str(),
                                     (s.marks & MARK_SB) ? "begins" : "ends"));
    });
}

bool runs_on(const CodeBlock& code, uint32_t a) {
    const ByteInfo& bi = code.info[a];
    if (bi.hole || bi.data || bi.returns) return false;
    Decoder d;
    decoder_start(d, code.bytes + a, std::max<uint32_t>(bi.length, 1));
    decode_instruction(d);
    const OpcodeEntry& e = d.entry;
    if (e.id == OP_JMP) return false;
    return !(e.dst_reg == REG_PC && e.dst_mode == MODE_REGISTER && e.id != OP_CALL && e.id != OP_PUSH &&
             !is_jump(e.id));
}

void keep_unreached_bytes_in_place(Link& lk, CodeBlock& code) {
    std::vector<bool> entry(code.size, false);
    lk.symbols.for_each([&](const Symbol& s) {
        const uint32_t a = symbol_value(lk, s);
        if ((s.marks & MARK_SB) && code.contains(a)) entry[a - code.start_pc] = true;
    });
    bool reached = true;  // the block's start is named by __text_start
    for (uint32_t i = 0; i < code.size;) {
        ByteInfo& bi = code.info[i];
        const uint32_t length = std::max<uint32_t>(bi.length, 1);
        if (bi.code_target || entry[i]) reached = true;
        if (!reached) bi.not_movable = true;
        if (!bi.hole && !bi.data && !bi.continuation) reached = runs_on(code, i);
        i += length;
    }
}

std::string_view block_text(const CodeBlock& block, uint32_t offset) {
    if (offset >= block.texts.size()) return {};
    return block.texts[offset];
}

}  // namespace lodex
