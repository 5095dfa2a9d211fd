#include "link/compressor/repeats.h"

#include <algorithm>
#include <cstring>

#include "link/link.h"
#include "util/format.h"
#include "util/rangeset.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "optimize";

uint32_t edge_span(const StEdgeIter& it) { return static_cast<uint32_t>(it.last - it.first + 1); }

// The lowest position moves to the front by exchanges, as the selection
// expects: later positions keep their relative order only where no exchange
// touched them.
void lowest_to_front(uint32_t* positions, uint32_t count) {
    for (uint32_t i = 1; i < count; ++i)
        if (positions[i] < positions[0]) std::swap(positions[i], positions[0]);
}

// Clears the branch-target marks of a range's internal targets for the
// validity walk and sets them again on every way out.
class InternalTargets {
public:
    explicit InternalTargets(CodeBlock& text) : text_(text) {}
    ~InternalTargets() {
        for (uint32_t i = 0; i < count_; ++i) text_.info[targets_[i]].branch_target = true;
    }
    InternalTargets(const InternalTargets&) = delete;
    InternalTargets& operator=(const InternalTargets&) = delete;

    bool contains(uint32_t t) const { return std::find(targets_, targets_ + count_, t) != targets_ + count_; }
    bool full() const { return count_ == MAX_INTERNAL_TARGETS; }
    void add(uint32_t t) {
        targets_[count_++] = t;
        text_.info[t].branch_target = false;
    }

private:
    CodeBlock& text_;
    uint32_t targets_[MAX_INTERNAL_TARGETS] = {};
    uint32_t count_ = 0;
};

// The jump's target as an offset in the block, or -1 when it lies outside.
int64_t jump_target(const CodeBlock& text, uint32_t at) {
    const int64_t t = static_cast<int32_t>(text.targets[at]);
    return t >= 0 && t < static_cast<int64_t>(text.size) ? t : -1;
}

}  // namespace

RepeatStore::RepeatStore(uint32_t expected) : arena_(arena_create()) {
    table_ = xhashtable_create<RepeatKey, Repeat*>(std::max<uint32_t>(expected, 1), nullptr, RepeatKeyHash{},
                                                   NoSecondHash{}, RepeatKeyEquals{});
}

RepeatStore::~RepeatStore() {
    xhashtable_destroy(table_);
    arena_destroy(arena_);
}

RepeatText::~RepeatText() {
    if (tree) st_destroy(tree);
}

std::unique_ptr<RepeatText> build_repeat_text(const CodeBlock& text) {
    auto rt = std::make_unique<RepeatText>();
    rt->symbols.resize(static_cast<size_t>(text.size) + 1);
    for (uint32_t i = 0; i < text.size; ++i) rt->symbols[i] = text.bytes[i];
    rt->symbols[text.size] = TEXT_END_MARK;
    rt->tree = st_create(nullptr, rt->symbols.data(), static_cast<uint32_t>(rt->symbols.size()), nullptr);
    return rt;
}

void enumerate_repeats(RepeatStore& store, const SuffixTree* tree) {
    // Depth first from the root; a frame is the root or an internal node
    // being visited, with its string depth and where its leaves start in the
    // list of leaves met so far. Leaves go into that list in tree order, so the suffixes below any
    // node are one run of it, in the order a walk of that node's subtree
    // meets them: each repeat's positions are a copy of its node's run. A
    // long run of one byte makes chains far deeper than the host's call
    // stack.
    struct Frame {
        StEdgeIter children;
        uint32_t depth;
        uint32_t first_leaf;
    };
    const uint32_t text_len = st_text_len(tree);
    std::vector<uint32_t> leaves;
    leaves.reserve(text_len);
    std::vector<Frame> stack;
    stack.push_back(Frame{{}, 0, 0});
    st_edge_iter_init(&stack.back().children, tree, 0);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (st_edge_iter_valid(&top.children)) {
            const uint32_t d = top.depth + edge_span(top.children);
            // Only the edge into a leaf holds the end marker, so a leaf is
            // known by its edge, without a visit to the node.
            if (static_cast<uint32_t>(top.children.last) == text_len - 1) {
                leaves.push_back(text_len - d);
                st_edge_iter_next(&top.children);
                continue;
            }
            const int32_t child = top.children.end_node;
            stack.push_back(Frame{{}, d, static_cast<uint32_t>(leaves.size())});
            st_edge_iter_init(&stack.back().children, tree, child);
            continue;
        }
        const uint32_t d = top.depth;
        const uint32_t first_leaf = top.first_leaf;
        const uint32_t k = static_cast<uint32_t>(leaves.size()) - first_leaf;
        stack.pop_back();
        if (stack.empty()) break;
        Frame& parent = stack.back();
        if (k > 1 && d > REPEAT_FLOOR && d < REPEAT_LIMIT) record_repeat(store, leaves.data() + first_leaf, k, d);
        st_edge_iter_next(&parent.children);
    }
}

