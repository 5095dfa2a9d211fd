#include "link/compressor/tails.h"

#include <algorithm>
#include <numeric>

#include "link/bytewriter.h"
#include "util/format.h"

namespace lodex {

namespace {

constexpr uint16_t RET = 0x4130, RETI = 0x1300, JMP = 0x3C00, BR_IMMEDIATE = 0x4030, CALL_IMMEDIATE = 0x12B0;
// A tail is shorter than this, as a repeat is.
constexpr uint32_t TAIL_LIMIT = 256;

// ret, reti, jmp, and a mov or an add into PC (br, a computed jump): the
// next instruction never runs after it.
bool transfers(uint16_t w) {
    if (w == RET || w == RETI || (w & 0xFC00) == JMP) return true;
    const unsigned op = w >> 12;
    return (op == 0x4 || op == 0x5) && (w & 0x008F) == 0;
}

bool jump_reaches(int64_t distance) { return distance >= -1024 && distance <= 1022; }

// An instruction the program reads as data may not become the jump into
// another copy: the read would see the jump.
bool usable(const ByteInfo& bi) {
    return !bi.hole && !bi.data && !bi.deleted && !bi.call_site && !bi.fixed && !bi.read_as_data;
}

// The classic instructions whose bytes mean the same wherever they stand
// (PC-relative operands apart): format I, format II and the jumps. MSP430X
// words stay out.
bool classic_word(uint16_t w) { return w >= 0x2000 || (w >= 0x1000 && w < 0x1300); }

// A transfer that can end a tail, with what it transfers to: the kind in the
// top bits, the absolute target below.
std::optional<uint64_t> transfer_key(const CodeBlock& text, uint32_t i) {
    const ByteInfo& bi = text.info[i];
    if (!usable(bi) || bi.continuation || bi.length < 2 || i + 1 >= text.size) return std::nullopt;
    const uint16_t w = text.word_at(i);
    const uint32_t S = text.start_pc;
    if (w == RET && bi.returns) return uint64_t{1} << 40;
    if (w == RETI && bi.returns) return uint64_t{2} << 40;
    if (bi.branch_imm && bi.length == 4 && (w == BR_IMMEDIATE || w == CALL_IMMEDIATE)) {
        const uint32_t target = bi.outside_text ? text.targets[i] : S + text.targets[i];
        return (uint64_t{3} << 40) | target;
    }
    if (bi.rel_jump && (w & 0xFC00) == JMP) {
        const uint32_t target = S + text.targets[i];  // wraps like the jump for one outside the block
        return (uint64_t{4} << 40) | target;
    }
    return std::nullopt;
}

// A transfer and the distances back from it at which a tail ending in it may
// start: the first is 0 (the transfer alone), each further one an
// instruction boundary; only the instruction at the last may be a target.
struct Member {
    uint32_t transfer = 0;  // offset of the transfer
    uint32_t transfer_length = 0;
    uint64_t key = 0;
    std::vector<uint32_t> depths;
};

bool referred_inside(const CodeBlock& text, uint32_t i, uint32_t length) {
    for (uint32_t k = 1; k < length; ++k)
        if (text.info[i + k].branch_target) return true;
    return false;
}

std::optional<Member> member_at(const CodeBlock& text, uint32_t e) {
    std::optional<uint64_t> key = transfer_key(text, e);
    if (!key) return std::nullopt;
    const uint32_t length = text.info[e].length;
    if (text.info[e].branch_target || referred_inside(text, e, length)) return std::nullopt;
    Member m{e, length, *key, {0}};
    uint32_t p = e;
    // A jump back inside the tail (a loop) leaves it only one start: the
    // instruction it jumps to.
    std::optional<uint32_t> loop_start;
    while (p > 0) {
        uint32_t q = p - 1;
        while (q > 0 && text.info[q].continuation) --q;
        const ByteInfo& bi = text.info[q];
        if (q + step_of(bi) != p || !usable(bi) || bi.continuation || bi.length < 2) break;
        if (bi.pc_relative1 || bi.pc_relative2 || !classic_word(text.word_at(q)) || transfers(text.word_at(q))) break;
        if (referred_inside(text, q, bi.length)) break;
        // Its own jumps reach into the tail, so that the same bytes jump to
        // the same place in the kept copy.
        if (bi.rel_jump) {
            const uint32_t t = text.targets[q];
            if (t >= text.size || t > e) break;
            if (t <= q) loop_start = std::min(loop_start.value_or(t), t);
        }
        if (e - q > TAIL_LIMIT) break;
        if (!loop_start || q == *loop_start) m.depths.push_back(e - q);
        if (bi.branch_target || (loop_start && q <= *loop_start)) break;
        p = q;
    }
    if (m.depths.size() < 2) return std::nullopt;
    return m;
}

// The bytes before the transfers, compared from the transfer backwards.
uint32_t common_bytes(const CodeBlock& text, const Member& a, const Member& b) {
    const uint32_t limit = std::min(a.depths.back(), b.depths.back());
    uint32_t k = 0;
    while (k < limit && text.bytes[a.transfer - 1 - k] == text.bytes[b.transfer - 1 - k]) ++k;
    return k;
}

bool backwards_less(const CodeBlock& text, const Member& a, const Member& b) {
    if (a.key != b.key) return a.key < b.key;
    const uint32_t k = common_bytes(text, a, b);
    const uint32_t limit = std::min(a.depths.back(), b.depths.back());
    if (k < limit) return text.bytes[a.transfer - 1 - k] < text.bytes[b.transfer - 1 - k];
    if (a.depths.back() != b.depths.back()) return a.depths.back() < b.depths.back();
    return a.transfer < b.transfer;
}

// The deepest start both tails share.
uint32_t common_depth(const CodeBlock& text, const Member& a, const Member& b) {
    const uint32_t bytes = common_bytes(text, a, b);
    uint32_t best = 0;
    for (uint32_t d : a.depths) {
        if (d > bytes) break;
        if (std::binary_search(b.depths.begin(), b.depths.end(), d)) best = d;
    }
    return best;
}

struct Edge {
    uint32_t a, b, depth;
};

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

}  // namespace

uint32_t mark_tail_calls(CodeBlock& text, std::ostream* dump) {
    uint32_t saved = 0;
    for (uint32_t i = 0; i + 6 <= text.size; i += step_of(text.info[i])) {
        ByteInfo& call = text.info[i];
        if (!call.call_imm || call.length != 4 || !usable(call) || text.word_at(i) != CALL_IMMEDIATE) continue;
        ByteInfo& ret = text.info[i + 4];
        if (!ret.returns || text.word_at(i + 4) != RET || !usable(ret) || ret.branch_target ||
            text.info[i + 5].branch_target || referred_inside(text, i, 4))
            continue;
        if (dump)
            *dump << strprintf("TAIL CALL %#x\n  %s\n  %s\n", text.start_pc + i, std::string(block_text(text, i)).c_str(),
                               std::string(block_text(text, i + 4)).c_str());
        call.call_imm = false;
        const uint32_t target = text.targets[i];
        // A callee within a jump's reach gets a jmp; the distance only
        // shrinks as the code moves.
        const bool near = !call.outside_text &&
                          jump_reaches(static_cast<int64_t>(target) - (static_cast<int64_t>(i) + 2));
        if (near) {
            call.rel_jump = true;
            call.length = 2;
            store_le16(text.bytes + i, JMP | ((target - i - 2) / 2 & 0x3FF));
        } else {
            call.branch_imm = true;
            store_le16(text.bytes + i, BR_IMMEDIATE);
        }
        // The ret goes, and for a jmp the call's address word.
        const uint32_t kept = near ? 2 : 4;
        for (uint32_t k = kept; k < 6; ++k) {
            text.info[i + k] = ByteInfo{};
            text.info[i + k].deleted = true;
            text.info[i + k].length = 1;
        }
        saved += 6 - kept;
    }
    return saved;
}

std::vector<SharedTail> select_shared_tails(const CodeBlock& text) {
    std::vector<Member> members;
    for (uint32_t i = 0; i < text.size; i += step_of(text.info[i]))
        if (std::optional<Member> m = member_at(text, i)) members.push_back(std::move(*m));
    std::vector<uint32_t> order(members.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t x, uint32_t y) { return backwards_less(text, members[x], members[y]); });

