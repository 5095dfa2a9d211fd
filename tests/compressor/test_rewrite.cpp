// Unused-code elimination and the rewriting over hand-made code: what moves
// where, how every jump, call, branch, PC- and SP-relative operand, vector
// and function pointer follows it, the address translation, and the cases
// that must give the run up instead of writing a wrong program.
#include <gtest/gtest.h>

#include <functional>

#include <sstream>
#include <string>
#include <vector>

#include "compressor/reference_data.h"
#include "link/compressor/codeblock.h"
#include "link/compressor/elimination.h"
#include "link/compressor/repeats.h"
#include "link/compressor/optimize.h"
#include "link/compressor/rewrite.h"
#include "link/compressor/verify.h"
#include "link/link.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::little_endian;

constexpr uint32_t S = 0xC000;
constexpr uint16_t NOP = 0x4303, RET = 0x4130, ADD_R4_R5 = 0x5405, XOR_R6_R7 = 0xE607, SUB_R8_R9 = 0x8809;

std::vector<uint16_t> words_of(const uint8_t* bytes, uint32_t size) {
    std::vector<uint16_t> words;
    for (uint32_t i = 0; i + 1 < size; i += 2) words.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return words;
}

// The words given, then three copies of a body, each followed by a filler
// word of its own so that only the body repeats, and a closing ret.
std::vector<uint16_t> three_copies(std::vector<uint16_t> words, const std::vector<uint16_t>& body) {
    for (uint16_t filler : {0x4405, 0x4506, 0x4607}) {
        words.insert(words.end(), body.begin(), body.end());
        words.push_back(filler);
    }
    words.push_back(RET);
    return words;
}

struct Rewrite : ::testing::Test {
    std::ostringstream out, err;
    Link lk{out, err};
    std::vector<uint8_t> bytes, vector_bytes, table_bytes;
    CodeBlock text, vectors, table;
    TargetMap map;

    // A function marked with "$sb$" and "$se$" markers and its own symbol.
    void function(const std::string& name, uint32_t begin, uint32_t end) {
        define("$sb$" + name, S + begin, MARK_SB);
        define("$se$" + name, S + end, MARK_SE);
        define(name, S + begin, 0);
    }
    Symbol* define(const std::string& name, uint32_t value, uint8_t marks) {
        Symbol* s = symbol_lookup(lk, name, true);
        s->flags = SYM_DEFINED;
        s->marks = marks;
        s->value = value;
        return s;
    }

    // The text at S, one vector word and one function pointer, walked and
    // marked as the driver does.
    void load(const std::vector<uint16_t>& words, uint16_t vector = 0, uint16_t pointer = 0) {
        bytes = little_endian(words);
        text = make_block(static_cast<uint32_t>(bytes.size()), S, bytes.data(), nullptr, true);
        vector_bytes = little_endian({vector});
        std::vector<uint8_t> written(2, vector != 0);
        vectors = make_block(2, 0xFFFE, vector_bytes.data(), written.data(), true);
        table_bytes = little_endian({pointer});
        table = make_block(pointer != 0 ? 2 : 0, 0xE000, table_bytes.data(), nullptr, false);
        Analysis an;
        disassemble_vectors(lk, vectors, std::nullopt);
        mark_vector_targets(lk, vectors, &table, text);
        disassemble_block(lk, an, text, std::nullopt);
        map = build_target_map(text);
    }

    void eliminate() {
        std::vector<Symbol*> flagged;
        if (find_unused_entries(lk, text, flagged) > 0) delete_unused_code(lk, text);
    }

    CodeBlock rewrite() {
        CodeBlock result = rewrite_text(lk, text, nullptr, nullptr, map, nullptr);
        fix_vector_words(lk, vectors, &table, text, map);
        return result;
    }

    // The repeat abstraction and the rewriting, as the driver runs them.
    CodeBlock abstract_and_rewrite() {
        map = build_target_map(text);
        std::unique_ptr<RepeatText> rt = build_repeat_text(text);
        CodeBlock mini;
        std::vector<Occurrence> occurrences;
        {
            RepeatStore store(8);
            enumerate_repeats(store, rt->tree);
            std::vector<Repeat> repeats = select_repeats(lk, text, store);
            EXPECT_FALSE(repeats.empty());
            mini = build_procedures(text, repeats);
            occurrences = list_occurrences(repeats);
        }
        EXPECT_GT(repeat_saving(occurrences, mini), 0);
        CodeBlock result = rewrite_text(lk, text, &mini, &occurrences, map, nullptr);
        fix_vector_words(lk, vectors, &table, text, map);
        return result;
    }
};

