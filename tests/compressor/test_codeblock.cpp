// The linear walk over linked code: instruction marks, targets, the two
// warnings, dump lines, vectors and the function-pointer table, and the
// protected regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compressor/reference_data.h"
#include "link/compressor/codeblock.h"
#include "link/link.h"
#include "support/link_fixture.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::little_endian;

// A full block that owns a copy of the words.
CodeBlock block_of(uint32_t start, const std::vector<uint16_t>& words) {
    // With null image pointers the block allocates its own zeroed bytes, so the words can go away
    // after the copy. The size is in bytes, two per word.
    CodeBlock block = make_block(static_cast<uint32_t>(2 * words.size()), start, nullptr, nullptr, true);
    const std::vector<uint8_t> bytes = little_endian(words);
    std::copy(bytes.begin(), bytes.end(), block.bytes);
    return block;
}

// The names of the marks set on a byte, in the record's order.
std::string marks(const ByteInfo& b) {
    std::string s;
    // Names are joined by single spaces in the order of the add calls below, so an expected string
    // must follow that order: a push that is pinned reads "not_movable push". A byte without marks
    // gives an empty string.
    auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!s.empty()) s += ' ';
        s += name;
    };
    add(b.call_imm, "call_imm");
    add(b.rel_jump, "rel_jump");
    add(b.branch_imm, "branch_imm");
    add(b.branch_target, "branch_target");
    add(b.returns, "returns");
    add(b.not_movable, "not_movable");
    add(b.push, "push");
    add(b.pop, "pop");
    add(b.hole, "hole");
    add(b.protect_begin, "protect_begin");
    add(b.protect_end, "protect_end");
    add(b.outside_text, "outside_text");
    add(b.sp_offset1, "sp_offset1");
    add(b.sp_offset2, "sp_offset2");
    add(b.pc_relative1, "pc_relative1");
    add(b.pc_relative2, "pc_relative2");
    return s;
}

// Shared state of the walk tests. The streams come before the Link because it is built from them
// and members are initialised in declaration order. GoogleTest makes a new fixture for each test,
// but a test that loops over cases reuses one err and has to clear it itself.
struct Fixture : ::testing::Test {
    std::ostringstream out, err;
    Link lk{out, err};
    Analysis an;

    // Runs the walk with the fixture's link and analysis state; without a dump name no file is
    // written and the block keeps no text.
    void walk(CodeBlock& block, std::optional<std::string_view> dump = std::nullopt) {
        disassemble_block(lk, an, block, dump);
    }
};

// One row of the mark table: the encoded words, the string marks() must give for the first byte,
// and the instruction's length in bytes, extension words included.
struct MarkCase {
    const char* what;
    std::vector<uint16_t> words;  // one instruction at offset 2 of a block at 0x8000
    const char* marks;
    uint8_t length;
};

using Marks = Fixture;

