// The repeat search over hand-made code: which repeats the tree yields,
// which occurrences survive the validity test and the overlap rule, the
// created procedures, the occurrence list, the saving, and the call sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "compressor/reference_data.h"
#include "link/compressor/codeblock.h"
#include "link/compressor/repeats.h"
#include "link/link.h"
#include "support/link_fixture.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::little_endian;

// Register-to-register words that never repeat (mov, subc, cmp, bit, addc
// and dadd Rs,Rd for distinct pairs), handed out once each, so filler
// between copies makes no repeat.
class Filler {
public:
    std::vector<uint16_t> take(size_t n) {
        static constexpr uint16_t kOps[] = {0x4, 0x7, 0x9, 0xB, 0x6, 0xA};
        std::vector<uint16_t> words;
        while (words.size() < n) {
            const unsigned pair = next_ % 144, op = kOps[(next_ / 144) % 6];
            const uint16_t s = static_cast<uint16_t>(4 + pair / 12), d = static_cast<uint16_t>(4 + pair % 12);
            ++next_;
            if (s != d) words.push_back(static_cast<uint16_t>((op << 12) | (s << 8) | d));
        }
        return words;
    }

private:
    unsigned next_ = 0;
};

// Two-byte instructions without marks.
constexpr uint16_t ADD_R4_R5 = 0x5405, XOR_R6_R7 = 0xE607, SUB_R8_R9 = 0x8809, AND_R10_R11 = 0xFA0B;
constexpr uint16_t BIS_R12_R13 = 0xDC0D, BIC_R14_R15 = 0xCE0F;
constexpr uint16_t PUSH_R15 = 0x120F, POP_R15 = 0x413F, RET = 0x4130, CALL_R5 = 0x1285;

void append(std::vector<uint16_t>& to, const std::vector<uint16_t>& words) { to.insert(to.end(), words.begin(), words.end()); }

struct Search : ::testing::Test {
    std::ostringstream out, err;
    Link lk{out, err};
    std::vector<uint8_t> bytes;
    CodeBlock text;

    // The words as a walked text block at 0xC000.
    void load(const std::vector<uint16_t>& words) {
        bytes = little_endian(words);
        text = make_block(static_cast<uint32_t>(bytes.size()), 0xC000, bytes.data(), nullptr, true);
        Analysis an;
        disassemble_block(lk, an, text, std::nullopt);
    }

    // The selected repeats; the store keeps their positions alive.
    std::vector<Repeat> select(RepeatStore& store) {
        std::unique_ptr<RepeatText> rt = build_repeat_text(text);
        enumerate_repeats(store, rt->tree);
        return select_repeats(lk, text, store);
    }

    // The selection, procedures and occurrences, and the saving.
    struct Outcome {
        std::vector<Repeat> repeats;  // positions no longer readable
        CodeBlock miniprocs;
        std::vector<Occurrence> occurrences;
        int64_t saving = 0;
    };
    Outcome abstract() {
        Outcome o;
        RepeatStore store(std::max<uint32_t>(text.size / 32, 1));
        o.repeats = select(store);
        if (o.repeats.empty()) return o;
        o.miniprocs = build_procedures(text, o.repeats);
        o.occurrences = list_occurrences(o.repeats);
        o.saving = repeat_saving(o.occurrences, o.miniprocs);
        return o;
    }
};

std::vector<uint32_t> offsets_of(const std::vector<Occurrence>& list) {
    std::vector<uint32_t> v;
    for (const Occurrence& o : list) v.push_back(o.offset);
    return v;
}