// An unused function of 20 bytes in the middle: everything after it moves
// down by 20, and each kind of reference follows.
TEST_F(Rewrite, EverythingAfterAnUnusedFunctionMovesDown) {
    std::vector<uint16_t> words = {
        0x2011,          // 0: jne 36
        0x12B0, S + 34,  // 2: call #g
        NOP,    RET,     // 6: nothing runs on into f
    };
    for (int k = 0; k < 9; ++k) words.push_back(ADD_R4_R5);  // 10: f, 20 bytes with its ret
    words.push_back(RET);
    words.insert(words.end(), {0x401F, 0x0100});  // 30: mov x(PC),R15
    words.insert(words.end(), {ADD_R4_R5, RET});  // 34: g
    words.push_back(0x4030);                      // 38: br #g
    words.push_back(S + 34);
    function("f", 10, 30);
    load(words, S + 34, S + 36);
    eliminate();
    EXPECT_EQ(err.str(), "symbol f is unused\n20 bytes unused code deleted\n");
    EXPECT_TRUE(symbol_lookup(lk, "f", false)->flags & SYM_ELIMINATED);

    CodeBlock result = rewrite();
    const std::vector<uint16_t> expected = {
        0x2007,          // jne 16: 10 words shorter
        0x12B0, S + 14,  // call #g - 20
        NOP,    RET,
        0x401F, 0x0114,  // the same absolute operand from 20 bytes lower
        ADD_R4_R5, RET,
        0x4030, S + 14,
    };
    EXPECT_EQ(words_of(result.bytes, result.size), expected);
    EXPECT_EQ(vectors.word_at(0), S + 14) << "the vector follows g";
    EXPECT_EQ(table.word_at(0), S + 16) << "the function pointer follows its target";

    struct Translation {
        uint32_t old_address, new_address;
    } translations[] = {
        {S + 34, S + 14},  // a target
        {S + 6, S + 6},    // an instruction before the gap
        {S + 10, S + 10},  // f, deleted: the next instruction that survives
        {S + 20, S + 10},
        {S + 32, S + 14},  // inside an instruction: the next one
        {S + 42, S + 22},  // the block's end: the end of the result
    };
    for (const Translation& t : translations)
        EXPECT_EQ(translate_address(lk, text, map, t.old_address), t.new_address) << std::hex << t.old_address;
    EXPECT_EQ(lk.diag.error_count, 0);
    for (uint32_t outside : {S - 1, S + 43}) {
        err.str("");
        EXPECT_EQ(translate_address(lk, text, map, outside), outside) << "unchanged";
        EXPECT_NE(err.str().find("![Internal Error] Internal Error - lookup target out of range."), std::string::npos);
    }
    EXPECT_EQ(lk.diag.error_count, 2);
}

// A jump to code that moved to offset 0 is a jump like any other.
TEST_F(Rewrite, AJumpToCodeThatMovedToOffsetZero) {
    function("f", 0, 8);
    load({ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, RET,  // f, unused
          ADD_R4_R5,                              // 8: g
          0x23FE,                                 // 10: jne g
          RET},
         S + 8);
    eliminate();
    CodeBlock result = rewrite();
    EXPECT_EQ(words_of(result.bytes, result.size), (std::vector<uint16_t>{ADD_R4_R5, 0x23FE, RET}));
    EXPECT_EQ(lookup_target(lk, map, 8), std::optional<uint32_t>(0)) << "found, at new offset 0";
    EXPECT_EQ(lookup_target(lk, map, 3, true), std::nullopt) << "missing";
    EXPECT_EQ(vectors.word_at(0), S);
    EXPECT_EQ(lk.diag.error_count, 0);
}

