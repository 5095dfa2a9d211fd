#include "link/compressor/opt430.h"

#include <cstdio>
#include <cstring>

namespace lodex {

// As 0 is a register, As 1 indexed, As 2 indirect, As 3 autoincrement; PC,
// SR and CG2 turn some of these into symbolic, absolute, immediate and
// constant-generator forms.
const uint8_t kSourceModes[4][16] = {
    {7, 7, 7, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {9, 8, 10, 2, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
    {12, 12, 4, 3, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12},
    {11, 13, 5, 6, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
};

// Indexed by the Ad bit and the register. Unlike a source, a destination has no constant-generator
// forms, so CG2 stays a plain register or index base here; only PC (symbolic) and SR (absolute)
// are special when Ad is 1.
const uint8_t kDestinationModes[2][16] = {
    {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {9, 8, 10, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
};

const char* const kRegisterNames[16] = {"PC", "SP", "SR", "CG2", "R4",  "R5",  "R6",  "R7",
                                        "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15"};

// Indexed by the top four bits of the instruction minus 4, so the order is fixed by the encoding:
// 0x4xxx is mov and 0xFxxx is and.
const OpcodeEntry kDoubleOperandOps[12] = {
    {OP_MOV, "mov", FORM_TWO, 0, 0, 0, 0},   {OP_ADD, "add", FORM_TWO, 0, 0, 0, 0},
    {OP_ADDC, "addc", FORM_TWO, 0, 0, 0, 0}, {OP_SUBC, "subc", FORM_TWO, 0, 0, 0, 0},
    {OP_SUB, "sub", FORM_TWO, 0, 0, 0, 0},   {OP_CMP, "cmp", FORM_TWO, 0, 0, 0, 0},
    {OP_DADD, "dadd", FORM_TWO, 0, 0, 0, 0}, {OP_BIT, "bit", FORM_TWO, 0, 0, 0, 0},
    {OP_BIC, "bic", FORM_TWO, 0, 0, 0, 0},   {OP_BIS, "bis", FORM_TWO, 0, 0, 0, 0},
    {OP_XOR, "xor", FORM_TWO, 0, 0, 0, 0},   {OP_AND, "and", FORM_TWO, 0, 0, 0, 0},
};

// Indexed by bits 9 to 7. Seven entries are enough because decode_group1 takes 0x1340 and above
// away before decode_single sees it, so index 7 does not occur.
const OpcodeEntry kSingleOperandOps[7] = {
    {OP_RRC, "rrc", FORM_ONE, 0, 0, 0, 0},   {OP_SWPB, "swpB", FORM_ONE, 0, 0, 0, 0},
    {OP_RRA, "rra", FORM_ONE, 0, 0, 0, 0},   {OP_SXT, "sxt", FORM_ONE, 0, 0, 0, 0},
    {OP_PUSH, "push", FORM_ONE, 0, 0, 0, 0}, {OP_CALL, "call", FORM_ONE, 0, 0, 0, 0},
    {OP_RETI, "reti", FORM_NONE, 0, 0, 0, 0},
};

// Indexed by the condition in bits 12 to 10; for example 0x3C00 gives index 7, jmp.
const OpcodeEntry kJumpOps[8] = {
    {OP_JNE, "jne", FORM_JUMP, 0, 0, 0, 0}, {OP_JEQ, "jeq", FORM_JUMP, 0, 0, 0, 0},
    {OP_JNC, "jnc", FORM_JUMP, 0, 0, 0, 0}, {OP_JC, "jc", FORM_JUMP, 0, 0, 0, 0},
    {OP_JN, "jn", FORM_JUMP, 0, 0, 0, 0},   {OP_JGE, "jge", FORM_JUMP, 0, 0, 0, 0},
    {OP_JL, "jl", FORM_JUMP, 0, 0, 0, 0},   {OP_JMP, "jmp", FORM_JUMP, 0, 0, 0, 0},
};

// Indexed by bits 7 to 4. The same mnemonic recurs because those bits select the operand form as
// well as the operation.
const OpcodeEntry kAddressOps[16] = {
    {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},     {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},
    {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},     {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},
    {OP_RXXM_A, "RxxM", FORM_TWO, 0, 0, 0, 0},   {OP_RXXM_W, "RxxM", FORM_TWO, 0, 0, 0, 0},
    {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},     {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},
    {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},     {OP_CMPA, "cmpa", FORM_TWO, 0, 0, 0, 0},
    {OP_ADDA, "adda", FORM_TWO, 0, 0, 0, 0},     {OP_SUBA, "suba", FORM_TWO, 0, 0, 0, 0},
    {OP_MOVA, "mova", FORM_TWO, 0, 0, 0, 0},     {OP_CMPA, "cmpa", FORM_TWO, 0, 0, 0, 0},
    {OP_ADDA, "adda", FORM_TWO, 0, 0, 0, 0},     {OP_SUBA, "suba", FORM_TWO, 0, 0, 0, 0},
};

// Shares OP_CALL with the 16-bit call, so code that must tell the two apart tests the first word
// for 0x13xx.
const OpcodeEntry kCallaOp = {OP_CALL, "calla", FORM_ONE, 0, 0, 0, 0};

// 4 register, 5 indexed, 6 indirect, 7 autoincrement, 8 absolute,
// 9 symbolic, 10 reserved, 11 immediate.
const uint8_t kCallaModes[8] = {7, 8, 12, 13, 10, 9, 0, 11};

namespace {

const OpcodeEntry kPushmOp = {OP_PUSHM, "pushm", FORM_ONE, 0, 0, 0, 0};
const OpcodeEntry kPopmOp = {OP_POPM, "popm", FORM_ONE, 0, 0, 0, 0};
// Stands for one word that is not decoded further: the range 0x13C0 to 0x13FF, or a prefix with
// nothing extendable after it.
const OpcodeEntry kUndefinedOp = {OP_UNDEFINED, ".word", FORM_NONE, 0, 0, 0, 0};

// ---- reading words -------------------------------------------------------

size_t bytes_left(const Decoder& d) { return d.position < d.end ? static_cast<size_t>(d.end - d.position) : 0; }

// Reads the word at the read position and steps past it. Bytes past the end
// read as 0 and mark the instruction truncated; the position never moves
// beyond the end.
uint16_t take_word(Decoder& d) {
    const size_t left = bytes_left(d);
    if (left >= 2) {
        const uint16_t w = static_cast<uint16_t>(d.position[0] | (d.position[1] << 8));
        d.position += 2;
        return w;
    }
    // A single leftover byte becomes the low half of the word, so a last byte 0x3F reads as
    // 0x003F.
    d.truncated = true;
    uint16_t w = 0;
    if (left == 1) w = d.position[0];
    d.position = d.end;
    return w;
}

// Stores the next word as the instruction's next word.
uint16_t fetch(Decoder& d) {
    const uint16_t w = take_word(d);
    // The store is bounded but the length is not, and the length counts words in full even when
    // they were cut short. An instruction that starts on the last byte therefore still gets length
    // 2, and truncated is what tells the caller.
    if (d.length / 2 < MAX_INSTRUCTION_WORDS) d.words[d.length / 2] = w;
    d.length = static_cast<uint8_t>(d.length + 2);
    return w;
}

// Decodes the 0x0xxx group. The indexed forms are recorded as MODE_REGISTER too, so the entry
// alone does not tell x(Rn) from Rn; mova_pc_indexed looks at the instruction word for that
// reason.
void decode_address(Decoder& d, uint16_t w) {
    const unsigned u = (w >> 4) & 0xF;
    OpcodeEntry& e = d.entry;
    e = kAddressOps[u];
    e.dst_reg = w & 0xF;
    e.dst_mode = u == 6 ? MODE_ABSOLUTE : MODE_REGISTER;
    if (u == 2) {
        e.src_mode = MODE_ABSOLUTE;
    } else if (u >= 8 && u <= 11) {
        e.src_mode = MODE_IMMEDIATE;
    } else {
        e.src_mode = MODE_REGISTER;
        e.src_reg = (w >> 8) & 0xF;
    }
    // These forms carry a second word: the low 16 bits of an absolute address or immediate, or an
    // index. Leaving one out would make the next instruction start in the middle of this one.
    if (u == 2 || u == 3 || u == 6 || u == 7 || (u >= 8 && u <= 11)) fetch(d);
}

// The only operand goes into the destination fields but uses the source mode table, since it has a
// full two-bit mode. For 0x12B0 bits 9 to 7 give 5 (call), the mode bits give 3 and the register
// is PC, which makes it immediate and fetches one more word.
void decode_single(Decoder& d, uint16_t w) {
    OpcodeEntry& e = d.entry;
    e = kSingleOperandOps[(w >> 7) & 7];
    e.dst_reg = w & 0xF;
    e.dst_mode = kSourceModes[(w >> 4) & 3][e.dst_reg];
    if (has_extension_word(e.dst_mode)) fetch(d);
}

void decode_double(Decoder& d, uint16_t w) {
    OpcodeEntry& e = d.entry;
    e = kDoubleOperandOps[(w >> 12) - 4];
    e.src_reg = (w >> 8) & 0xF;
    e.src_mode = kSourceModes[(w >> 4) & 3][e.src_reg];
    // The source's extension word precedes the destination's in memory, so this fetch has to come
    // before the one for the destination. 0x40B2 0x1234 0x0200 is mov with an immediate source and
    // an absolute destination: 0x1234 is fetched here, 0x0200 below, and the length is 6.
    if (has_extension_word(e.src_mode)) fetch(d);
    e.dst_reg = w & 0xF;
    e.dst_mode = kDestinationModes[(w >> 7) & 1][e.dst_reg];
    if (has_extension_word(e.dst_mode)) fetch(d);
}

// The prefix words an MSP430X extension word can stand before: the
// double-operand instructions and the single-operand ones up to call.
bool is_extendable(uint16_t w) { return w >= 0x4000 || (w >= 0x1000 && w < 0x1300); }

// An extension-word prefix and the instruction it extends execute as one
// instruction, so they are decoded as one. A prefix before anything else
// stands alone.
void decode_prefixed(Decoder& d) {
    if (bytes_left(d) < 2) {
        d.entry = kUndefinedOp;
        return;
    }
    // Only looks at the next word. The position moves once that word is known to belong to the
    // prefix, so a lone prefix keeps length 2 and the following word is decoded by itself.
    const uint16_t next = static_cast<uint16_t>(d.position[0] | (d.position[1] << 8));
    if (!is_extendable(next)) {
        d.entry = kUndefinedOp;
        return;
    }
    // The instruction word becomes words[1], which puts its extension words at words[2] and
    // words[3].
    fetch(d);
    if (next >= 0x4000)
        decode_double(d, next);
    else
        decode_single(d, next);
    OpcodeEntry& e = d.entry;
    // The entry is a copy of the table row, so adding the suffix (mov becomes movx) leaves the
    // table unchanged.
    const size_t n = std::strlen(e.mnemonic);
    if (n < sizeof e.mnemonic - 1) {
        e.mnemonic[n] = 'x';
        e.mnemonic[n + 1] = '\0';
    }
    // Set last, because the decoding above overwrites the whole entry. From here on the id no
    // longer names the operation; code that needs it has to look at words[1].
    e.id = OP_EXTENDED;
}

void decode_group1(Decoder& d, uint16_t w) {
    const unsigned u = (w >> 4) & 0xF;
    // The order of these tests splits up the 0x1xxx range. 0x1340 to 0x13BF is calla, while 0x1300
    // to 0x133F falls through to decode_single as reti. 0x13B1, for example, has 11 in bits 7 to
    // 4, so kCallaModes[7] makes it immediate and a second word is fetched.
    if ((w & 0xFF00) == 0x1300 && u >= 4 && u <= 11) {
        d.entry = kCallaOp;
        d.entry.dst_mode = kCallaModes[u - 4];
        if (has_extension_word(d.entry.dst_mode))
            fetch(d);
        else
            d.entry.dst_reg = w & 0xF;
    } else if (w >= 0x1800) {
        decode_prefixed(d);
    } else if (w >= 0x1400) {
        // Bit 9 separates the two: 0x1400 to 0x15FF push, 0x1600 to 0x17FF pop.
        d.entry = (w & 0x0200) ? kPopmOp : kPushmOp;
        d.entry.dst_reg = w & 0xF;
    } else if (w >= 0x13C0) {
        d.entry = kUndefinedOp;
    } else {
        decode_single(d, w);
    }
}

// ---- writing text --------------------------------------------------------

// Appends within the decoder's text buffer, always leaving room for the NUL.
class Text {
public:
    // The start must lie inside the decoder's own text buffer, because the limit is taken from
    // that buffer and not from the start.
    Text(Decoder& d, char* at) : p_(at), limit_(d.out.data() + d.out.size() - 1) {}

    // Terminates the text without moving on, so it can be called in mid-line and the next
    // character simply overwrites the NUL.
    char* end() const {
        *p_ = '\0';
        return p_;
    }
    void chr(char c) {
        // Characters that no longer fit are dropped silently; an overlong line is cut, not failed.
        if (p_ < limit_) *p_++ = c;
    }
    void str(const char* s) {
        while (*s) chr(*s++);
    }
    // digits is a minimum width: hex(0x1F, 4) gives 001F, while hex(0x12345, 4) gives all five
    // digits. Zero still yields one digit because the loop runs before it tests.
    void hex(uint32_t value, int digits) {
        static const char kDigits[] = "0123456789ABCDEF";
        char buf[8];
        int n = 0;
        do {
            buf[n++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value && n < 8);
        while (digits > n) {
            chr('0');
            --digits;
        }
        while (n) chr(buf[--n]);
    }
    void dec(int value) {
        char buf[12];
        int n = 0;
        // Negating in unsigned arithmetic keeps the smallest int well defined, where -value would
        // overflow.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            buf[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) chr('-');
        while (n) chr(buf[--n]);
    }
    void operand(Decoder& d, uint8_t mode, uint8_t reg, uint16_t extension, bool source) {
        // format_operand writes through a Text of its own on the same buffer, so this one has to
        // hand over its current end and pick up the returned one, or the next characters would
        // overwrite the operand.
        p_ = format_operand(d, end(), mode, reg, extension, source);
    }
    // For the rare printf conversions ("%#x", "%x") whose exact forms matter.
    template <typename... Args>
    void printf(const char* format, Args... args) {
        char buf[32];
        std::snprintf(buf, sizeof buf, format, args...);
        str(buf);
    }

private:
    char* p_;
    char* limit_;
};

// Moves the position past one word during printing, without reading it and without passing the
// end.
void step(Decoder& d) {
    if (bytes_left(d) >= 2)
        d.position += 2;
    else
        d.position = d.end;
}

// The mnemonic with ".B" when the byte flag (bit 6) is set.
void name_with_byte_flag(Text& t, const Decoder& d) {
    t.str(d.entry.mnemonic);
    if (d.words[0] & 0x40) t.str(".B");
}

void print_jump(Decoder& d, Text& t) {
    // The low ten bits are a signed count of words from the following instruction. With pc 0x0010
    // and word 0x3FFF the count is -1, so the target is 0x10 - 2 + 2 = 0x0010, a jump to itself.
    // Like pc, the target is an offset from the decoder's base.
    const uint16_t target = static_cast<uint16_t>(d.pc + 2 * sign_extend(d.words[0], 10) + 2);
    t.str("\t\t");
    t.str(d.entry.mnemonic);
    t.chr('\t');
    t.hex(target, 4);
}

void print_double(Decoder& d, Text& t) {
    for (int k = 1; k < d.length / 2 && k <= 2; ++k) {
        t.chr(' ');
        t.hex(d.words[k], 4);
        step(d);
    }
    // Two extension words already fill the column, so only shorter instructions get the extra tab
    // that keeps the mnemonics aligned.
    if (d.length < 6) t.chr('\t');
    t.chr('\t');
    name_with_byte_flag(t, d);
    t.chr('\t');
    const OpcodeEntry& e = d.entry;
    t.operand(d, e.src_mode, e.src_reg, d.words[1], true);
    t.chr(',');
    // The destination's extension word is the third word when the source has one too, otherwise
    // the second. When the destination has none, the value passed is ignored by its mode.
    t.operand(d, e.dst_mode, e.dst_reg, d.length > 4 ? d.words[2] : d.words[1], false);
}

void print_single(Decoder& d, Text& t) {
    const OpcodeEntry& e = d.entry;
    const uint16_t w = d.words[0];
    if (e.id == OP_CALL && e.dst_mode == MODE_IMMEDIATE) {
        t.chr(' ');
        t.hex(d.words[1], 4);
        t.str("\t\t");
        name_with_byte_flag(t, d);
        t.str("\t#");
        t.printf("%x", static_cast<unsigned>(d.words[1]));
        step(d);
        return;
    }
    if (e.id == OP_CALL && (w & 0xFF00) == 0x1300) {
        t.operand(d, e.dst_mode, e.dst_reg, d.words[1], true);
        return;
    }
    // reti has no operand, so it must leave before the general path, which would print a register
    // after it.
    if (e.id == OP_RETI) {
        t.str("\t\t");
        name_with_byte_flag(t, d);
        return;
    }
    if (has_extension_word(e.dst_mode)) {
        t.chr(' ');
        t.hex(d.words[1], 4);
        step(d);
    }
    t.str("\t\t");
    name_with_byte_flag(t, d);
    t.chr('\t');
    t.operand(d, e.dst_mode, e.dst_reg, d.words[1], true);
}

void print_address(Decoder& d, Text& t) {
    const OpcodeEntry& e = d.entry;
    const uint16_t w = d.words[0];
    // For an absolute or immediate source the first word holds address bits 19 to 16 in its bits
    // 11 to 8: 0x0185 0x2345 gives 0x12345.
    const uint32_t value = ((w >> 8) & 0xFu) * 0x10000u + d.words[1];
    t.chr('\t');
    t.str(e.mnemonic);
    if (e.form != FORM_TWO) return;
    if (e.src_mode == MODE_ABSOLUTE || e.src_mode == MODE_IMMEDIATE)
        t.printf(" %c%#x", e.src_mode == MODE_ABSOLUTE ? '&' : '#', value);
    else if (e.src_mode == MODE_REGISTER)
        t.printf(((w >> 4) & 0xF) == 0 ? " @R%d" : " ??R%d", e.src_reg);
    else
        t.str("???");
    t.chr(',');
    if (e.dst_mode == MODE_REGISTER) {
        if (e.dst_reg == 0)
            t.str("PC");
        else
            t.printf("R%d", e.dst_reg);
    } else if (e.dst_mode == MODE_ABSOLUTE) {
        t.printf("&%#X", value);
    } else {
        t.str("???");
    }
}

// Bit 8 clear means 20-bit registers, shown as .A, and bits 7 to 4 hold the register count less
// one. 0x153B has 3 there and bit 8 set, so it prints a count of 4 and no suffix.
void print_multiple(Decoder& d, Text& t) {
    const uint16_t w = d.words[0];
    t.str("\t\t");
    t.str(d.entry.mnemonic);
    if ((w & 0x0100) == 0) t.str(".A");
    t.str("\t#");
    t.dec(((w >> 4) & 0xF) + 1);
    t.chr(',');
    t.str(kRegisterNames[w & 0xF]);
}

// The prefix's A/L bit and the instruction's B/W bit give the data size.
const char* extended_size(uint16_t prefix, uint16_t instruction) {
    // Both bits set mean byte and A/L alone means word, printed without a suffix. B/W alone means
    // a 20-bit address operand; neither set is a reserved combination, shown as .? instead of
    // being taken for a size.
    const bool al = prefix & 0x40, bw = instruction & 0x40;
    if (al) return bw ? ".B" : "";
    return bw ? ".A" : ".?";
}

void print_extended(Decoder& d, Text& t) {
    const OpcodeEntry& e = d.entry;
    const uint16_t inner = d.words[1];
    for (int k = 1; k < d.length / 2 && k < static_cast<int>(MAX_INSTRUCTION_WORDS); ++k) {
        t.chr(' ');
        t.hex(d.words[k], 4);
    }
    t.str("\t\t");
    t.str(e.mnemonic);
    t.str(extended_size(d.words[0], inner));
    t.chr('\t');
    // Operands are placed as in the instruction without its prefix, so
    // symbolic targets are worked out from there.
    const uint16_t pc = d.pc;
    const uint8_t length = d.length;
    // With a prefix at 0x0100 and length 8, pc becomes 0x0102 and length 6. format_operand then
    // places the source's extension word at 0x0102 + 2 = 0x0104 and the destination's at 0x0102 +
    // 6 - 2 = 0x0106, where they really are.
    d.pc = static_cast<uint16_t>(pc + 2);
    d.length = static_cast<uint8_t>(length - 2);
    if (inner >= 0x4000) {
        t.operand(d, e.src_mode, e.src_reg, d.words[2], true);
        t.chr(',');
        // words[2] is the first extension word; the destination's moves to words[3] only when the
        // source uses words[2].
        t.operand(d, e.dst_mode, e.dst_reg, has_extension_word(e.src_mode) ? d.words[3] : d.words[2], false);
    } else {
        t.operand(d, e.dst_mode, e.dst_reg, d.words[2], true);
    }
    // Callers still need the address and length of the whole instruction, prefix included.
    d.pc = pc;
    d.length = length;
}

}  // namespace

// Keeps pointers into the caller's bytes instead of copying them, so the buffer must outlive the
// decoder. Addresses in the printed text are offsets from this start.
void decoder_start(Decoder& d, const uint8_t* bytes, size_t size) {
    d.base = bytes;
    d.position = bytes;
    d.end = bytes + size;
    d.pc = 0;
    d.words = {};
    d.length = 0;
    d.entry = {};
    d.truncated = false;
    d.out[0] = '\0';
}

void decode_instruction(Decoder& d) {
    // Everything left by the previous instruction is cleared first. Unused words then read as 0,
    // and a mode or register that a form does not set cannot carry over.
    d.words = {};
    d.length = 0;
    d.truncated = false;
    d.entry = {};
    const uint16_t w = fetch(d);
    switch (w >> 12) {
    case 0:
        decode_address(d, w);
        break;
    case 1:
        decode_group1(d, w);
        break;
    case 2:
    case 3:
        d.entry = kJumpOps[(w >> 10) & 7];
        break;
    default:
        decode_double(d, w);
        break;
    }
}

// Needs the results of decode_instruction and the position back at the instruction's first byte.
// Some forms, extended ones among them, leave the position after the first word, so the next
// instruction is to be found from d.length and not from where printing stopped.
void print_instruction(Decoder& d) {
    d.pc = static_cast<uint16_t>(d.position - d.base);
    step(d);
    Text t(d, d.out.data());
    t.hex(d.pc, 5);
    t.chr(' ');
    t.hex(d.words[0], 4);
    const uint8_t id = d.entry.id;
    // These ids are tested before the top four bits because their words also begin with 1 and
    // would otherwise be printed as single-operand instructions.
    if (id == OP_EXTENDED) {
        print_extended(d, t);
    } else if (id == OP_PUSHM || id == OP_POPM) {
        print_multiple(d, t);
    } else if (id == OP_UNDEFINED) {
        t.str("\t\t");
        t.str(d.entry.mnemonic);
    } else {
        switch (d.words[0] >> 12) {
        case 0:
            print_address(d, t);
            break;
        case 1:
            print_single(d, t);
            break;
        case 2:
        case 3:
            print_jump(d, t);
            break;
        default:
            print_double(d, t);
            break;
        }
    }
    t.end();
}

// text must point into d.out, whose end bounds the writing. Returns the place of the terminating
// NUL, where the caller continues. A mode without a case, such as the reserved calla mode 0, gives
// empty text.
char* format_operand(Decoder& d, char* text, uint8_t mode, uint8_t reg, uint16_t extension, bool source) {
    Text t(d, text);
    const char* name = kRegisterNames[reg & 0xF];
    switch (mode) {
    case MODE_CONST_0: t.str("#0"); break;
    case MODE_CONST_1: t.str("#1"); break;
    case MODE_CONST_2: t.str("#2"); break;
    case MODE_CONST_4: t.str("#4"); break;
    case MODE_CONST_8: t.str("#8"); break;
    case MODE_CONST_M1: t.str("#-1"); break;
    case MODE_REGISTER: t.str(name); break;
    case MODE_INDEXED:
        // The index is signed: 0xFFFE on SP prints as -2(SP).
        t.dec(static_cast<int16_t>(extension));
        t.chr('(');
        t.str(name);
        t.chr(')');
        break;
    case MODE_SYMBOLIC: {
        // The offset counts from the address of its own extension word. A source's word directly
        // follows the instruction word, at pc + 2; a destination's is the last word, at pc +
        // length - 2. With both present at pc 0x0100 and length 6 these are 0x0102 and 0x0104.
        const uint16_t target = source ? static_cast<uint16_t>(extension + d.pc + 2)
                                       : static_cast<uint16_t>(extension + d.pc + d.length - 2);
        t.hex(target, 4);
        break;
    }
    case MODE_ABSOLUTE:
        t.chr('&');
        t.hex(extension, 4);
        break;
    case MODE_IMMEDIATE:
        // Small values print in decimal and larger ones in hex: 19 gives #19, 20 gives #0x14.
        if (extension < 20) {
            t.chr('#');
            t.dec(extension);
        } else {
            t.str("#0x");
            t.hex(extension, 1);
        }
        break;
    case MODE_INDIRECT:
        t.chr('@');
        t.str(name);
        break;
    case MODE_AUTOINC:
        t.chr('@');
        t.str(name);
        t.chr('+');
        break;
    default:
        break;
    }
    return t.end();
}


// ---- fields that hold code addresses ---------------------------------------

namespace {

// Combines single bytes, so the address may be odd and the host's byte order does not matter.
uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_word(uint8_t* p, uint16_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

}  // namespace

// Tells where an instruction with an immediate code target keeps its address bits. It does not
// check that there is such a target: whatever matches no wider form is Classic, so callers must
// have classified the instruction first. second_word matters only after a prefix.
TargetForm target_form(uint16_t first_word, uint16_t second_word) {
    if ((first_word & 0xFFF0) == 0x13B0) return TargetForm::Calla;
    // The mask ignores bits 11 to 8, which hold the upper address bits, and requires PC as the
    // destination.
    if ((first_word & 0xF0FF) == 0x0080) return TargetForm::Mova;
    if (first_word >= 0x1800 && first_word < 0x2000)
        return second_word >= 0x4000 ? TargetForm::ExtendedSource : TargetForm::ExtendedSingle;
    return TargetForm::Classic;
}

// The form must be the one target_form gives for these bytes, and four bytes must be readable, or
// six for the extended forms. 0x13B1 0x2345 as Calla gives 0x12345. As ExtendedSource, a prefix
// 0x18C0 has 1 in bits 10 to 7, which again adds 0x10000 to the low word at byte 4.
uint32_t read_immediate_target(const uint8_t* in, TargetForm form) {
    const uint16_t w = word_at(in);
    switch (form) {
    case TargetForm::Classic: return word_at(in + 2);
    case TargetForm::Calla: return (static_cast<uint32_t>(w & 0xF) << 16) | word_at(in + 2);
    case TargetForm::Mova: return (static_cast<uint32_t>((w >> 8) & 0xF) << 16) | word_at(in + 2);
    case TargetForm::ExtendedSource: return (static_cast<uint32_t>((w >> 7) & 0xF) << 16) | word_at(in + 4);
    case TargetForm::ExtendedSingle: return (static_cast<uint32_t>(w & 0xF) << 16) | word_at(in + 4);
    }
    return 0;
}

// The inverse of read_immediate_target. Only the address bits change; opcode, register and size
// bits in the first word are kept. Classic has room for 16 bits and drops the rest, so the caller
// must know the address fits; the other forms hold 20 bits.
void write_immediate_target(uint8_t* in, TargetForm form, uint32_t address) {
    const uint16_t w = word_at(in);
    const uint16_t low = static_cast<uint16_t>(address);
    const uint16_t high = static_cast<uint16_t>((address >> 16) & 0xF);
    switch (form) {
    case TargetForm::Classic: put_word(in + 2, low); break;
    case TargetForm::Calla:
        put_word(in, static_cast<uint16_t>((w & ~0xFu) | high));
        put_word(in + 2, low);
        break;
    case TargetForm::Mova:
        put_word(in, static_cast<uint16_t>((w & ~0x0F00u) | (high << 8)));
        put_word(in + 2, low);
        break;
    case TargetForm::ExtendedSource:
        put_word(in, static_cast<uint16_t>((w & ~0x0780u) | (high << 7)));
        put_word(in + 4, low);
        break;
    case TargetForm::ExtendedSingle:
        put_word(in, static_cast<uint16_t>((w & ~0xFu) | high));
        put_word(in + 4, low);
        break;
    }
}

// Matches mova x(PC),Rdst (form 3 with PC as source) and mova Rsrc,x(PC) (form 7 with PC as
// destination), whose second word is an offset that depends on where the instruction stands.
bool mova_pc_indexed(uint16_t w) {
    const unsigned u = (w >> 4) & 0xF;
    return (w >> 12) == 0 && ((u == 3 && ((w >> 8) & 0xF) == REG_PC) || (u == 7 && (w & 0xF) == REG_PC));
}

// Fills fields from the front, source before destination, and returns how many were set; entries
// beyond that count are left untouched. Offsets inside a field are counted in bytes from the start
// of the instruction, prefix included.
int pc_relative_fields(const Decoder& d, OffsetField fields[2]) {
    const OpcodeEntry& e = d.entry;
    const uint16_t w = d.words[0];
    int n = 0;
    if (e.id == OP_EXTENDED) {
        // The prefix, the instruction word, then the extension words.
        const bool src_ext = has_extension_word(e.src_mode);
        // The id is OP_EXTENDED for both kinds, so the instruction word has to tell them apart. A
        // single operand is described by the destination fields alone.
        const bool single = d.words[1] < 0x4000;
        // The upper four bits of a source offset lie in bits 10 to 7 of the prefix, those of a
        // destination in bits 3 to 0; hence the shifts 7 and 0.
        if (!single && e.src_mode == MODE_SYMBOLIC) fields[n++] = OffsetField{4, true, 7};
        if (e.dst_mode == MODE_SYMBOLIC)
            fields[n++] = OffsetField{static_cast<uint8_t>(!single && src_ext ? 6 : 4), true, 0};
        return n;
    }
    if (e.id == OP_CALL && (w & 0xFF00) == 0x1300) {
        if (e.dst_mode == MODE_SYMBOLIC) fields[n++] = OffsetField{2, true, 0};
        return n;
    }
    // Has to come before the test below, which returns 0 for every other mova.
    if (mova_pc_indexed(w)) {
        fields[n++] = OffsetField{2, false, 0};
        return n;
    }
    // A jump keeps its offset inside the instruction word itself, so it has no field of this kind
    // to report.
    if (e.id == OP_MOVA || e.id == OP_CMPA || e.id == OP_ADDA || e.id == OP_SUBA || is_jump(e.id)) return 0;
    const bool src_ext = has_extension_word(e.src_mode);
    if (e.src_mode == MODE_SYMBOLIC) fields[n++] = OffsetField{2, false, 0};
    // Any source extension word, not just a symbolic one, pushes the destination's back: with an
    // immediate source the field is at byte 4, otherwise at byte 2.
    if (e.dst_mode == MODE_SYMBOLIC) fields[n++] = OffsetField{static_cast<uint8_t>(src_ext ? 4 : 2), false, 0};
    return n;
}

// delta is added with wraparound, so a negative change can be passed converted to unsigned: 0x0004
// plus -6 gives 0xFFFE. Changes the instruction bytes in place.
void add_to_offset_field(uint8_t* in, const OffsetField& f, uint32_t delta) {
    const uint16_t low = word_at(in + f.low);
    if (!f.wide) {
        put_word(in + f.low, static_cast<uint16_t>(low + delta));
        return;
    }
    const uint16_t w = word_at(in);
    // Both parts are joined before adding so that a carry reaches the upper four bits: 0x0FFFF
    // plus 1 stores 0x0000 in the low word and 1 in the first word. Bits above 19 are dropped.
    const uint32_t value = ((static_cast<uint32_t>((w >> f.high_shift) & 0xF) << 16) | low) + delta;
    put_word(in + f.low, static_cast<uint16_t>(value));
    const uint16_t mask = static_cast<uint16_t>(0xF << f.high_shift);
    put_word(in, static_cast<uint16_t>((w & ~mask) | (((value >> 16) & 0xF) << f.high_shift)));
}

uint32_t read_offset_field(const uint8_t* in, const OffsetField& f) {
    const uint32_t low = word_at(in + f.low);
    if (!f.wide) return low;
    return (static_cast<uint32_t>((word_at(in) >> f.high_shift) & 0xF) << 16) | low;
}

}  // namespace lodex