    // Neighbours in that order share the longest tails; the longest are
    // joined first, each join replacing one kept copy by a jump into the
    // other, so that what jumped into the replaced one still finds its
    // instructions.
    std::vector<Edge> edges;
    for (size_t k = 0; k + 1 < order.size(); ++k) {
        const Member& a = members[order[k]];
        const Member& b = members[order[k + 1]];
        if (a.key != b.key) continue;
        const uint32_t d = common_depth(text, a, b);
        if (d > 0) edges.push_back(Edge{order[k], order[k + 1], d});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.depth > y.depth; });

    std::vector<uint32_t> parent(members.size());
    std::iota(parent.begin(), parent.end(), 0u);
    std::vector<SharedTail> tails;
    for (const Edge& e : edges) {
        const uint32_t ra = find_root(parent, e.a), rb = find_root(parent, e.b);
        if (ra == rb) continue;
        // Replace one kept copy by a jump into the other.
        auto plan = [&](uint32_t replaced, uint32_t kept) {
            const Member& r = members[replaced];
            const Member& k = members[kept];
            SharedTail t;
            t.offset = r.transfer - e.depth;
            t.length = e.depth + r.transfer_length;
            t.target = k.transfer - e.depth;
            t.near = jump_reaches(static_cast<int64_t>(t.target) - (static_cast<int64_t>(t.offset) + 2));
            return t;
        };
        auto saving = [](const SharedTail& t) { return static_cast<int64_t>(t.length) - (t.near ? 2 : 4); };
        const SharedTail first = plan(rb, ra), second = plan(ra, rb);
        const bool use_first = saving(first) >= saving(second);
        const SharedTail& chosen = use_first ? first : second;
        if (saving(chosen) <= 0) continue;
        tails.push_back(chosen);
        parent[use_first ? rb : ra] = use_first ? ra : rb;
    }
    std::sort(tails.begin(), tails.end(), [](const SharedTail& x, const SharedTail& y) { return x.offset < y.offset; });
    return tails;
}