void record_repeat(RepeatStore& store, const uint32_t* positions, uint32_t k, uint32_t d) {
    Repeat* r = arena_alloc_array<Repeat>(store.arena(), 1);
    *r = Repeat{};
    r->positions = arena_alloc_array<uint32_t>(store.arena(), k);
    std::memcpy(r->positions, positions, k * sizeof(uint32_t));
    r->length = d;
    r->count = k;
    lowest_to_front(r->positions, r->count);
    r->first = r->positions[0];

    auto [slot, inserted] = xhashtable_find_or_insert(store.table(), RepeatKey{r->first, r->length}, r);
    if (!inserted) {
        // Two nodes never share a path label, so this does not happen with
        // a suffix tree; kept so the table stays one entry per key.
        Repeat* held = slot->value;
        uint32_t* merged = arena_alloc_array<uint32_t>(store.arena(), held->count + k);
        std::memcpy(merged, held->positions, held->count * sizeof(uint32_t));
        std::memcpy(merged + held->count, r->positions, k * sizeof(uint32_t));
        held->positions = merged;
        held->count += k;
        lowest_to_front(held->positions, held->count);
        held->first = held->positions[0];
    }
}

bool is_valid_range(Link& lk, CodeBlock& text, uint32_t a, uint32_t b) {
    if (a % 2 != 0 || b % 2 != 1 || b >= text.size) return false;
    const std::vector<ByteInfo>& info = text.info;
    if (info[a].continuation || info[a].deleted || info[b].deleted) return false;
    // Eliminated code never goes into a procedure, and bytes the link never
    // wrote are no code to copy.
    for (uint32_t i = a; i <= b; ++i)
        if (info[i].deleted || info[i].hole) return false;
    uint32_t j = b;
    while (j > a && info[j].continuation) --j;
    if (info[j].length != b - j + 1) return false;

    InternalTargets internal(text);
    for (uint32_t i = a; i <= b && !internal.full(); i += info[i].length) {
        if (!info[i].rel_jump) continue;
        const int64_t t = jump_target(text, i);
        if (t < a || t > b || text.refs[t] != 1) continue;
        const uint32_t target = static_cast<uint32_t>(t);
        if (internal.contains(target)) continue;
        if (!info[target].branch_target) {
            diag_internal_error(lk.diag, "branch target bit not set");
            throw CompressorAbandoned{};
        }
        internal.add(target);
    }

    int depth = 0;
    for (uint32_t i = a; i <= b; i += info[i].length) {
        const ByteInfo& bi = info[i];
        if (bi.rel_jump) {
            const int64_t t = jump_target(text, i);
            if (t < 0 || !internal.contains(static_cast<uint32_t>(t))) return false;
        }
        if (bi.branch_target && i > a) return false;
        if (bi.not_movable || bi.returns) return false;
        if (bi.pop)
            --depth;
        else if (bi.push)
            ++depth;
        if (depth < 0) return false;
    }
    return depth == 0;
}

std::vector<Repeat> select_repeats(Link& lk, CodeBlock& text, RepeatStore& store) {
    const uint32_t nrepeats = xhashtable_count(store.table());
    if (nrepeats == 0) return {};
    std::vector<Repeat> repeats;
    repeats.reserve(nrepeats);
    RepeatTable::Slot entry;
    HashTableIter<RepeatTable> it;
    for (bool more = xhashtable_first(store.table(), it, entry); more; more = xhashtable_next(it, entry)) {
        LODEX_CHECK_TEXT(kModule, "i < nrepeats", repeats.size() < nrepeats);
        Repeat r = *entry.value;
        r.weight = r.count * r.length;
        repeats.push_back(r);
    }
    LODEX_CHECK_TEXT(kModule, "i == nrepeats", repeats.size() == nrepeats);
    // Equal weights in a fixed order, so that every run picks the same.
    std::sort(repeats.begin(), repeats.end(), [](const Repeat& x, const Repeat& y) {
        if (x.weight != y.weight) return x.weight > y.weight;
        if (x.first != y.first) return x.first < y.first;
        return x.length < y.length;
    });

    RangeSet* claimed = rs_create(nullptr, 2 * nrepeats);
    // The bytes of the ranges in the set, one flag each: a strict add takes
    // exactly the ranges that overlap nothing held, and asking the flags
    // first spares the validity walk and the set's searches for the many
    // candidates that lie on bytes already claimed.
    std::vector<uint8_t> claimed_byte(text.size, 0);
    auto overlaps_claimed = [&](uint32_t p, uint32_t length) {
        if (p >= text.size) return false;  // is_valid_range turns it down
        const uint32_t n = std::min(length, text.size - p);
        return std::memchr(claimed_byte.data() + p, 1, n) != nullptr;
    };
    bool any = false;
    for (Repeat& r : repeats) {
        // Positions not taken drop out and the rest close up in order.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < r.count; ++i) {
            const uint32_t p = r.positions[i];
            const uint32_t last = p + r.length - 1;
            if (!overlaps_claimed(p, r.length) && is_valid_range(lk, text, p, last) &&
                rs_add(claimed, p, last, false, nullptr) == 1) {
                std::memset(claimed_byte.data() + p, 1, r.length);
                r.positions[kept++] = p;
            }
        }
        r.count = kept;
        if (r.count > 0) {
            lowest_to_front(r.positions, r.count);
            r.first = r.positions[0];
        }
        any = any || r.count > 1;
    }
    rs_destroy(claimed);
    if (!any) return {};
    return repeats;
}