// The saving rule: k copies of length L save k(L - 4) - (L + 2).
TEST_F(Search, CopiesAndTheirSaving) {
    struct Case {
        const char* what;
        std::vector<uint16_t> body;
        int copies;
        uint32_t length;
        int64_t saving;
    } cases[] = {
        {"an 8-byte pair loses 2", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 2, 8, -2},
        {"three 12-byte copies save 10", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11, BIS_R12_R13, BIC_R14_R15}, 3,
         12, 10},
        {"four 8-byte copies save 6", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 4, 8, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filler filler;
        std::vector<uint16_t> words = filler.take(3);
        for (int k = 0; k < c.copies; ++k) {
            append(words, c.body);
            append(words, filler.take(50));
        }
        load(words);
        Outcome o = abstract();
        ASSERT_EQ(o.occurrences.size(), static_cast<size_t>(c.copies));
        for (const Occurrence& occ : o.occurrences) EXPECT_EQ(occ.length, c.length);
        EXPECT_EQ(o.saving, c.saving);
        EXPECT_EQ(o.miniprocs.size, c.length + 2);
        // The procedure is the body and ret.
        std::vector<uint16_t> proc = c.body;
        proc.push_back(RET);
        EXPECT_EQ(std::vector<uint8_t>(o.miniprocs.bytes, o.miniprocs.bytes + o.miniprocs.size), little_endian(proc));
        EXPECT_TRUE(o.miniprocs.info[c.length].returns);
    }
}

TEST_F(Search, NothingRepeatedGivesNoRepeat) {
    Filler filler;
    load(filler.take(100));
    RepeatStore store(8);
    EXPECT_TRUE(select(store).empty());
}

// Occurrences of one repeat that overlap: in a run of one word only the
// first of two overlapping copies is taken, then the next that fits.
TEST_F(Search, OverlappingOccurrencesOfOneRepeat) {
    Filler filler;
    std::vector<uint16_t> words = filler.take(2);
    for (int k = 0; k < 12; ++k) words.push_back(ADD_R4_R5);
    append(words, filler.take(2));
    load(words);
    Outcome o = abstract();
    ASSERT_FALSE(o.occurrences.empty());
    // No two occurrences share a byte.
    for (size_t i = 1; i < o.occurrences.size(); ++i)
        EXPECT_LE(o.occurrences[i - 1].offset + o.occurrences[i - 1].length, o.occurrences[i].offset);
    for (const Occurrence& occ : o.occurrences) {
        EXPECT_GE(occ.offset, 4u);
        EXPECT_LE(occ.offset + occ.length, 4u + 24);
    }
}

// Two repeats that share bytes: the heavier one (count x length) keeps them.
TEST_F(Search, TheHeavierOfTwoOverlappingRepeatsWins) {
    Filler filler;
    const std::vector<uint16_t> a = {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11};
    const std::vector<uint16_t> tail = {BIS_R12_R13, BIC_R14_R15, ADD_R4_R5, XOR_R6_R7};
    std::vector<uint16_t> words = filler.take(2);
    // a + tail twice (16 bytes x 2 = 32), a alone three more times (8 x 5 = 40).
    for (int k = 0; k < 2; ++k) {
        append(words, a);
        append(words, tail);
        append(words, filler.take(6));
    }
    for (int k = 0; k < 3; ++k) {
        append(words, a);
        append(words, filler.take(6));
    }
    load(words);
    RepeatStore store(8);
    std::vector<Repeat> repeats = select(store);
    ASSERT_FALSE(repeats.empty());
    const Repeat& top = repeats.front();
    EXPECT_EQ(top.length, 8u);
    EXPECT_EQ(top.count, 5u) << "the 8-byte repeat weighs 40, the 16-byte one 32";
}

TEST_F(Search, EqualWeightsSortByFirstThenLength) {
    Filler filler;
    const std::vector<uint16_t> a = {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11};
    const std::vector<uint16_t> b = {BIS_R12_R13, BIC_R14_R15, AND_R10_R11, SUB_R8_R9};
    std::vector<uint16_t> words = filler.take(2);
    for (const auto* body : {&b, &a, &a, &b}) {
        append(words, *body);
        append(words, filler.take(4));
    }
    load(words);
    RepeatStore store(8);
    std::vector<Repeat> kept;
    for (const Repeat& r : select(store))
        if (r.count > 1) kept.push_back(r);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].weight, kept[1].weight);
    EXPECT_EQ(kept[0].first, 4u) << "b comes first in the text";
    EXPECT_EQ(kept[1].first, 20u);
}