uint32_t mark_shared_tails(CodeBlock& text, const std::vector<SharedTail>& tails, std::ostream* dump) {
    uint32_t saved = 0;
    for (const SharedTail& t : tails) {
        const uint32_t jump_length = t.near ? 2 : 4;
        if (dump) {
            *dump << strprintf("TAIL %#x length %d bytes jumps to %#x\n", text.start_pc + t.offset, t.length,
                               text.start_pc + t.target);
            for (uint32_t i = t.offset; i < t.offset + t.length; i += step_of(text.info[i]))
                *dump << "  " << block_text(text, i) << '\n';
        }
        const ByteInfo old = text.info[t.offset];
        ByteInfo& jump = text.info[t.offset];
        jump = ByteInfo{};
        jump.branch_target = old.branch_target;
        jump.entry_begin = old.entry_begin;
        jump.entry_end = old.entry_end;
        jump.unused_entry = old.unused_entry;
        jump.not_movable = true;
        jump.tail_jump = true;
        jump.rel_jump = t.near;
        jump.branch_imm = !t.near;
        jump.length = static_cast<uint8_t>(jump_length);
        text.targets[t.offset] = t.target;
        // The jump as it would read where it stands now; the rewriting moves
        // its target like any other.
        if (t.near) {
            store_le16(text.bytes + t.offset, JMP | ((t.target - t.offset - 2) / 2 & 0x3FF));
        } else {
            store_le16(text.bytes + t.offset, BR_IMMEDIATE);
            store_le16(text.bytes + t.offset + 2, text.start_pc + t.target);
        }
        // The deleted bytes keep no marks of the instructions they held: a
        // continuation mark left on the rest of a first instruction longer
        // than the jump would make its operand (a relocated call target)
        // part of the jump, and the field be written over what follows it.
        for (uint32_t k = 1; k < t.length; ++k) {
            ByteInfo& bi = text.info[t.offset + k];
            bi = ByteInfo{};
            if (k < jump_length) {
                bi.continuation = true;
            } else {
                bi.deleted = true;
                bi.length = 1;
            }
        }
        text.info[t.target].branch_target = true;
        if (!text.refs.empty()) ++text.refs[t.target];
        saved += t.length - jump_length;
    }
    return saved;
}

}  // namespace lodex
