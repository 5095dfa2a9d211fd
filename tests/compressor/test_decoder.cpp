// The MSP430 decoder and dump-line printer, checked against two real
// disassemblers (llvm-objdump and mspdebug, through committed reference data)
// and against exact lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compressor/reference_data.h"
#include "link/compressor/opt430.h"

namespace lodex {
namespace {

// The extension words the reference data placed after every word.
constexpr uint16_t kFiller[] = {0x4303, 0x4304, 0x4305};

using testing::little_endian;

// Lays the words out low byte first and decodes one instruction from the start of that buffer. The
// buffer is shared between calls, so a second call replaces the bytes under the base, position and
// end pointers of a decoder returned earlier. Finish with those pointers before decoding again.
Decoder decode_words(const std::vector<uint16_t>& words) {
    static std::vector<uint8_t> bytes;  // kept alive for the returned decoder's pointers
    bytes = little_endian(words);
    Decoder d;
    decoder_start(d, bytes.data(), bytes.size());
    decode_instruction(d);
    return d;
}

// Four words make 8 bytes, enough for a prefix, an instruction word and two extension words, so no
// reference word runs off the end. If the word under test is a prefix, the first filler word,
// 0x4303, becomes the instruction it extends.
Decoder decode_with_filler(uint16_t word) { return decode_words({word, kFiller[0], kFiller[1], kFiller[2]}); }

// Where the decoding rules give another answer than llvm-objdump. Each rule
// names the words it covers; every rule must still cover at least one
// difference, so the list cannot go stale.
struct KnownDifference {
    // Shown as the failure message when the rule no longer matches a differing word.
    const char* why;
    std::function<bool(uint16_t word)> covers;
};

// Covers the words 0x1000 to 0x12FF whose register and mode bits select a constant. For example,
// 0x1222 has register 2 and mode 2, which reads as #4, so it is covered. 0x1212 has mode 1, an
// absolute address, so it is not. The range stops short of 0x1300 because reti has a rule of its
// own.
bool single_operand_through_constant_generator(uint16_t w) {
    const unsigned reg = w & 0xF, as = (w >> 4) & 3;
    return w >= 0x1000 && w < 0x1300 && (reg == 3 || (reg == 2 && as >= 2));
}

// The two rules cover disjoint ranges, so a differing word is counted for at most one of them. A
// new rule should stay as narrow, since each word it covers is excused from the mode comparison.
const KnownDifference kLlvmDifferences[] = {
    {"single-operand words take their operand from the source-mode table, so R3 and @R2/@R2+ are the "
     "constant generator (#0, #1, #2, #-1, #4, #8) exactly as for a source operand; llvm-objdump prints "
     "these rarely used forms as plain registers",
     single_operand_through_constant_generator},
    {"reti is decoded like every single-operand word, so its zero operand field reads as register PC; "
     "llvm-objdump prints no operand",
     [](uint16_t w) { return w == 0x1300; }},
};

// Builds the token format of the reference files: the length in words, then, if asked for, one hex
// digit each for the source and destination modes. A 6-byte instruction starts with "3". Lengths
// stay at 8 bytes or less, so the length is one digit, and the test below can compare it as the
// first character alone.
std::string record(const Decoder& d, bool with_modes) {
    char text[8];
    if (with_modes)
        std::snprintf(text, sizeof text, "%d%X%X", d.length / 2, d.entry.src_mode, d.entry.dst_mode);
    else
        std::snprintf(text, sizeof text, "%d", d.length / 2);
    return text;
}

// Compares complete tokens first and consults the known differences only on a mismatch. A
// difference passes only if a rule covers it and the length still agrees.
TEST(DecoderReference, LengthAndModesMatchLlvmObjdumpForEveryDecodedWord) {
    const auto reference = testing::read_word_tokens("decoder_llvm.txt");
    // A fatal check, because a short or missing file would leave the loop with little or nothing
    // to compare.
    ASSERT_EQ(reference.size(), 0xF000u) << "reference data missing or incomplete";
    size_t compared = 0;
    // Counts real differences per rule, with the same indexes as kLlvmDifferences.
    std::vector<int> covered(std::size(kLlvmDifferences), 0);
    for (const auto& [word, expected] : reference) {
        // These tokens carry no length or modes to compare, so they must not add to the compared
        // count either.
        if (expected == "-" || expected == "x") continue;
        ++compared;
        const std::string got = record(decode_with_filler(static_cast<uint16_t>(word)), true);
        // Leaving here on agreement keeps the counts honest: a word that a rule covers but on
        // which both decoders agree does not keep that rule alive.
        if (got == expected) continue;
        bool explained = false;
        for (size_t k = 0; k < std::size(kLlvmDifferences); ++k) {
            if (kLlvmDifferences[k].covers(static_cast<uint16_t>(word))) {
                ++covered[k];
                explained = true;
                // A known difference is about the operand's mode only; the
                // length must still agree.
                EXPECT_EQ(got[0], expected[0]) << std::hex << "word 0x" << word;
            }
        }
        EXPECT_TRUE(explained) << std::hex << "word 0x" << word << ": llvm-objdump " << expected << ", lodex " << got;
    }
    // llvm-objdump 14 decodes the classic instruction set: nearly every word.
    EXPECT_GT(compared, 56000u);
    // Fails for a rule that excused nothing, so a rule made obsolete by a decoder change has to be
    // removed.
    for (size_t k = 0; k < std::size(kLlvmDifferences); ++k)
        EXPECT_GT(covered[k], 0) << "no word differs any more for: " << kLlvmDifferences[k].why;
}

TEST(DecoderReference, LengthMatchesMspdebugForMsp430xWords) {
    // mspdebug knows the address instructions, calla, pushm/popm and the
    // extension-word prefix, which it joins with the instruction after it.
    const auto reference = testing::read_word_tokens("decoder_mspdebug.txt");
    ASSERT_EQ(reference.size(), 0x2000u) << "reference data missing or incomplete";
    size_t compared = 0;
    for (const auto& [word, expected] : reference) {
        if (expected == "-") continue;
        ++compared;
        // Only the length is compared here. For a prefix it includes the instruction that follows:
        // 0x1840 with the filler 0x4303 is 4 bytes, which gives the token "2".
        EXPECT_EQ(record(decode_with_filler(static_cast<uint16_t>(word)), false), expected)
            << std::hex << "word 0x" << word;
    }
    // Keeps the test from passing on a file that consists mostly of skipped entries.
    EXPECT_GT(compared, 6000u);
}

struct DecodeCase {
    // May hold more words than the instruction takes: a prefix that cannot be joined to its
    // follower has length 2 and leaves the rest unread.
    std::vector<uint16_t> words;
    uint8_t id;
    const char* mnemonic;
    uint8_t src_mode, src_reg, dst_mode, dst_reg;
    // In bytes, counting the prefix and extension words.
    uint8_t length;
};

TEST(Decoder, FieldsOfRepresentativeInstructions) {
    const DecodeCase cases[] = {
        // ret: source @SP+, destination register PC.
        {{0x4130}, OP_MOV, "mov", MODE_AUTOINC, REG_SP, MODE_REGISTER, REG_PC, 2},
        {{0x12B0, 0xC00A}, OP_CALL, "call", 0, 0, MODE_IMMEDIATE, REG_PC, 4},
        {{0x4031, 0x0280}, OP_MOV, "mov", MODE_IMMEDIATE, REG_PC, MODE_REGISTER, REG_SP, 4},
        // The constant generator needs no extension word: the one word
        // that follows belongs to the absolute destination.
        {{0x4392, 0x0200}, OP_MOV, "mov", MODE_CONST_1, 3, MODE_ABSOLUTE, REG_SR, 4},
        {{0x4222}, OP_MOV, "mov", MODE_CONST_4, REG_SR, MODE_REGISTER, 2, 2},
        {{0x4332}, OP_MOV, "mov", MODE_CONST_M1, 3, MODE_REGISTER, 2, 2},
        {{0x4596, 0x0002, 0x0004}, OP_MOV, "mov", MODE_INDEXED, 5, MODE_INDEXED, 6, 6},
        {{0x40B3, 0x0001, 0x0002}, OP_MOV, "mov", MODE_IMMEDIATE, 0, MODE_INDEXED, 3, 6},
        {{0x5031, 0x0004}, OP_ADD, "add", MODE_IMMEDIATE, 0, MODE_REGISTER, REG_SP, 4},
        {{0xF03F, 0x00FF}, OP_AND, "and", MODE_IMMEDIATE, 0, MODE_REGISTER, 15, 4},
        {{0x120F}, OP_PUSH, "push", 0, 0, MODE_REGISTER, 15, 2},
        {{0x1300}, OP_RETI, "reti", 0, 0, MODE_REGISTER, REG_PC, 2},
        {{0x2000}, OP_JNE, "jne", 0, 0, 0, 0, 2},
        {{0x3FFF}, OP_JMP, "jmp", 0, 0, 0, 0, 2},
        // MSP430X address instructions.
        {{0x0526, 0x1234}, OP_MOVA, "mova", MODE_ABSOLUTE, 0, MODE_REGISTER, 6, 4},
        {{0x0536, 0x0004}, OP_MOVA, "mova", MODE_REGISTER, 5, MODE_REGISTER, 6, 4},
        {{0x0563, 0x1234}, OP_MOVA, "mova", MODE_REGISTER, 5, MODE_ABSOLUTE, 3, 4},
        {{0x0086, 0x1234}, OP_MOVA, "mova", MODE_IMMEDIATE, 0, MODE_REGISTER, 6, 4},
        {{0x05E6}, OP_ADDA, "adda", MODE_REGISTER, 5, MODE_REGISTER, 6, 2},
        {{0x0245}, OP_RXXM_A, "RxxM", MODE_REGISTER, 2, MODE_REGISTER, 5, 2},
        {{0x1345}, OP_CALL, "calla", 0, 0, MODE_REGISTER, 5, 2},
        // With an extension word the register field is not taken.
        {{0x1355, 0x0004}, OP_CALL, "calla", 0, 0, MODE_INDEXED, 0, 4},
        {{0x13B1, 0x2345}, OP_CALL, "calla", 0, 0, MODE_IMMEDIATE, 0, 4},
        {{0x13A5}, OP_CALL, "calla", 0, 0, MODE_NONE, 5, 2},
        // MSP430X words outside the classic groups: pushm and popm are one
        // word; the prefix is decoded with the instruction it extends.
        {{0x154A}, OP_PUSHM, "pushm", 0, 0, 0, 10, 2},
        {{0x164A}, OP_POPM, "popm", 0, 0, 0, 10, 2},
        {{0x13C5}, OP_UNDEFINED, ".word", 0, 0, 0, 0, 2},
        {{0x1840, 0x4095, 0x1234, 0x5678}, OP_EXTENDED, "movx", MODE_SYMBOLIC, 0, MODE_INDEXED, 5, 8},
        {{0x1800, 0x5F0E}, OP_EXTENDED, "addx", MODE_REGISTER, 15, MODE_REGISTER, 14, 4},
        {{0x1800, 0x1230, 0x0005}, OP_EXTENDED, "pushx", 0, 0, MODE_IMMEDIATE, 0, 6},
        {{0x1800, 0x3C00}, OP_UNDEFINED, ".word", 0, 0, 0, 0, 2},   // a jump cannot be extended
        {{0x1800, 0x1840, 0x4303}, OP_UNDEFINED, ".word", 0, 0, 0, 0, 2},  // nor another prefix
        {{0x1800, 0x13B0, 0x1234}, OP_UNDEFINED, ".word", 0, 0, 0, 0, 2},  // nor calla, reti or pushm
    };
    for (const DecodeCase& c : cases) {
        const Decoder d = decode_words(c.words);
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(d.entry.id, c.id);
        EXPECT_STREQ(d.entry.mnemonic, c.mnemonic);
        EXPECT_EQ(d.entry.src_mode, c.src_mode);
        // The source register is compared only for modes in which it carries meaning. For
        // constants it tells which of R2 and R3 produced the value: #4 comes from R2, #1 from R3.
        // In rows with other source modes the listed register is not checked.
        if (c.src_mode == MODE_REGISTER || c.src_mode == MODE_INDEXED || c.src_mode >= MODE_INDIRECT ||
            (c.src_mode >= MODE_CONST_0 && c.src_mode <= MODE_CONST_M1)) {
            EXPECT_EQ(d.entry.src_reg, c.src_reg);
        }
        EXPECT_EQ(d.entry.dst_mode, c.dst_mode);
        // Unlike the source register, this is compared in each case, so a row must give the value
        // the decoder leaves there even when the mode does not use it.
        EXPECT_EQ(d.entry.dst_reg, c.dst_reg);
        EXPECT_EQ(d.length, c.length);
        EXPECT_FALSE(d.truncated);
        // Stops at the decoded length, since a row may list further words that the decoder must
        // leave alone.
        for (size_t k = 0; k < c.length / 2u; ++k) EXPECT_EQ(d.words[k], c.words[k]) << "word " << k;
        // The position has to advance by exactly the length, or a caller decoding in sequence
        // would lose the instruction boundary.
        EXPECT_EQ(d.position - d.base, c.length);
    }
}

TEST(Decoder, ExtensionWordsLandAfterTheSourceOnes) {
    // The destination's word is the second when the source has one.
    const Decoder both = decode_words({0x4596, 0x1111, 0x2222});
    // 0x4596 is indexed on both sides, so the source takes the first extension word and the
    // destination the second.
    EXPECT_EQ(both.words[1], 0x1111);
    EXPECT_EQ(both.words[2], 0x2222);
    const Decoder only_destination = decode_words({0x45A6, 0x3333, 0x4444});
    EXPECT_EQ(only_destination.length, 4);
    EXPECT_EQ(only_destination.words[1], 0x3333);
    // 0x45A6 reads its source through @R5, which needs no extension word. The destination takes
    // 0x3333, and 0x4444 belongs to whatever follows, so this slot stays zero.
    EXPECT_EQ(only_destination.words[2], 0);
}

TEST(Decoder, NeverReadsPastTheEnd) {
    // Heap buffers of the exact size, so that the address sanitizer sees
    // any read beyond them.
    struct Case {
        std::vector<uint8_t> bytes;
        // The length the instruction would have if complete, not the number of bytes present: 30
        // 40 is only 2 bytes but reports 4.
        uint8_t length;
        // Bytes that are not there are expected to read as zero, so the single byte 05 gives
        // 0x0005.
        uint16_t word0, word1;
    } cases[] = {
        {{0x30, 0x40}, 4, 0x4030, 0},                   // mov #n,PC without its word
        {{0x96, 0x45, 0x02, 0x00}, 6, 0x4596, 0x0002},  // second extension word missing
        {{0x96, 0x45, 0x02}, 6, 0x4596, 0x0002},        // half of the first one
        {{0x05}, 2, 0x0005, 0},                         // half an instruction word
        {{0x40, 0x18, 0x95}, 4, 0x1840, 0},             // prefix: the rest is not there, so it stands alone
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        std::vector<uint8_t> bytes = c.bytes;
        // Drops spare capacity, which could otherwise hide a read just past the last byte.
        bytes.shrink_to_fit();
        Decoder d;
        decoder_start(d, bytes.data(), bytes.size());
        decode_instruction(d);
        EXPECT_EQ(d.words[0], c.word0);
        // With three bytes only the low half of the second word exists: 96 45 02 gives 0x0002.
        EXPECT_EQ(d.words[1], c.word1 & (c.bytes.size() >= 4 ? 0xFFFF : 0x00FF));
        // A prefix whose follower is incomplete falls back to a 2-byte .word. The position stops
        // after the prefix, and the leftover byte 95 is neither consumed nor stored in words[1].
        if (c.word0 == 0x1840) {
            EXPECT_EQ(d.entry.id, OP_UNDEFINED);
            EXPECT_EQ(d.length, 2);
            EXPECT_EQ(d.position, bytes.data() + 2);
            continue;
        }
        // The position stops at the end of the data even though the length counts the missing
        // words. For 96 45 02 00 the length is 6 but the position is only 4 bytes on, so position
        // and length agree only when truncated is false.
        EXPECT_EQ(d.position, bytes.data() + bytes.size());
        EXPECT_TRUE(d.truncated);
        EXPECT_EQ(d.length, c.length);
        d.position = d.base;
        print_instruction(d);  // must not read past the end either
        EXPECT_EQ(std::strncmp(d.out.data(), "00000 ", 6), 0);
    }
}

struct PrintCase {
    // A byte offset, which must be even because the padding before the instruction is built from
    // whole words.
    uint16_t offset;
    std::vector<uint16_t> words;
    const char* line;
};

TEST(Printer, ExactLines) {
    // Jump targets are the address plus 2 plus twice the signed 10-bit offset: 0x23FE at 0 holds
    // -2, so 0 + 2 - 4 wraps to FFFE. Symbolic operands count from their own extension word: in
    // 4490 0002 FFFE at 0x20 the last word lies at 0x24, and -2 gives 0022. Immediates print in
    // decimal up to 19 and in hex from 0x14. The pushm and popm count is the second-lowest hex
    // digit plus one, so 154A prints #5.
    const PrintCase cases[] = {
        {0x0000, {0x4130}, "00000 4130\t\tmov\t@SP+,PC"},
        {0x0000, {0x12B0, 0xC00A}, "00000 12B0 C00A\t\tcall\t#c00a"},
        {0x0000, {0x4031, 0x0280}, "00000 4031 0280\t\tmov\t#0x280,SP"},
        {0x0000, {0x4035, 0x0013}, "00000 4035 0013\t\tmov\t#19,R5"},
        {0x0000, {0x4035, 0x0014}, "00000 4035 0014\t\tmov\t#0x14,R5"},
        {0x0000, {0x4392, 0x0200}, "00000 4392 0200\t\tmov\t#1,&0200"},
        {0x0000, {0x4303}, "00000 4303\t\tmov\t#0,CG2"},
        {0x0000, {0x43B2, 0x0300}, "00000 43B2 0300\t\tmov\t#-1,&0300"},
        {0x0010, {0x3FFF}, "00010 3FFF\t\tjmp\t0010"},
        {0x0010, {0x3C00}, "00010 3C00\t\tjmp\t0012"},
        {0x0010, {0x2001}, "00010 2001\t\tjne\t0014"},
        // A jump backwards past address 0 wraps to 16 bits.
        {0x0000, {0x23FE}, "00000 23FE\t\tjne\tFFFE"},
        // Symbolic operands print their target.
        {0x0020, {0x4015, 0xFFFE}, "00020 4015 FFFE\t\tmov\t0020,R5"},
        {0x0020, {0x4490, 0x0002, 0xFFFE}, "00020 4490 0002 FFFE\tmov\t2(R4),0022"},
        {0x0020, {0x4580, 0x0010}, "00020 4580 0010\t\tmov\tR5,0032"},
        {0x0000, {0x4415, 0xFFFE}, "00000 4415 FFFE\t\tmov\t-2(R4),R5"},
        {0x0000, {0x4596, 0x0002, 0x0004}, "00000 4596 0002 0004\tmov\t2(R5),4(R6)"},
        {0x0000, {0x4A2B}, "00000 4A2B\t\tmov\t@R10,R11"},
        {0x0000, {0x4D3E}, "00000 4D3E\t\tmov\t@R13+,R14"},
        {0x0000, {0x4219, 0x0120}, "00000 4219 0120\t\tmov\t&0120,R9"},
        {0x0000, {0x4546}, "00000 4546\t\tmov.B\tR5,R6"},
        {0x0000, {0x1045}, "00000 1045\t\trrc.B\tR5"},
        {0x0000, {0x108F}, "00000 108F\t\tswpB\tR15"},
        {0x0000, {0x120F}, "00000 120F\t\tpush\tR15"},
        {0x0000, {0x1230, 0x0005}, "00000 1230 0005\t\tpush\t#5"},
        {0x0000, {0x1295, 0x0004}, "00000 1295 0004\t\tcall\t4(R5)"},
        {0x0000, {0x1285}, "00000 1285\t\tcall\tR5"},
        {0x0000, {0x1300}, "00000 1300\t\treti"},
        // calla: an immediate target like call; the other forms print the
        // operand straight after the word.
        {0x0000, {0x13B0, 0x1234}, "00000 13B0 1234\t\tcalla\t#1234"},
        {0x0000, {0x1345}, "00000 1345R5"},
        {0x0000, {0x1385, 0x1234}, "00000 1385&1234"},
        // Address instructions.
        {0x0000, {0x0526, 0x1234}, "00000 0526\tmova &0x51234,R6"},
        {0x0000, {0x0086, 0x0000}, "00000 0086\tmova #0,R6"},
        {0x0000, {0x0506}, "00000 0506\tmova @R5,R6"},
        {0x0000, {0x05C0}, "00000 05C0\tmova ??R5,PC"},
        {0x0000, {0x0563, 0x1234}, "00000 0563\tmova ??R5,&0X51234"},
        {0x0000, {0x0536, 0x0004}, "00000 0536\tmova ??R5,R6"},
        // MSP430X words outside the classic groups.
        {0x0000, {0x154A}, "00000 154A\t\tpushm\t#5,R10"},
        {0x0000, {0x144A}, "00000 144A\t\tpushm.A\t#5,R10"},
        {0x0000, {0x170F}, "00000 170F\t\tpopm\t#1,R15"},
        {0x0000, {0x13C5}, "00000 13C5\t\t.word"},
        {0x0000, {0x1840, 0x4095, 0x1234, 0x5678}, "00000 1840 4095 1234 5678\t\tmovx\t1238,22136(R5)"},
        {0x0000, {0x1840, 0x4A4B}, "00000 1840 4A4B\t\tmovx.B\tR10,R11"},
        {0x0000, {0x1840, 0x4A0B}, "00000 1840 4A0B\t\tmovx\tR10,R11"},
        {0x0000, {0x1800, 0x4A0B}, "00000 1800 4A0B\t\tmovx.?\tR10,R11"},
        {0x0000, {0x1800, 0x4A4B}, "00000 1800 4A4B\t\tmovx.A\tR10,R11"},
        {0x0000, {0x1840, 0x1230, 0x0013}, "00000 1840 1230 0013\t\tpushx\t#19"},
    };
    for (const PrintCase& c : cases) {
        // Pads with one-word instructions so that the tested one really lies at its offset: 0x0010
        // needs 8 padding words. The address column and the relative targets depend on this
        // distance from the start.
        std::vector<uint16_t> image(c.offset / 2, 0x4303);
        image.insert(image.end(), c.words.begin(), c.words.end());
        const std::vector<uint8_t> bytes = little_endian(image);
        Decoder d;
        decoder_start(d, bytes.data(), bytes.size());
        d.position = bytes.data() + c.offset;
        decode_instruction(d);
        // Decoding moved the position past the instruction, while printing starts from its first
        // word. The decoded fields stay in the decoder between the two calls.
        d.position = bytes.data() + c.offset;
        print_instruction(d);
        EXPECT_STREQ(d.out.data(), c.line);
    }
}

TEST(Printer, FormatOperandAppendsAndReturnsTheEnd) {
    struct Case {
        uint8_t mode, reg;
        // Read as signed for an indexed operand, where 0x8000 prints -32768, but as unsigned for
        // an immediate, where 0xFFFF prints #0xFFFF.
        uint16_t extension;
        // Matters for symbolic operands, whose base is the address of their own extension word:
        // 0x100 + 2 + 0x10 gives 0112 for a source, 0x100 + 6 - 2 + 0x10 gives 0114 for a
        // destination.
        bool source;
        const char* text;
    } cases[] = {
        {MODE_CONST_0, 3, 0, true, "#0"},     {MODE_CONST_1, 3, 0, true, "#1"},
        {MODE_CONST_2, 3, 0, true, "#2"},     {MODE_CONST_4, 2, 0, true, "#4"},
        {MODE_CONST_8, 2, 0, true, "#8"},     {MODE_CONST_M1, 3, 0, true, "#-1"},
        {MODE_REGISTER, 3, 0, true, "CG2"},   {MODE_INDEXED, 1, 0x8000, true, "-32768(SP)"},
        {MODE_SYMBOLIC, 0, 0x0010, true, "0112"},   // pc 0x100 + 2
        {MODE_SYMBOLIC, 0, 0x0010, false, "0114"},  // pc 0x100 + length 6 - 2
        {MODE_ABSOLUTE, 2, 0x0021, true, "&0021"},  {MODE_IMMEDIATE, 0, 0xFFFF, true, "#0xFFFF"},
        {MODE_IMMEDIATE, 0, 0, true, "#0"},         {MODE_INDIRECT, 0, 0, true, "@PC"},
        {MODE_AUTOINC, 15, 0, true, "@R15+"},       {MODE_NONE, 5, 0, true, ""},
        {14, 5, 0, true, ""},
    };
    for (const auto& c : cases) {
        Decoder d;
        // Nothing is decoded here, so the address and length that symbolic operands are computed
        // from are set by hand.
        d.pc = 0x100;
        d.length = 6;
        // Text already in the buffer shows that the operand is written from the given pointer on
        // and leaves what stands before it untouched.
        std::strcpy(d.out.data(), "x=");
        char* end = format_operand(d, d.out.data() + 2, c.mode, c.reg, c.extension, c.source);
        EXPECT_EQ(std::string(d.out.data()), std::string("x=") + c.text) << int(c.mode);
        // The returned pointer is the terminating zero, so a caller can append the next piece
        // there without measuring the string. A mode that prints nothing returns the pointer it
        // was given.
        EXPECT_EQ(end, d.out.data() + 2 + std::strlen(c.text));
        EXPECT_EQ(*end, '\0');
    }
}

// Bits above the given width must be ignored: a whole jump word can be passed with width 10, so
// 0x3FFF gives -1 and 0x3C00 gives 0, although the opcode bits are set in both. The pair 0x01FF
// and 0x0200 checks the two sides of the sign change, 511 and -512.
TEST(Decoder, SignExtend) {
    struct Case {
        uint16_t value;
        int bits, result;
    } cases[] = {
        {0x3FFF, 10, -1}, {0x3C00, 10, 0}, {0x01FF, 10, 511}, {0x0200, 10, -512},
        {0x2001, 10, 1},  {0xFFFF, 16, -1}, {0x7FFF, 16, 32767}, {0x0008, 4, -8}, {0x0007, 4, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(sign_extend(c.value, c.bits), c.result) << c.value << "/" << c.bits;
}

// Walks real code from start to end using nothing but the decoded lengths. One wrong length shifts
// the starts after it, so the final comparison catches errors that single-instruction cases may
// miss.
TEST(Decoder, WalksTheSampleProgramOnTheReferenceBoundaries) {
    const testing::SampleCode sample = testing::read_sample_code();
    // Makes sure that a sample of real size was read, since an empty one would never enter the
    // loop.
    ASSERT_GT(sample.bytes.size(), 512u);
    Decoder d;
    decoder_start(d, sample.bytes.data(), sample.bytes.size());
    std::vector<uint32_t> starts;
    while (d.position < d.end) {
        starts.push_back(static_cast<uint32_t>(d.position - d.base));
        const uint8_t* at = d.position;
        decode_instruction(d);
        EXPECT_FALSE(d.truncated);
        d.position = at;
        print_instruction(d);
        // Sets the next start from the decoded length, so the walk does not depend on where
        // printing leaves the position.
        d.position = at + d.length;
    }
    EXPECT_EQ(starts, sample.instruction_offsets);
}

}  // namespace
}  // namespace lodex