// Puts each encoded instruction in its own block, walks it, and checks the first byte's marks, the
// length, the continuation bytes and what is recorded at the extension words.
TEST_F(Marks, OfOneInstruction) {
    // The digit in sp_offset and pc_relative names the extension word that holds the offset, not
    // the operand. In mov R15,4(SP) the destination offset is in the first word, giving
    // sp_offset1; in mov 2(R4),4(SP) the source has taken that word, so the same destination gives
    // sp_offset2.
    const MarkCase cases[] = {
        {"ret", {0x4130}, "returns", 2},
        {"pop R10", {0x413A}, "pop", 2},
        {"mov 4(SP),R15", {0x411F, 0x0004}, "sp_offset1", 4},
        {"mov R15,4(SP)", {0x4F81, 0x0004}, "sp_offset1", 4},
        {"mov 2(R4),4(SP)", {0x4491, 0x0002, 0x0004}, "sp_offset2", 6},
        {"mov 2(SP),4(SP)", {0x4191, 0x0002, 0x0004}, "sp_offset1 sp_offset2", 6},
        {"add #4,SP", {0x5031, 0x0004}, "not_movable", 4},
        {"mov SP,R4", {0x4104}, "not_movable", 2},
        {"mov @SP,R5", {0x4125}, "not_movable", 2},
        {"mov.b @SP+,R5: SP always steps by a word", {0x4175}, "pop", 2},
        {"add @SP+,R5", {0x5135}, "not_movable", 2},
        {"push R15", {0x120F}, "push", 2},
        {"push #5", {0x1230, 0x0005}, "not_movable push", 4},
        {"push 2(SP)", {0x1211, 0x0002}, "push sp_offset1", 4},
        {"push SP", {0x1201}, "not_movable push", 2},
        {"call R5: the callee would see the stack shifted in a procedure", {0x1285}, "not_movable", 2},
        {"call @R5", {0x12A5}, "not_movable", 2},
        {"call &0200", {0x1292, 0x0200}, "not_movable", 4},
        {"call 2(R5)", {0x1295, 0x0002}, "not_movable", 4},
        {"br R5", {0x4500}, "not_movable", 2},
        {"mov &0200,PC", {0x4210, 0x0200}, "not_movable", 4},
        {"reti", {0x1300}, "returns not_movable", 2},
        {"mov x(PC),R5", {0x4015, 0x0010}, "not_movable pc_relative1", 4},
        {"mov R5,x(PC)", {0x4580, 0x0010}, "not_movable pc_relative1", 4},
        {"mov 2(R4),x(PC)", {0x4490, 0x0002, 0x0010}, "not_movable pc_relative2", 6},
        {"mov x(PC),x(PC)", {0x4090, 0x0010, 0x0020}, "not_movable pc_relative1 pc_relative2", 6},
        {"mov x(PC),2(SP)", {0x4091, 0x0010, 0x0002}, "not_movable sp_offset2 pc_relative1", 6},
        {"push x(PC)", {0x1210, 0x0010}, "not_movable push pc_relative1", 4},
        {"mov #0x280,R5", {0x4035, 0x0280}, "", 4},
        {"mov #1,&0200", {0x4392, 0x0200}, "", 4},
        {"sxt R5", {0x1185}, "", 2},
        // Pops whose destination still needs the operand rules.
        {"mov @SP+,2(SP)", {0x41B1, 0x0002}, "pop sp_offset1", 4},
        {"mov @SP+,&0200", {0x41B2, 0x0200}, "pop", 4},
        {"mov.b @SP+,PC", {0x4170}, "not_movable pop", 2},
        {"mov @SP+,x(PC)", {0x41B0, 0x0010}, "not_movable pop pc_relative1", 4},
        {"mov @SP+,SP", {0x4131}, "not_movable pop", 2},
        // MSP430X.
        {"mova x(PC),R5", {0x0035, 0x0010}, "not_movable pc_relative1", 4},
        {"mova R5,x(PC)", {0x0570, 0x0010}, "not_movable pc_relative1", 4},
        {"mova @SP,R5", {0x0105}, "not_movable", 2},
        {"mova R5,PC", {0x05C0}, "not_movable", 2},
        {"adda R5,R6", {0x05E6}, "", 2},
        {"calla R5", {0x1345}, "not_movable", 2},
        {"mova #0x08000,PC: a branch like mov #a,PC", {0x0080, 0x8000}, "branch_imm not_movable", 4},
        {"calla 4(R5)", {0x1355, 0x0004}, "not_movable", 4},
        {"pushm #5,R10", {0x154A}, "not_movable", 2},
        {"popm #5,R10", {0x174A}, "not_movable", 2},
        {"prefix and the mov it extends", {0x1840, 0x4F0E}, "not_movable", 4},
        {"prefixed push x(PC)", {0x1800, 0x1210, 0x0010}, "not_movable pc_relative1", 6},
        {"prefixed mov x(PC),R5", {0x1800, 0x4015, 0x0010}, "not_movable pc_relative1", 6},
        {"prefixed mov 2(R4),x(PC)", {0x1800, 0x4490, 0x0002, 0x0010}, "not_movable pc_relative1", 8},
        {"prefixed mov #0x08000,PC: a branch", {0x1800, 0x4030, 0x8000}, "branch_imm not_movable", 6},
        {"prefix alone before a jump", {0x1800, 0x3C00}, "not_movable", 2},
        {"word 0x13C5", {0x13C5}, "not_movable", 2},
    };
    // A nop before the instruction, so that the offset recorded at a
    // PC-relative extension word differs from the zeroed default.
    constexpr uint32_t o = 2;
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The block is one nop, the instruction and four nops: a three-word mov fills offsets 2 to
        // 7 of 16 bytes. Even the longest row therefore has whole instructions behind it and is
        // not cut off by the block's end.
        std::vector<uint16_t> words = {0x4303};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.resize(words.size() + 4, 0x4303);  // something after it
        CodeBlock block = block_of(0x8000, words);
        walk(block);
        const ByteInfo& bi = block.info[o];
        EXPECT_EQ(marks(bi), c.marks);
        EXPECT_EQ(bi.length, c.length);
        EXPECT_FALSE(bi.continuation);
        // The bytes after the first belong to the instruction and are flagged as continuation; the
        // byte just past it must be free of the flag, or the next instruction's start would be
        // lost.
        for (uint32_t k = 1; k < c.length; ++k) EXPECT_TRUE(block.info[o + k].continuation) << "byte " << k;
        EXPECT_FALSE(block.info[o + c.length].continuation);
        // An extended instruction's extension words follow its prefix and
        // instruction word.
        if (c.words[0] >= 0x1800 && c.words[0] < 0x2000) continue;
        if (c.length >= 4) {
            // A PC-relative extension word records the offset of its instruction in targets. For
            // mov 2(R4),x(PC) at offset 2 the words lie at 4 and 6, so targets[6] is 2 while
            // targets[4] stays 0.
            EXPECT_EQ(block.targets[o + 2], bi.pc_relative1 ? o : 0u) << "first extension word";
        }
        if (c.length >= 6) {
            EXPECT_EQ(block.targets[o + 4], bi.pc_relative2 ? o : 0u) << "second extension word";
        }
    }
    // No row may warn: the two immediate branches go to 0x8000, the block's first byte, and the
    // jump behind the lone prefix goes from offset 4 to 6, still inside the block.
    EXPECT_EQ(err.str(), "");
}

using Targets = Fixture;

// Follows two calls, a branch and two jumps to their targets and checks both ends: the target
// offset stored at the source, and the mark and reference count on the byte it reaches.
TEST_F(Targets, CallsAndBranchesInsideTheBlock) {
    // 0x8000 call #8010; 0x8004 call #8010; 0x8008 br #8010; 0x800C jmp 0x8010;
    // 0x800E jne 0x8000; 0x8010 ret
    CodeBlock block = block_of(0x8000, {0x12B0, 0x8010, 0x12B0, 0x8010, 0x4030, 0x8010, 0x3C01, 0x23F8, 0x4130});
    walk(block);
    // A target inside the block is stored as an offset: address 0x8010 less the start 0x8000 gives
    // 0x10.
    EXPECT_EQ(block.targets[0], 0x10u);
    EXPECT_EQ(block.targets[4], 0x10u);
    EXPECT_EQ(marks(block.info[8]), "branch_imm not_movable");
    EXPECT_EQ(block.targets[8], 0x10u);
    EXPECT_EQ(marks(block.info[12]), "rel_jump");
    // A jump counts words from the next instruction. 0x3C01 holds 1, so the target is 12 + 2 + 2 =
    // 16.
    EXPECT_EQ(block.targets[12], 0x10u);
    EXPECT_EQ(marks(block.info[14]), "rel_jump");
    // 0x23F8 holds -8 words: 14 + 2 - 16 = 0. An unset entry is 0 as well, so it takes the mark
    // and count on byte 0, checked below, to prove that the jump was resolved.
    EXPECT_EQ(block.targets[14], 0u);
    EXPECT_EQ(marks(block.info[16]), "branch_target returns");
    // Two calls, the br and the jmp arrive here; each adds one reference.
    EXPECT_EQ(block.refs[16], 4);
    EXPECT_EQ(marks(block.info[0]), "call_imm branch_target not_movable") << "by the jne";
    EXPECT_EQ(block.refs[0], 1);
    // refs count the first bytes only.
    int total = 0;
    // The total is the four references to offset 16 plus the one to offset 0. A count placed on a
    // continuation byte as well would raise it.
    for (int16_t r : block.refs) total += r;
    EXPECT_EQ(total, 5);
    EXPECT_EQ(err.str(), "");
}