// The validity test over one walked block; every case also checks that the
// branch-target marks are as before, whichever way the test ended.
TEST_F(Search, ValidRanges) {
    struct Case {
        const char* what;
        std::vector<uint16_t> words;  // at offset 4, after two filler words
        uint32_t a, b;                // offsets of the range
        bool valid;
    } cases[] = {
        {"plain register code", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 4, 11, true},
        {"odd start", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 5, 12, false},
        {"even end", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 4, 10, false},
        {"ends inside an instruction", {ADD_R4_R5, XOR_R6_R7, 0x403C, 0x1234, AND_R10_R11}, 4, 9, false},
        {"starts inside an instruction", {0x403C, 0x1234, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 6, 13, false},
        {"push without its pop", {PUSH_R15, XOR_R6_R7, SUB_R8_R9, AND_R10_R11}, 4, 11, false},
        {"push R15 ... pop R15", {PUSH_R15, XOR_R6_R7, SUB_R8_R9, POP_R15}, 4, 11, true},
        {"a pop below the start", {POP_R15, XOR_R6_R7, SUB_R8_R9, PUSH_R15}, 4, 11, false},
        {"SP-relative operands move", {0x411F, 0x0004, XOR_R6_R7, 0x4F81, 0x0002}, 4, 13, true},
        {"ret", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, RET}, 4, 11, false},
        {"call Rn", {ADD_R4_R5, CALL_R5, SUB_R8_R9, AND_R10_R11}, 4, 11, false},
        {"a PC-relative operand", {ADD_R4_R5, 0x401F, 0x0010, AND_R10_R11}, 4, 11, false},
        // mov x(PC),R15 after the range reads its first instruction, or the
        // immediate word of it: folded into a call, it would read the call.
        {"starts with what a PC-relative operand reads",
         {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11, 0x401F, 0xFFF6},
         4,
         11,
         false},
        {"holds a word a PC-relative operand reads",
         {0x403C, 0x1234, XOR_R6_R7, SUB_R8_R9, 0x401F, 0xFFF8},
         4,
         11,
         false},
        {"a PC-relative operand reads just past the range",
         {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11, 0x401F, 0xFFFE},
         4,
         11,
         true},
        {"jump back to its own first instruction", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, 0x23FC}, 4, 11, true},
        {"jump out of the range", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, 0x3C05}, 4, 11, false},
        {"jump into the range from outside", {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11, 0x3FFC}, 4, 11, false},
        {"jump to its first instruction, and one more from outside",
         {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, 0x23FC, 0x3FFB},
         4,
         11,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filler filler;
        std::vector<uint16_t> words = filler.take(2);
        append(words, c.words);
        append(words, filler.take(8));
        load(words);
        std::vector<bool> before;
        for (const ByteInfo& bi : text.info) before.push_back(bi.branch_target);
        EXPECT_EQ(is_valid_range(lk, text, c.a, c.b), c.valid);
        std::vector<bool> after;
        for (const ByteInfo& bi : text.info) after.push_back(bi.branch_target);
        EXPECT_EQ(after, before) << "branch targets restored";
    }
}

// Eliminated code is never copied into a procedure, wherever it lies in the
// range.
TEST_F(Search, RangesWithDeletedBytesAreNotValid) {
    Filler filler;
    std::vector<uint16_t> words = filler.take(2);
    append(words, {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11});
    append(words, filler.take(4));
    for (uint32_t deleted : {4u, 6u, 8u, 11u}) {
        SCOPED_TRACE(deleted);
        load(words);
        ASSERT_TRUE(is_valid_range(lk, text, 4, 11));
        text.info[deleted].deleted = true;
        EXPECT_FALSE(is_valid_range(lk, text, 4, 11));
    }
}

TEST_F(Search, AMissingInternalTargetMarkAbandonsTheRun) {
    Filler filler;
    std::vector<uint16_t> words = filler.take(2);
    append(words, {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, 0x23FC});
    append(words, filler.take(4));
    load(words);
    text.info[4].branch_target = false;
    EXPECT_THROW(is_valid_range(lk, text, 4, 11), CompressorAbandoned);
    EXPECT_NE(err.str().find("![Internal Error] branch target bit not set"), std::string::npos) << err.str();
    EXPECT_EQ(lk.diag.error_count, 1);
}