CodeBlock build_procedures(const CodeBlock& text, std::vector<Repeat>& repeats) {
    uint32_t size = 0;
    for (const Repeat& r : repeats)
        if (r.count > 1) size += r.length + 2;
    CodeBlock mini = make_block(size, 0, nullptr, nullptr, true);
    uint32_t pc = 0;
    for (Repeat& r : repeats) {
        if (r.count <= 1) continue;
        r.proc_offset = pc;
        uint32_t j = 0;
        while (j < r.length) {
            const uint32_t at = r.first + j;
            const uint32_t n = text.info[at].length;
            LODEX_CHECK_TEXT(kModule, "j == repeat->length", n > 0 && j + n <= r.length);
            for (uint32_t k = 0; k < n; ++k) {
                mini.info[pc + k] = text.info[at + k];
                mini.bytes[pc + k] = text.bytes[at + k];
            }
            if (!text.texts.empty() && !text.texts[at].empty()) {
                mini.texts.resize(mini.size);
                mini.texts[pc] = text.texts[at];
            }
            pc += n;
            j += n;
        }
        LODEX_CHECK_TEXT(kModule, "j == repeat->length", j == r.length);
        mini.bytes[pc] = static_cast<uint8_t>(RET_WORD & 0xFF);
        mini.bytes[pc + 1] = static_cast<uint8_t>(RET_WORD >> 8);
        mini.info[pc] = ByteInfo{};
        mini.info[pc].returns = true;
        mini.info[pc].length = 2;
        mini.info[pc + 1] = ByteInfo{};
        mini.info[pc + 1].continuation = true;
        pc += 2;
    }
    LODEX_CHECK_TEXT(kModule, "pc == size", pc == size);
    return mini;
}

std::vector<Occurrence> list_occurrences(const std::vector<Repeat>& repeats) {
    std::vector<Occurrence> list;
    for (const Repeat& r : repeats) {
        if (r.count <= 1) continue;
        for (uint32_t i = 0; i < r.count; ++i) list.push_back(Occurrence{r.positions[i], r.length, r.proc_offset});
    }
    std::sort(list.begin(), list.end(), [](const Occurrence& x, const Occurrence& y) { return x.offset < y.offset; });
    return list;
}

int64_t repeat_saving(const std::vector<Occurrence>& occurrences, const CodeBlock& miniprocs) {
    int64_t saving = 0;
    for (const Occurrence& o : occurrences) saving += static_cast<int64_t>(o.length) - CALL_SIZE;
    return saving - miniprocs.size;
}

void mark_call_sites(CodeBlock& text, const std::vector<Occurrence>& occurrences, std::ostream* mini_dump) {
    for (const Occurrence& o : occurrences) {
        if (mini_dump) {
            *mini_dump << strprintf("PC %#x length %d bytes\n", o.offset, static_cast<int>(o.length));
            for (uint32_t i = o.offset; i < o.offset + o.length; i += std::max<uint32_t>(text.info[i].length, 1))
                *mini_dump << "  " << block_text(text, i) << "\n";
            mini_dump->flush();
        }
        for (uint32_t k = 0; k < CALL_SIZE; ++k) text.info[o.offset + k] = ByteInfo{};
        text.info[o.offset].call_site = true;
        text.info[o.offset].length = CALL_SIZE;
        for (uint32_t k = 1; k < CALL_SIZE; ++k) text.info[o.offset + k].continuation = true;
        for (uint32_t k = CALL_SIZE; k < o.length; ++k) {
            text.info[o.offset + k].deleted = true;
            text.info[o.offset + k].length = 1;
        }
    }
}

}  // namespace lodex