// A jump whose target lies outside the block keeps that absolute target.
TEST_F(Rewrite, JumpsOutOfTheBlockKeepTheirTargets) {
    struct Case {
        const char* what;
        uint16_t jump;  // at offset 20, after an unused function of 20 bytes
        uint16_t moved;
    } cases[] = {
        {"to the byte just past the block", 0x3C01, 0x3C0B},
        {"below the block", 0x3FF0, 0x3FFA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream e;
        Link fresh{out, e};
        std::vector<uint16_t> words(9, ADD_R4_R5);
        words.push_back(RET);
        words.insert(words.end(), {c.jump, RET});
        bytes = little_endian(words);
        CodeBlock block = make_block(static_cast<uint32_t>(bytes.size()), S, bytes.data(), nullptr, true);
        Analysis an;
        disassemble_block(fresh, an, block, std::nullopt);
        TargetMap m = build_target_map(block);
        for (uint32_t i = 0; i < 20; i += 2) block.info[i].deleted = true;
        CodeBlock result = rewrite_text(fresh, block, nullptr, nullptr, m, nullptr);
        EXPECT_EQ(words_of(result.bytes, result.size), (std::vector<uint16_t>{c.moved, RET}));
    }
}

// The refusal's reason, or "" when the call did not refuse.
std::string refusal_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CompressorRefused& r) {
        return r.reason;
    }
    return "";
}

TEST_F(Rewrite, AJumpThatNoLongerReachesRefusesTheRun) {
    function("f", 0, 20);
    std::vector<uint16_t> words(9, ADD_R4_R5);
    words.push_back(RET);
    words.insert(words.end(), {0x3DFF, RET});  // 20: jmp +511 words, far past the block
    load(words);
    eliminate();
    EXPECT_EQ(refusal_of([&] { rewrite(); }), "the jump at 0xc014 to 0xc414 is out of reach once the code has moved");
    EXPECT_EQ(lk.diag.error_count, 0);
}

// Data in the text: a vector that points into an instruction has no new
// place; the run is refused rather than sending it to the block's start.
TEST_F(Rewrite, ATargetInsideAnInstructionRefusesTheRun) {
    load({0x403C, 0x1234, RET}, S + 2);
    EXPECT_EQ(refusal_of([&] { rewrite(); }), "a reference names 0xc002, inside the instruction at 0xc000");
    EXPECT_EQ(lk.diag.error_count, 0);
}

// The same inside a function that elimination would delete.
TEST_F(Rewrite, ATargetInsideAnInstructionOfDeletedCodeRefusesTheRun) {
    function("f", 0, 8);
    load({ADD_R4_R5, 0x403C, 0x1234, RET, ADD_R4_R5, RET}, S + 4);
    eliminate();
    EXPECT_EQ(refusal_of([&] { rewrite(); }), "a reference names 0xc004, inside the instruction at 0xc002");
}

// Three copies of a body with an internal jump two bytes into it, the
// target then lying in the call that replaced the occurrence.
TEST_F(Rewrite, InternalTargetsInsideOccurrences) {
    const std::vector<uint16_t> body = {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, 0x23FD};  // jne back to XOR
    load(three_copies({NOP, 0x4304}, body));
    CodeBlock result = abstract_and_rewrite();
    EXPECT_EQ(lk.diag.error_count, 0) << err.str();
    // Text: 2 words, then three calls each followed by its filler, ret; then
    // the procedure: the body and ret.
    const uint16_t proc = S + 4 + 3 * 6 + 2;
    const std::vector<uint16_t> expected = {NOP,  0x4304, 0x12B0, proc, 0x4405, 0x12B0, proc, 0x4506,
                                            0x12B0, proc,   0x4607, RET,  ADD_R4_R5, XOR_R6_R7, SUB_R8_R9,
                                            0x23FD, RET};
    EXPECT_EQ(words_of(result.bytes, result.size), expected);
    EXPECT_EQ(translate_address(lk, text, map, S + 4), S + 4) << "the call that replaced the occurrence";
    EXPECT_EQ(translate_address(lk, text, map, S + 16), S + 10) << "the second call";
    EXPECT_EQ(translate_address(lk, text, map, S + 36), S + result.size) << "the end: text and procedures";
}

// SP-relative offsets in a procedure grow by 2 only where they reach past
// the body's own pushes.
TEST_F(Rewrite, StackOffsetsInProcedures) {
    const std::vector<uint16_t> body = {
        0x120F,          // push R15
        0x411E, 0x0002,  // mov 2(SP),R14: past the push
        0x411D, 0x0000,  // mov 0(SP),R13: the pushed word
        0x413F,          // pop R15
        0x411C, 0x0002,  // mov 2(SP),R12
        0x4E81, 0x0004,  // mov R14,4(SP)
    };
    load(three_copies({NOP}, body));
    CodeBlock result = abstract_and_rewrite();
    const uint32_t text_size = 2 + 3 * 6 + 2;
    const std::vector<uint16_t> procedure = words_of(result.bytes + text_size, result.size - text_size);
    const std::vector<uint16_t> expected = {0x120F, 0x411E, 0x0004, 0x411D, 0x0000, 0x413F,
                                            0x411C, 0x0004, 0x4E81, 0x0006, RET};
    EXPECT_EQ(procedure, expected);
    // Outside procedures nothing changes.
    EXPECT_EQ(words_of(result.bytes, 2), std::vector<uint16_t>{NOP});
}