// 0x3FFE holds -2 words, so the jump at offset 2 goes to 2 + 2 - 4 = 0. Offset 0 has to count as a
// real target although unset entries in targets hold the same value.
TEST_F(Targets, JumpBackToTheFirstByteMarksIt) {
    CodeBlock block = block_of(0x8000, {0x4303, 0x3FFE});
    walk(block);
    EXPECT_EQ(marks(block.info[0]), "branch_target");
    EXPECT_EQ(block.refs[0], 1);
}

// Calls and branches that leave the block get outside_text and the long warning. Relative jumps
// get a one-line warning of another form and no outside_text mark. Both report addresses with a 0x
// prefix, except that zero is printed bare.
TEST_F(Targets, OutsideTheBlockWarn) {
    struct Case {
        const char* what;
        std::vector<uint16_t> words;
        const char* marks;
        // What targets must hold: the absolute address for a call or branch, but the offset from
        // the block's start for a jump. The jump in 0x3FFD goes to 0 + 2 - 6 = -4, stored unsigned
        // as 0xFFFFFFFC.
        uint32_t target;
        const char* warning;
    } cases[] = {
        {"call below the block", {0x12B0, 0x7FFE, 0x4303}, "call_imm not_movable outside_text", 0x7FFE,
         "!W warning: CALL target 0x7ffe at pc offset 0 is outside of the text area.\n"
         "  If this is intentional, please ignore this message.\n"
         "  Otherwise, this may indicate an internal error.\n"
         "  Please contact Brightloom support@brightloom.example.\n"},
        {"branch to the first byte past the block", {0x4303, 0x4030, 0x8006}, "branch_imm not_movable outside_text",
         0x8006,
         "!W warning: BR target 0x8006 at pc offset 0x2 is outside of the text area.\n"
         "  If this is intentional, please ignore this message.\n"
         "  Otherwise, this may indicate an internal error.\n"
         "  Please contact Brightloom support@brightloom.example.\n"},
        {"calla below the block", {0x13B0, 0x0000, 0x4303}, "call_imm not_movable outside_text", 0,
         "!W warning: CALL target 0 at pc offset 0 is outside of the text area.\n"
         "  If this is intentional, please ignore this message.\n"
         "  Otherwise, this may indicate an internal error.\n"
         "  Please contact Brightloom support@brightloom.example.\n"},
        {"calla above 64 KiB: 20 bits", {0x13B1, 0x8000, 0x4303}, "call_imm not_movable outside_text", 0x18000,
         "!W warning: CALL target 0x18000 at pc offset 0 is outside of the text area.\n"
         "  If this is intentional, please ignore this message.\n"
         "  Otherwise, this may indicate an internal error.\n"
         "  Please contact Brightloom support@brightloom.example.\n"},
        {"bra (mova #a,PC) below the block", {0x0080, 0x7000, 0x4303}, "branch_imm not_movable outside_text", 0x7000,
         "!W warning: BR target 0x7000 at pc offset 0 is outside of the text area.\n"
         "  If this is intentional, please ignore this message.\n"
         "  Otherwise, this may indicate an internal error.\n"
         "  Please contact Brightloom support@brightloom.example.\n"},
        // The warnings name the target's address, not its offset.
        {"jump to the byte just past the block", {0x4303, 0x3C00}, "rel_jump", 4,
         "warning - Branch out of range at offset 0x2 target 0x8004, text->size 0x4\n"},
        {"jump before the block", {0x3FFD, 0x4303}, "rel_jump", 0xFFFFFFFC,
         "warning - Branch out of range at offset 0 target 0x7ffc, text->size 0x4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the fixture's stream, so the previous warning has to go before an exact
        // comparison.
        err.str("");
        CodeBlock block = block_of(0x8000, c.words);
        walk(block);
        // Rows that start with a nop have the tested instruction at offset 2, the others at 0.
        const uint32_t o = c.words[0] == 0x4303 ? 2 : 0;
        EXPECT_EQ(marks(block.info[o]), c.marks);
        EXPECT_EQ(block.targets[o], c.target) << "the absolute address, not an offset";
        EXPECT_EQ(err.str(), c.warning);
        // A target outside the block must not leave a mark on any byte inside it, for instance
        // through an offset that was cut down or wrapped.
        for (uint32_t k = 0; k < block.size; ++k) EXPECT_FALSE(block.info[k].branch_target);
    }
}

// With vector_pass set, a jump out of the block is accepted quietly, while a call out of it still
// warns.
TEST_F(Targets, VectorPassSilencesOnlyTheJumpWarning) {
    an.vector_pass = true;
    // 0x3C40 holds 64 words, so the target is offset 0 + 2 + 128, far past this four-byte block,
    // and would warn in a normal walk.
    CodeBlock jumps = block_of(0xFFE0, {0x3C40, 0x4303});
    walk(jumps);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(jumps.info[0].rel_jump);
    CodeBlock call = block_of(0xFFE0, {0x12B0, 0xC000});
    walk(call);
    EXPECT_NE(err.str().find("CALL target 0xc000"), std::string::npos);
}

using Walk = Fixture;

// A dump line is written when the walk reaches its instruction, so a mark set later by a backward
// reference is missing from the file but present in the block afterwards.
TEST_F(Walk, DumpLinesShowTheMarksAsTheyStoodWhenWritten) {
    testing::TempDir dir;
    const std::string dump = dir.file("out.dis");
    // The block has 0x18 bytes but the words below make 0x1C, so the last mov loses both of its
    // extension words.
    CodeBlock block = make_block(0x18, 0xC000, nullptr, nullptr, true);
    const std::vector<uint8_t> bytes = little_endian({
        0x4031, 0x0280,  // 0000 mov #0x280,SP
        0x12B0, 0xC00C,  // 0004 call #c00c
        0x3FFF,          // 0008 jmp to itself
        0x4130,          // 000A ret
        0x411F, 0x0004,  // 000C mov 4(SP),R15
        0x4015, 0xFFFE,  // 0010 mov x(PC),R5
        0x3FF5,          // 0014 jmp 0000
        0x4592, 0x0002, 0x0004,  // 0016 mov 2(R5),&0004: cut off by the block's end
    });
    std::copy(bytes.begin(), bytes.begin() + 0x18, block.bytes);
    walk(block, dump);
    // The first columns are flags: T for a target, X for not movable, C for a call, then a letter
    // for each extension word. The line at 00000 has no T because the jump at 00014 that goes
    // there is read later. The jmp at 00008 does show T, as it marks itself before its line is
    // written. At 00010 the offset word lies at 0x12, and 0x12 - 2 is 0x10. The missing words of
    // the last mov are shown as zeros.
    const char* expected =
        " X     00000 4031 0280\t\tmov\t#0x280,SP\n"
        " XC    00004 12B0 C00C\t\tcall\t#c00c\n"
        "T      00008 3FFF\t\tjmp\t0008\n"
        "       0000A 4130\t\tmov\t@SP+,PC\n"
        "T   a  0000C 411F 0004\t\tmov\t4(SP),R15\n"
        "TX  A  00010 4015 FFFE\t\tmov\t0010,R5\n"  // it reads its own first word
        "       00014 3FF5\t\tjmp\t0000\n"
        " X     00016 4592 0000 0000\tmov\t0(R5),&0000\n";
    EXPECT_EQ(testing::read_file(dump), expected);
    // The text kept in the block is the dump line without its flag columns and line end.
    EXPECT_EQ(block_text(block, 0), "00000 4031 0280\t\tmov\t#0x280,SP");
    EXPECT_EQ(block_text(block, 0x14), "00014 3FF5\t\tjmp\t0000");
    EXPECT_EQ(block_text(block, 2), "") << "no text inside an instruction";
    // The walk ends with the cut-off instruction, which keeps only the
    // bytes that are in the block and reads nothing past it.
    EXPECT_EQ(block.info[0x16].length, 2);
    EXPECT_TRUE(block.info[0x17].continuation);
    // By now the jump at 0x14 has added the branch_target that the first dump line could not show.
    EXPECT_EQ(marks(block.info[0]), "branch_target not_movable");
    EXPECT_EQ(err.str(), "");
}

// Pins the flag columns. The third is J for an immediate branch; the fifth and sixth stand for the
// first and second extension word, with a lower-case letter for an SP offset and an upper-case one
// for a PC-relative operand.
TEST_F(Walk, DumpFlagsOfEveryMark) {
    testing::TempDir dir;
    const struct {
        const char* what;
        std::vector<uint16_t> words;  // one instruction at the start of a block at 0x8000
        const char* flags;
    } cases[] = {
        // The branch marks its own first byte before its line is written.
        {"br #8000", {0x4030, 0x8000}, "TX J  "},
        {"mov 2(SP),4(SP)", {0x4191, 0x0002, 0x0004}, "    ab"},
        {"mov 2(R4),4(SP)", {0x4491, 0x0002, 0x0004}, "     b"},
        {"mov 2(R4),x(PC)", {0x4490, 0x0002, 0x0010}, " X   B"},
        {"mov x(PC),x(PC)", {0x4090, 0x0010, 0x0020}, " X  AB"},
        {"mov 2(SP),x(PC)", {0x4190, 0x0002, 0x0010}, " X  aB"},
        {"mov x(PC),2(SP)", {0x4091, 0x0010, 0x0002}, " X  Ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> words = c.words;
        // A ret follows the instruction, so the tested one is whole and its line is the first in
        // the file.
        words.push_back(0x4130);
        CodeBlock block = block_of(0x8000, words);
        // The cases share one file name, and the check reads from the start of the file, so a walk
        // has to replace an earlier dump rather than append to it.
        const std::string dump = dir.file("flags.dis");
        walk(block, dump);
        // Six flag columns and the space that separates them from the offset.
        const std::string line_start = testing::read_file(dump).substr(0, 7);
        EXPECT_EQ(line_start, std::string(c.flags) + " ");
    }
}

// The texts are a by-product of dumping: a walk without a file name gives an empty string even at
// the start of an instruction.
TEST_F(Walk, WithoutADumpFileNoTextIsKept) {
    CodeBlock block = block_of(0x8000, {0x4130});
    walk(block);
    EXPECT_EQ(block_text(block, 0), "");
}

// Bytes that were not written are passed one at a time, so decoding takes up again at the next
// written byte. Here two rets stand at offsets 0 and 4, with holes at 2, 3, 6, 7 and 8.
TEST_F(Walk, HolesAreSteppedOverAndHaveNoText) {
    testing::TempDir dir;
    const std::string dump = dir.file("holes.dis");
    std::vector<uint8_t> image = little_endian({0x4130, 0xFFFF, 0x4130, 0xFFFF});
    image.push_back(0xFF);
    // One flag per image byte; zero makes the byte a hole whatever value it has.
    std::vector<uint8_t> written = {1, 1, 0, 0, 1, 1, 0, 0, 0};
    CodeBlock block = make_block(9, 0x100, image.data(), written.data(), true);
    // The block works on the caller's buffer here instead of a copy.
    EXPECT_EQ(block.bytes, image.data()) << "a window onto the image";
    walk(block, dump);
    EXPECT_EQ(testing::read_file(dump), "       00000 4130\t\tmov\t@SP+,PC\n       00004 4130\t\tmov\t@SP+,PC\n");
    // Each hole is its own one-byte unit, which lets the block end on the odd offset 8.
    for (uint32_t k : {2u, 3u, 6u, 7u, 8u}) {
        EXPECT_EQ(marks(block.info[k]), "hole") << k;
        EXPECT_EQ(block.info[k].length, 1) << k;
        EXPECT_EQ(block_text(block, k), "") << k;
    }
    EXPECT_EQ(block.info[0].length, 2);
    EXPECT_EQ(block.info[4].length, 2);
}

// A block without any written byte is walked to its end without decoding; no hole may be taken for
// the continuation of another.
TEST_F(Walk, AllHolesGiveNoInstruction) {
    std::vector<uint8_t> image(8, 0xFF), written(8, 0);
    CodeBlock block = make_block(8, 0x100, image.data(), written.data(), true);
    walk(block);
    for (const ByteInfo& b : block.info) {
        EXPECT_EQ(marks(b), "hole");
        EXPECT_EQ(b.length, 1);
        EXPECT_FALSE(b.continuation);
    }
}

// After the two-byte ret a single byte is left, too short for an instruction word. It becomes a
// unit of length 1 that must stay where it is, and the walk ends without a warning.
TEST_F(Walk, OddSizedBlockEndsWithAOneByteRemainder) {
    std::vector<uint8_t> image = {0x30, 0x41, 0x30};
    // Asks for a buffer without spare room, so that a read past the last byte leaves the
    // allocation, where a memory checker can notice it.
    image.shrink_to_fit();
    CodeBlock block = make_block(3, 0x100, image.data(), nullptr, true);
    walk(block);
    EXPECT_EQ(marks(block.info[0]), "returns");
    EXPECT_EQ(marks(block.info[2]), "not_movable");
    EXPECT_EQ(block.info[2].length, 1);
    EXPECT_EQ(err.str(), "");
}

// The block ends after the call's first word. With no target address to take, the instruction is
// pinned as not_movable at length 2, and nothing is checked or warned about.
TEST_F(Walk, CutOffCallReadsNothingPastTheBlock) {
    std::vector<uint8_t> image = {0x03, 0x43, 0xB0, 0x12};
    image.shrink_to_fit();
    CodeBlock block = make_block(4, 0x100, image.data(), nullptr, true);
    walk(block);
    EXPECT_EQ(marks(block.info[2]), "not_movable") << "no call_imm: its address is not in the block";
    EXPECT_EQ(block.info[2].length, 2);
    EXPECT_EQ(err.str(), "");
}

// An empty block has no records to index, and the walk must return before it opens the dump: the
// file must not exist afterwards.
TEST_F(Walk, EmptyBlockOpensNoFile) {
    testing::TempDir dir;
    CodeBlock block = make_block(0, 0x100, nullptr, nullptr, true);
    EXPECT_TRUE(block.info.empty());
    EXPECT_TRUE(block.refs.empty());
    walk(block, dir.file("empty.dis"));
    EXPECT_FALSE(dir.exists("empty.dis"));
}

// The directory "missing" is not created, so opening the file fails. The walk then throws, with
// one line naming the path on the error stream.
TEST_F(Walk, DumpFileThatCannotBeOpenedAbandonsTheRun) {
    testing::TempDir dir;
    const std::string name = dir.file("missing/out.dis");
    CodeBlock block = block_of(0x8000, {0x4130});
    EXPECT_THROW(walk(block, name), CompressorAbandoned);
    EXPECT_EQ(err.str(), "can't write to " + name + "\n");
}

// The last argument chooses a full block, which also has refs and new_offsets; a plain one has
// just the per-byte records and targets. The null image pointers make the full block own six
// zeroed bytes.
TEST(MakeBlock, FullAndPlainBlocks) {
    CodeBlock full = make_block(6, 0x200, nullptr, nullptr, true);
    EXPECT_EQ(full.owned.size(), 6u);
    EXPECT_EQ(full.bytes, full.owned.data());
    EXPECT_TRUE(full.texts.empty());  // until a walk writes a dump
    EXPECT_EQ(full.refs.size(), 6u);
    EXPECT_EQ(full.new_offsets.size(), 6u);
    EXPECT_EQ(full.targets.size(), 6u);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(full.bytes[k], 0);
    CodeBlock plain = make_block(6, 0x200, nullptr, nullptr, false);
    EXPECT_EQ(plain.info.size(), 6u);
    EXPECT_EQ(plain.targets.size(), 6u);
    EXPECT_TRUE(plain.texts.empty());
    EXPECT_TRUE(plain.refs.empty());
    EXPECT_TRUE(plain.new_offsets.empty());
    // Moving a block keeps its bytes valid.
    CodeBlock moved = std::move(full);
    // Moving a std::vector hands over its buffer, so the pointer in bytes still agrees with owned
    // in the new block.
    EXPECT_EQ(moved.bytes, moved.owned.data());
}

// A block made from an Image is a view: its offset 1 is image byte 0x11, the hole flags come from
// the image's written map, and a store through the block changes the image.
TEST(MakeBlock, WindowOntoAnImageChangesTheImage) {
    Image image;
    image.size = 0x20;
    image.bytes.assign(0x20, 0xFF);
    image.written.assign(0x20, 0);
    image.written[0x11] = 1;
    CodeBlock block = make_block(image, 0x10, 4, false);
    EXPECT_TRUE(block.info[0].hole);
    EXPECT_FALSE(block.info[1].hole);
    block.bytes[1] = 0x12;
    EXPECT_EQ(image.bytes[0x11], 0x12);
    // The window 0x1E + 4 would end at 0x22, past the image's 0x20 bytes, so it is refused with
    // RunExit.
    EXPECT_THROW(make_block(image, 0x1E, 4, false), RunExit);
}

using Vectors = Fixture;

// A vector block at 0xFFE0 whose written words are given; others are holes.
struct VectorImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(32, 0);
    std::vector<uint8_t> written = std::vector<uint8_t>(32, 0);
    // Stores vector number index, 0 to 15, low byte first, and flags both bytes as written so that
    // they do not count as holes. Vector 15 lands on bytes 30 and 31, at address 0xFFFE.
    void set(int index, uint16_t value) {
        bytes[2 * index] = static_cast<uint8_t>(value);
        bytes[2 * index + 1] = static_cast<uint8_t>(value >> 8);
        written[2 * index] = written[2 * index + 1] = 1;
    }
    // Sixteen two-byte vectors fill the 32 bytes from 0xFFE0 to 0xFFFF.
    CodeBlock block() { return make_block(32, 0xFFE0, bytes.data(), written.data(), true); }
};

// A vector that points into the code marks the byte it reaches and adds a reference there. Vectors
// 4 and 9 share 0xC004, so offset 4 counts two; the unset vectors add nothing.
TEST_F(Vectors, TargetsInsideTheCodeAreMarked) {
    CodeBlock code = block_of(0xC000, {0x4303, 0x4303, 0x4130, 0x4303});
    VectorImage image;
    image.set(15, 0xC000);  // reset
    image.set(9, 0xC004);
    image.set(4, 0xC004);
    CodeBlock vectors = image.block();
    disassemble_vectors(lk, vectors, std::nullopt);
    // disassemble_vectors is not handed the fixture's analysis state, so the flag there must still
    // be clear for the later walk of the code.
    EXPECT_FALSE(an.vector_pass);
    mark_vector_targets(lk, vectors, nullptr, code);
    EXPECT_TRUE(code.info[0].branch_target);
    EXPECT_EQ(code.refs[0], 1);
    EXPECT_TRUE(code.info[4].branch_target);
    EXPECT_EQ(code.refs[4], 2);
    EXPECT_FALSE(code.info[2].branch_target);
    EXPECT_EQ(err.str(), "");
}

// The vectors are target words, whatever they would decode as: 0x4010 would
// take the next vector as its extension word, 0x12B0 and 0x4030 would make
// the next one a call or branch target checked against the vector block.
TEST_F(Vectors, EveryWordIsOneTargetWhateverItWouldDecodeAs) {
    // The code covers 0x4000 to 0x403F, so five of the six vectors below lie inside it; 0x12B0
    // does not.
    CodeBlock code = make_block(0x40, 0x4000, nullptr, nullptr, true);
    VectorImage image;
    image.set(0, 0x4010);
    image.set(1, 0x4020);
    image.set(2, 0x4030);
    image.set(3, 0x4004);
    image.set(4, 0x12B0);
    image.set(5, 0x4006);
    CodeBlock vectors = image.block();
    disassemble_vectors(lk, vectors, std::nullopt);
    EXPECT_EQ(err.str(), "");
    // v is a byte offset and steps over the six written vectors: each is a two-byte unit, even
    // where its value looks like the first word of a longer instruction.
    for (int v = 0; v < 12; v += 2) {
        EXPECT_EQ(vectors.info[v].length, 2) << v;
        EXPECT_TRUE(vectors.info[v + 1].continuation) << v;
        EXPECT_FALSE(vectors.info[v].outside_text) << v;
    }
    mark_vector_targets(lk, vectors, nullptr, code);
    for (uint32_t t : {0x10u, 0x20u, 0x30u, 0x04u, 0x06u}) EXPECT_TRUE(code.info[t].branch_target) << t;
    // 0x12B0 lies below the code at 0x4000.
    EXPECT_NE(err.str().find("vector 8 start 0xffe0 size 32 target 0x12b0"), std::string::npos) << err.str();
}

// Each stray vector gives one warning and gets an outside_text mark on its first byte. That mark
// is what a second pass can go by, and the test expects such a pass to stay silent.
TEST_F(Vectors, OutsideTheCodeWarnOnce) {
    CodeBlock code = block_of(0xC000, {0x4303, 0x4130});
    VectorImage image;
    image.set(1, 0x1234);
    image.set(15, 0xE000);  // outside the code
    CodeBlock vectors = image.block();
    disassemble_vectors(lk, vectors, std::nullopt);
    mark_vector_targets(lk, vectors, nullptr, code);
    EXPECT_EQ(err.str(),
              "Warning - interrupt vector target outside of the text area.\n"
              "  If this is intentional, please ignore this message.\n"
              "  Otherwise, this may indicate an internal error.\n"
              "    vector 2 start 0xffe0 size 32 target 0x1234 start 0xc000 size 4\n"
              "Warning - interrupt vector target outside of the text area.\n"
              "  If this is intentional, please ignore this message.\n"
              "  Otherwise, this may indicate an internal error.\n"
              "    vector 30 start 0xffe0 size 32 target 0xe000 start 0xc000 size 4\n");
    // Vector 15 starts at byte 30, the number that the second warning shows.
    EXPECT_TRUE(vectors.info[30].outside_text);
    err.str("");
    mark_vector_targets(lk, vectors, nullptr, code);
    EXPECT_EQ(err.str(), "") << "already reported";
}

// The table of function addresses is treated like the vectors: each word that points into the code
// marks its target and counts as a reference. 0xC002 appears twice, so offset 2 gets two
// references; 0x0200 lies outside and warns.
TEST_F(Vectors, FunctionPointerTable) {
    CodeBlock code = block_of(0xC000, {0x4303, 0x4130, 0x4303, 0x4130});
    CodeBlock vectors = VectorImage{}.block();
    std::vector<uint8_t> table = little_endian({0xC002, 0xC006, 0xC002, 0x0200});
    CodeBlock func_lit = make_block(8, 0xD000, table.data(), nullptr, false);
    mark_vector_targets(lk, vectors, &func_lit, code);
    EXPECT_TRUE(code.info[2].branch_target);
    EXPECT_EQ(code.refs[2], 2);
    EXPECT_TRUE(code.info[6].branch_target);
    EXPECT_EQ(code.refs[6], 1);
    // The stray address is the fourth word, at byte 6 of the table, the index in the warning.
    EXPECT_TRUE(func_lit.info[6].outside_text);
    EXPECT_FALSE(func_lit.info[0].outside_text);
    const std::string warning =
        "Warning - indirect function target outside of the text area.\n"
        "  If this is intentional, please ignore this message.\n"
        "  Otherwise, this may indicate an internal error.\n"
        "  [index 6 size 0x8 pc 0x200 text start 0xc000 size 0x8].\n";
    EXPECT_EQ(err.str(), warning);
    mark_vector_targets(lk, vectors, &func_lit, code);
    // The table differs from the vectors here: its outside_text mark does not keep a second pass
    // from repeating the warning.
    EXPECT_EQ(err.str(), warning + warning) << "reported each time";
}

// Sets up a text area with one section at 0x100 and makes the marker symbols that bound protected
// regions in a 16-byte block there.
struct ProtectedRegions : Fixture {
    static constexpr uint32_t kStart = 0x100, kSize = 16;
    Area* text = nullptr;
    AreaSection* section = nullptr;

    void SetUp() override {
        text = &lk.areas.area_storage.emplace_back();
        text->name = "text";
        section = lk.areas.new_section();
        section->area = text;
        section->address = kStart;
    }
    // Defines a begin or end marker, with the flag chosen by the name's "$cb$" or "$ce$" prefix.
    // It goes into the text section unless another one is passed.
    void marker(const std::string& name, uint32_t address, AreaSection* in = nullptr) {
        Symbol* s = symbol_lookup(lk, name, true);
        s->section = in ? in : section;
        s->flags |= SYM_DEFINED;
        if (name.rfind("$cb$", 0) == 0) s->flags |= SYM_CODE_BEGIN;
        if (name.rfind("$ce$", 0) == 0) s->flags |= SYM_CODE_END;
        // A symbol's value is relative to its section, so the section's address is taken off:
        // 0x102 in the section at 0x100 is stored as 2.
        s->value = address - s->section->address;
    }
    // Draws the block as one character per byte, X where it must not move, so that a row can be
    // compared as a picture.
    std::string protected_bytes(const CodeBlock& code) {
        std::string s;
        for (uint32_t k = 0; k < code.size; ++k) s += code.info[k].not_movable ? 'X' : '.';
        return s;
    }
};

// A region runs from its begin marker up to, but not including, its end marker: 2 and 6 protect
// bytes 2 to 5. Regions may nest, and the inner end at 2 in the last row does not close the outer
// region.
TEST_F(ProtectedRegions, Table) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint32_t>> markers;  // name, offset from the start
        const char* result;
    } cases[] = {
        {"one region", {{"$cb$a", 2}, {"$ce$a", 6}}, "..XXXX.........."},
        {"begin and end on one byte", {{"$cb$a", 4}, {"$ce$a", 4}}, "................"},
        {"two regions", {{"$cb$a", 1}, {"$ce$a", 3}, {"$cb$b", 8}, {"$ce$b", 12}}, ".XX.....XXXX...."},
        {"the next region begins where one ends", {{"$cb$a", 2}, {"$ce$a", 6}, {"$cb$b", 6}, {"$ce$b", 10}},
         "..XXXXXXXX......"},
        {"an end just past the block closes it", {{"$cb$a", 10}, {"$ce$a", kSize}}, "..........XXXXXX"},
        {"a lone end just past the block", {{"$ce$a", kSize}}, "................"},
        {"markers outside the block", {{"$cb$a", kSize + 2}, {"$ce$b", kSize + 4}}, "................"},
        {"a region at the first byte", {{"$cb$a", 0}, {"$ce$a", 4}}, "XXXX............"},
        {"an empty region inside another", {{"$cb$a", 0}, {"$cb$b", 2}, {"$ce$b", 2}, {"$ce$a", 6}},
         "XXXXXX.........."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the markers of the previous case; the area and section made in SetUp stay in use.
        lk.symbols = SymbolTable{};
        for (const auto& [name, offset] : c.markers) marker(name, kStart + offset);
        CodeBlock code = make_block(kSize, kStart, nullptr, nullptr, true);
        mark_protected_regions(lk, code);
        EXPECT_EQ(protected_bytes(code), c.result);
        for (const auto& [name, offset] : c.markers) {
            // A marker at or past the end has no byte in the block, so there is no record to look
            // at.
            if (offset >= kSize) continue;
            // The third character tells the prefixes apart: 'b' in "$cb$", 'e' in "$ce$".
            const bool begin = name[2] == 'b';
            EXPECT_TRUE(begin ? code.info[offset].protect_begin : code.info[offset].protect_end) << name;
        }
    }
}