// A run of tens of thousands of identical words makes a chain of that many
// nodes; the walks must not recurse through it.
TEST_F(Search, LongRunsOfOneWord) {
    std::vector<uint16_t> words(30000, ADD_R4_R5);
    load(words);
    Outcome o = abstract();
    ASSERT_FALSE(o.occurrences.empty());
    EXPECT_GT(o.saving, 0);
    for (size_t i = 1; i < o.occurrences.size(); ++i)
        EXPECT_LE(o.occurrences[i - 1].offset + o.occurrences[i - 1].length, o.occurrences[i].offset);
}

TEST_F(Search, CallSitesAndTheOccurrenceListing) {
    Filler filler;
    const std::vector<uint16_t> body = {ADD_R4_R5, XOR_R6_R7, SUB_R8_R9, AND_R10_R11, BIS_R12_R13, BIC_R14_R15};
    std::vector<uint16_t> words = filler.take(2);
    for (int k = 0; k < 3; ++k) {
        append(words, body);
        append(words, filler.take(5));
    }
    bytes = little_endian(words);
    text = make_block(static_cast<uint32_t>(bytes.size()), 0xC000, bytes.data(), nullptr, true);
    Analysis an;
    testing::TempDir dir;
    disassemble_block(lk, an, text, dir.file("x.dis"));  // keeps the dump texts
    Outcome o = abstract();
    ASSERT_EQ(offsets_of(o.occurrences), (std::vector<uint32_t>{4, 26, 48}));
    std::ostringstream mini;
    mark_call_sites(text, o.occurrences, &mini);
    for (uint32_t at : {4u, 26u, 48u}) {
        EXPECT_TRUE(text.info[at].call_site);
        EXPECT_EQ(text.info[at].length, 4);
        for (uint32_t k = 1; k < 4; ++k) EXPECT_TRUE(text.info[at + k].continuation);
        for (uint32_t k = 4; k < 12; ++k) {
            EXPECT_TRUE(text.info[at + k].deleted);
            EXPECT_EQ(text.info[at + k].length, 1);
        }
    }
    const std::string listing = mini.str();
    EXPECT_EQ(listing.rfind("PC 0x4 length 12 bytes\n  ", 0), 0u) << listing;
    EXPECT_NE(listing.find("PC 0x1a length 12 bytes\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("add\tR4,R5"), std::string::npos) << listing;
}

}  // namespace
}  // namespace lodex

namespace lodex {
namespace {

// The repeats of compiled code share a few lengths and have many first
// offsets. The table takes the hash modulo its power-of-two size and probes
// linearly, so a hash that left only the length in the low bits would put
// every repeat of one length into one run of slots and make each insertion
// walk it: about 2000 probes a lookup here, against under 10 for a hash
// that spreads them (the table fills to 0.9 before it doubles).
TEST(RepeatTable, RepeatsOfOneLengthSpreadOverTheSlots) {
    RepeatStore store(64);
    Repeat records[2][2048];
    for (uint32_t length : {4u, 6u}) {
        for (uint32_t i = 0; i < 2048; ++i) {
            Repeat& r = records[length / 2 - 2][i];
            r.first = 2 * i;
            r.length = length;
            xhashtable_insert(store.table(), RepeatKey{r.first, r.length}, &r);
        }
    }
    ASSERT_EQ(xhashtable_count(store.table()), 4096u);
    const RepeatTable* t = store.table();
    const double per_lookup = static_cast<double>(t->probes) / static_cast<double>(t->lookups);
    EXPECT_LT(per_lookup, 16.0) << t->probes << " probes in " << t->lookups << " lookups";
    auto* found = xhashtable_find(store.table(), RepeatKey{2 * 1000, 6});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, &records[1][1000]);
}

}  // namespace
}  // namespace lodex
