// Repeat search and procedure abstraction: the byte sequences of the text
// block that occur more than once, the occurrences that can safely become
// calls, one created procedure per chosen sequence, and the marks that make
// every chosen occurrence a call.
//
// The steps read apart, in the order the driver calls them:
//   1. the block mapped to the symbol text the suffix tree is built on
//      (build_repeat_text);
//   2. the repeats the tree yields: every internal node of string depth
//      REPEAT_FLOOR + 1 .. REPEAT_LIMIT - 1 with its occurrences
//      (enumerate_repeats, record_repeat);
//   3. their filtering: greedily by weight, each occurrence kept only when
//      its bytes may become a procedure body and overlap no occurrence kept
//      before (select_repeats, is_valid_range);
//   4. the procedures, the occurrence list and the saving estimate
//      (build_procedures, list_occurrences, repeat_saving);
//   5. the call-site marks the rewriting starts from (mark_call_sites).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "link/compressor/codeblock.h"
#include "util/arena.h"
#include "util/suffixtree.h"
#include "util/xhashtable.h"

namespace lodex {

struct Link;

// A repeat must be longer than REPEAT_FLOOR and shorter than REPEAT_LIMIT.
inline constexpr uint32_t REPEAT_FLOOR = 6;
inline constexpr uint32_t REPEAT_LIMIT = 256;
inline constexpr uint32_t MAX_INTERNAL_TARGETS = 10;
// The last symbol of the repeat text; no byte can equal it.
inline constexpr int32_t TEXT_END_MARK = 0x10000;
// The call that replaces each occurrence: 0x12B0 and the procedure address.
inline constexpr uint32_t CALL_SIZE = 4;
inline constexpr uint16_t CALL_IMMEDIATE_WORD = 0x12B0;
inline constexpr uint16_t RET_WORD = 0x4130;

// One distinct repeated sequence.
struct Repeat {
    uint32_t first = 0;   // lowest offset among positions
    uint32_t length = 0;  // bytes
    uint32_t count = 0;   // entries in positions
    uint32_t* positions = nullptr;  // offsets in the text block (arena memory)
    uint32_t weight = 0;  // count x length at selection, the sort key
    uint32_t proc_offset = 0;  // of its created procedure in miniprocs
};

// One occurrence that becomes a call.
struct Occurrence {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t proc_offset = 0;
};

// The repeat table: (first, length) to the repeat's record.
struct RepeatKey {
    uint32_t first;
    uint32_t length;
};
// The key is first x 65536 | length. The table keeps the low bits of the
// hash, which for that word are the length alone; mixed, the repeats of one
// length spread over the table instead of queueing in one run of slots.
struct RepeatKeyHash {
    uint32_t operator()(const RepeatKey& k) const {
        uint32_t h = (k.first << 16) | k.length;
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    }
};
struct RepeatKeyEquals {
    bool operator()(const RepeatKey& stored, const RepeatKey& k) const {
        return stored.first == k.first && stored.length == k.length;
    }
};
using RepeatTable = HashTable<RepeatKey, Repeat*, RepeatKeyHash, NoSecondHash, RepeatKeyEquals>;

// The table and the arena its records and positions live in, for the time
// of the search. The positions are read until the occurrences are listed,
// so the table goes first and the arena after it.
class RepeatStore {
public:
    explicit RepeatStore(uint32_t expected);
    ~RepeatStore();
    RepeatStore(const RepeatStore&) = delete;
    RepeatStore& operator=(const RepeatStore&) = delete;

    Arena* arena() const { return arena_; }
    RepeatTable* table() const { return table_; }

private:
    Arena* arena_;
    RepeatTable* table_;
};

// The symbol text of a block and the suffix tree over it.
struct RepeatText {
    RepeatText() = default;
    RepeatText(const RepeatText&) = delete;
    RepeatText& operator=(const RepeatText&) = delete;
    ~RepeatText();

    std::vector<int32_t> symbols;  // one per byte, then TEXT_END_MARK
    SuffixTree* tree = nullptr;
};

std::unique_ptr<RepeatText> build_repeat_text(const CodeBlock& text);

// Records a repeat for every internal node of the tree whose string depth
// lies strictly between REPEAT_FLOOR and REPEAT_LIMIT.
void enumerate_repeats(RepeatStore& store, const SuffixTree* tree);
// The repeat of length d whose k occurrences start at positions (in tree
// order) into the table.
void record_repeat(RepeatStore& store, const uint32_t* positions, uint32_t k, uint32_t d);

// The repeats sorted by weight (largest first; equal weights by ascending
// first, then length), each left with the occurrences it could claim.
// Empty when no repeat keeps two occurrences.
std::vector<Repeat> select_repeats(Link& lk, CodeBlock& text, RepeatStore& store);

// Whether bytes a .. b (inclusive) may become one procedure body.
bool is_valid_range(Link& lk, CodeBlock& text, uint32_t a, uint32_t b);

// The miniprocs block: each repeat with count > 1 copied from its first
// occurrence, followed by ret. Sets proc_offset.
CodeBlock build_procedures(const CodeBlock& text, std::vector<Repeat>& repeats);

// One occurrence per position of every repeat with count > 1, by offset.
std::vector<Occurrence> list_occurrences(const std::vector<Repeat>& repeats);

// Bytes saved: each occurrence loses length - CALL_SIZE, the procedures
// cost their size.
int64_t repeat_saving(const std::vector<Occurrence>& occurrences, const CodeBlock& miniprocs);

// Each occurrence becomes a 4-byte call site followed by deleted bytes;
// with a dump stream, lists each occurrence and its instructions there.
void mark_call_sites(CodeBlock& text, const std::vector<Occurrence>& occurrences, std::ostream* mini_dump);

}  // namespace lodex