// Both markers have addresses inside the block, at offsets 2 and 4, but one belongs to a data
// section and the other is absolute. Neither may open a region; if one did, the missing end marker
// would end the run.
TEST_F(ProtectedRegions, OnlyMarkersOfTheTextAreaCount) {
    Area& data = lk.areas.area_storage.emplace_back();
    data.name = "data";
    AreaSection* other = lk.areas.new_section();
    other->area = &data;
    // The same address as the text section, so that the area is what tells the two apart.
    other->address = kStart;
    marker("$cb$x", kStart + 2, other);
    Symbol* absolute = symbol_lookup(lk, "$cb$abs", true);
    absolute->flags = SYM_DEFINED | SYM_ABSOLUTE | SYM_CODE_BEGIN;
    absolute->value = kStart + 4;
    CodeBlock code = make_block(kSize, kStart, nullptr, nullptr, true);
    mark_protected_regions(lk, code);
    EXPECT_EQ(protected_bytes(code), "................");
}

// A region still open at the end of the block is a consistency failure that ends the run with
// status 1. The second begin marker sits exactly at the end, where an end marker would have closed
// the region.
TEST_F(ProtectedRegions, UnterminatedRegionEndsTheRun) {
    marker("$cb$open", kStart + 12);
    marker("$cb$next", kStart + kSize);  // only an end marker there closes a region
    CodeBlock code = make_block(kSize, kStart, nullptr, nullptr, true);
    try {
        mark_protected_regions(lk, code);
        // Reached when nothing was thrown; without it the test would pass silently in that case.
        FAIL() << "no consistency failure";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.message, consistency_failure_text("i < text->size", "optimize", 1126));
    }
}