// MSP430X forms keep their own words; their 20-bit fields are re-encoded.
TEST_F(Rewrite, Msp430xFormsAcrossAGap) {
    function("f", 0, 20);
    std::vector<uint16_t> words(9, ADD_R4_R5);
    words.push_back(RET);
    words.insert(words.end(), {
                                  0x13B0, S + 40,          // 20: calla #g
                                  0x0080, S + 40,          // 24: mova #g,PC (bra)
                                  0x1800, 0x401F, 0xFFF0,  // 28: movx x(PC),R15, 20-bit offset 0x0FFF0
                                  0x1390, 0x0100,          // 34: calla x(PC)
                                  RET,                     // 38
                                  ADD_R4_R5, RET,          // 40: g
                              });
    load(words);
    eliminate();
    CodeBlock result = rewrite();
    const std::vector<uint16_t> expected = {
        0x13B0, S + 20,          // calla keeps its word: its callee returns with reta
        0x0080, S + 20,
        0x1880, 0x401F, 0x0004,  // 0x0FFF0 + 20 = 0x10004: the carry goes to the prefix
        0x1390, 0x0114,
        RET,    ADD_R4_R5, RET,
    };
    EXPECT_EQ(words_of(result.bytes, result.size), expected);
}

}  // namespace
}  // namespace lodex

namespace lodex {
namespace {

// The check after the rewrite: a rewrite as made passes it, and any one
// reference changed afterwards (a jump, a call, a PC-relative operand, a
// branch, a vector, a function pointer) refuses the run, naming it.
TEST_F(Rewrite, TheCheckAfterTheRewriteRefusesAnyReferenceThatMissesItsTarget) {
    struct Case {
        const char* what;
        int table;       // 0: the result block, 1: the vector, 2: the function pointer
        uint32_t at;     // byte offset of the word changed
        const char* reason;  // the start of the refusal
    };
    const Case cases[] = {
        {"untouched", 0, 0, nullptr},
        {"jump", 0, 0, "the check of the rewritten code failed: the jump at 0xc000"},
        {"call", 0, 4, "the check of the rewritten code failed: the call at 0xc002"},
        {"pc_relative", 0, 12, "the check of the rewritten code failed: the PC-relative operand at 0xc01e (now at 0xc00a)"},
        {"branch", 0, 20, "the check of the rewritten code failed: the branch at 0xc026"},
        {"vector", 1, 0, "the check of the rewritten code failed: the interrupt vector at 0xfffe"},
        {"pointer", 2, 0, "the check of the rewritten code failed: the function pointer at 0xe000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> words = {0x2011, 0x12B0, S + 34, NOP, RET};
        for (int k = 0; k < 9; ++k) words.push_back(ADD_R4_R5);
        words.insert(words.end(), {RET, 0x401F, 0x0100, ADD_R4_R5, RET, 0x4030, S + 34});
        function("f", 10, 30);
        load(words, S + 34, S + 36);
        eliminate();
        CompressorSetup setup;
        setup.text_block = std::move(text);
        setup.vector_block = std::move(vectors);
        setup.func_lit_block = std::move(table);
        const TableWords before = save_table_words(setup);
        setup.result_block = rewrite_text(lk, setup.text_block, nullptr, nullptr, map, nullptr);
        fix_vector_words(lk, setup.vector_block, &setup.func_lit_block, setup.text_block, map);
        setup.procs_address = S + setup.result_block.size;
        CodeBlock* blocks[] = {&setup.result_block, &setup.vector_block, &setup.func_lit_block};
        if (c.reason) blocks[c.table]->bytes[c.at] ^= 0x02;
        const std::string reason = refusal_of([&] { verify_rewrite(lk, setup, map, before); });
        if (c.reason)
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        else
            EXPECT_EQ(reason, "");
    }
}

}  // namespace
}  // namespace lodex