// Protection is marked before the walk, so the walk has to add to the records and not reset them.
// The add R15,R14 at offset 2 has no reason of its own to be pinned, so its not_movable comes from
// the region.
TEST_F(ProtectedRegions, TheWalkKeepsTheMarks) {
    marker("$cb$a", kStart + 2);
    marker("$ce$a", kStart + 4);
    CodeBlock code = block_of(kStart, {0x4303, 0x5F0E, 0x4303, 0x4130});
    mark_protected_regions(lk, code);
    walk(code);
    EXPECT_EQ(marks(code.info[2]), "not_movable protect_begin");
    EXPECT_EQ(marks(code.info[4]), "protect_end");
    EXPECT_EQ(marks(code.info[0]), "");
}

// Runs the passes in sequence over a real program and compares the instruction starts with those
// of the reference disassembler.
TEST_F(Walk, SampleProgram) {
    // Compiled code, its vectors and its tables: every target is inside
    // the code, so the analysis warns about nothing.
    const testing::SampleCode sample = testing::read_sample_code();
    // The sample is const and a block needs bytes it can write to, so it gets a copy.
    std::vector<uint8_t> text = sample.bytes;
    CodeBlock code = make_block(static_cast<uint32_t>(text.size()), sample.start, text.data(), nullptr, true);
    VectorImage vector_image;
    // Vectors read as -1 are not set and so stay holes in the image.
    for (int k = 0; k < 16; ++k)
        if (sample.vectors[k] >= 0) vector_image.set(k, static_cast<uint16_t>(sample.vectors[k]));
    CodeBlock vectors = vector_image.block();
    std::vector<uint16_t> table_words(sample.table.begin(), sample.table.end());
    std::vector<uint8_t> table = little_endian(table_words);
    // A plain block is enough for the table: its words are looked up as addresses, and nothing
    // counts references to them.
    CodeBlock func_lit = make_block(static_cast<uint32_t>(table.size()), 0xE000, table.data(), nullptr, false);

    disassemble_vectors(lk, vectors, std::nullopt);
    err.str("");  // the vector words decoded as code may well point anywhere
    // From here on err must stay empty. The vector and table targets are marked first, and the
    // walk then adds the marks found in the code itself.
    mark_vector_targets(lk, vectors, &func_lit, code);
    mark_protected_regions(lk, code);
    walk(code);
    EXPECT_EQ(err.str(), "");

    std::vector<uint32_t> starts;
    size_t jumps = 0, calls = 0;
    // Bytes that continue an instruction are skipped, so starts collects the offset of each
    // instruction in rising order.
    for (uint32_t k = 0; k < code.size; ++k) {
        if (code.info[k].continuation) continue;
        starts.push_back(k);
        jumps += code.info[k].rel_jump;
        calls += code.info[k].call_imm;
        if (code.info[k].rel_jump || code.info[k].call_imm || code.info[k].branch_imm) {
            const uint32_t t = code.targets[k];
            // An assertion rather than an expectation: it leaves the test before t is used as an
            // index outside the records.
            ASSERT_LT(t, code.size);
            EXPECT_TRUE(code.info[t].branch_target);
            EXPECT_FALSE(code.info[t].continuation) << "a target is an instruction's first byte";
        }
    }
    // One wrong length would shift the instructions behind it, so equal lists show that the two
    // disassemblers split the code alike.
    EXPECT_EQ(starts, sample.instruction_offsets);
    // The table holds addresses; the program's start is taken off to get the offset of the record.
    for (uint16_t a : sample.table) EXPECT_TRUE(code.info[a - sample.start].branch_target);
    for (int v : sample.vectors) {
        if (v >= 0) {
            EXPECT_TRUE(code.info[v - sample.start].branch_target);
        }
    }
    // Lower bounds that keep the checks in the loop from passing for want of jumps and calls to
    // look at.
    EXPECT_GT(jumps, 20u);
    EXPECT_GE(calls, 10u);
}

}  // namespace
}  // namespace lodex
