// Trimwise (-O, -elim, -gc, -O with either, -O2, -O2 -gc) over a program the
// input describes: a few functions of MSP430 instructions drawn from a small
// vocabulary (register moves and arithmetic, immediates, SP-relative loads
// and stores, pushes and pops, absolute and PC-relative operands, jumps
// inside the function, calls and branches to function starts, copies of
// earlier instructions so that sequences repeat; with -O2 also early
// returns, call #f; ret pairs and function ends copied from an earlier
// function, so that tails repeat), each between its $sb$ and $se$ markers,
// with interrupt vectors and function-pointer words that point at function
// starts (or elsewhere). The program is linked in-process; a run that
// compresses must leave a block that decodes again instruction by
// instruction, and in which
//   - every surviving instruction is its old self, except that a jump
//     lands on the new place of its old target, a call or branch to the
//     text lands on the new address of its old target (one outside stays),
//     and a PC-relative operand reaches the new place of what it reached
//     in the text, or the same address outside it (in the text, an
//     instruction that is still there, neither deleted nor folded into a
//     created procedure, and reads as before unless it is a jump); every
//     target so reached in the text is an instruction that survives, at
//     its own new place;
//   - every call site calls a created procedure that runs the old
//     instructions it replaced (x(SP) offsets past its own pushes 2 more);
//   - with -O2, an instruction may also be
//       a tail call: call #f followed by a ret that is gone, now jmp f or
//       br #f to the new place of f;
//       the head of a shared tail: now jmp or br # to a surviving
//       instruction elsewhere from which the old code runs the same
//       instructions, byte for byte, up to the same transfer (ret, or a
//       jmp, br #f or call #f; ret to the same place), its own jumps
//       staying inside the tail, none of them PC-relative; the rest of the
//       replaced tail is gone, and no chain of such jumps comes back to
//       where it started;
//   - every deleted byte is accounted for: it lies in an eliminated
//     function, in a replaced tail or after a tail call, or in the
//     occurrence a call site replaced;
//   - every vector and function-pointer word into the text points at the
//     new address of its old target;
//   - the link recorded every relocated field (call and branch targets,
//     #f immediates, func_lit words, all relocated against the functions'
//     symbols), and each #f names the new address of its function.
// A run the check of the rewrite refused is a finding too; a link that
// did not compress leaves the program as it linked it.
//
// The first byte picks the mode, one of seven; kept inputs of the first
// five modes (0 .. 4) read as they always did.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/compressor/optimize.h"
#include "link/link.h"
#include "link/driver.h"
#include "link/image.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace {

using namespace lodex;

constexpr uint32_t kTextStart = 0xC000;
constexpr uint32_t kFuncLitStart = 0xB000;
constexpr uint32_t kVectorStart = 0xFFE0;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "property failed: %s\n", what.c_str());
    std::abort();
}

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(next() | next() << 8); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

enum Kind { REG, IMM, SP_LOAD, SP_STORE, PUSH, POP, ABS, PCREL, JUMP, CALL, BRANCH, RET, IMM_F };

struct Insn {
    Kind kind;
    uint16_t word;
    uint16_t ext = 0;
    int target = 0;  // JUMP: instruction index in the function; CALL, BRANCH: function
    uint32_t length() const { return kind == REG || kind == PUSH || kind == POP || kind == JUMP || kind == RET ? 2 : 4; }
};

struct Program {
    std::vector<std::vector<Insn>> functions;
    std::vector<uint32_t> starts;  // offsets in the text
    std::vector<std::vector<uint32_t>> offsets;  // of each instruction, per function
    uint32_t size = 0;
    std::vector<uint8_t> text;
    std::vector<uint16_t> vectors;   // 16 words at 0xFFE0
    std::vector<uint16_t> pointers;  // func_lit words
    // Fields the link relocates against a function's symbol: every call and
    // branch target, every #f, every func_lit word (offset in its area).
    struct Field {
        uint32_t offset;
        size_t function;
    };
    std::vector<Field> text_fields, pointer_fields;
};

uint8_t work_register(uint8_t b) { return static_cast<uint8_t>(4 + b % 12); }

Insn draw_one(Bytes& in, uint8_t k, uint8_t r, uint8_t s, int function_count, int index, bool tails) {
    switch (k % (tails ? 14 : 12)) {
    case 0: return {REG, static_cast<uint16_t>(0x4000 | s << 8 | r)};  // mov Rs,Rd
    case 1: return {REG, static_cast<uint16_t>(0x5000 | s << 8 | r)};  // add Rs,Rd
    case 2: return {REG, static_cast<uint16_t>(0xE000 | s << 8 | r)};  // xor Rs,Rd
    case 3: return {IMM, static_cast<uint16_t>(0x4030 | r), in.word()};  // mov #n,Rd
    case 4: return {SP_LOAD, static_cast<uint16_t>(0x4110 | r), static_cast<uint16_t>(2 * (in.next() % 8))};
    case 5: return {SP_STORE, static_cast<uint16_t>(0x4081 | s << 8), static_cast<uint16_t>(2 * (in.next() % 8))};
    case 6: return {PUSH, static_cast<uint16_t>(0x1200 | r)};
    case 7: return {POP, static_cast<uint16_t>(0x4130 | r)};
    case 8: return {ABS, static_cast<uint16_t>(0x5210 | r), static_cast<uint16_t>(0x0200 + 2 * (in.next() % 64))};
    case 9: return {PCREL, static_cast<uint16_t>(0x4010 | r), static_cast<uint16_t>(in.word() & ~1u)};
    case 10: {
        Insn j{JUMP, static_cast<uint16_t>(0x2000 | (in.next() % 8) << 10)};
        j.target = in.next() % (index + 8);  // fixed up to an index inside the function
        return j;
    }
    case 12: return {RET, 0x4130};  // an early return
    case 13: {
        Insn c{CALL, 0x12B0};  // the call of a call #f; ret pair
        c.target = in.next() % function_count;
        return c;
    }
    default: {
        // Calls, branches and, now and then, the address of a function
        // taken as an immediate (mov #f,Rd).
        if ((k & 0x60) == 0x60) {
            Insn f{IMM_F, static_cast<uint16_t>(0x4030 | r)};
            f.target = in.next() % function_count;
            return f;
        }
        Insn c{(k & 0x80) ? BRANCH : CALL, static_cast<uint16_t>((k & 0x80) ? 0x4030 : 0x12B0)};
        c.target = in.next() % function_count;
        return c;
    }
    }
}

// Appends one drawn instruction to body; with tails (-O2) the vocabulary
// also has an early ret and a call #f; ret pair.
void draw(Bytes& in, int function_count, int index, bool tails, std::vector<Insn>& body) {
    const uint8_t k = in.next(), r = work_register(in.next()), s = work_register(in.next());
    body.push_back(draw_one(in, k, r, s, function_count, index, tails));
    if (tails && k % 14 == 13) body.push_back({RET, 0x4130});
}

// With tails, the instructions before the ret of an earlier function, now
// and then, end this one too: its jumps into the copied stretch jump into
// the copy.
void copy_an_earlier_end(Bytes& in, const std::vector<std::vector<Insn>>& earlier, std::vector<Insn>& body) {
    const uint8_t c = in.next();
    if (earlier.empty() || c % 2 == 0) return;
    const std::vector<Insn>& source = earlier[c / 2 % earlier.size()];
    const size_t n = std::min<size_t>(source.size() - 1, 1 + c / 16 % 8);
    const size_t from = source.size() - 1 - n;
    const int base = static_cast<int>(body.size());
    for (size_t k = from; k < from + n; ++k) {
        Insn insn = source[k];
        if (insn.kind == JUMP && insn.target >= static_cast<int>(from))
            insn.target = base + insn.target - static_cast<int>(from);
        body.push_back(insn);
    }
}

Program describe(Bytes& in, bool tails) {
    Program p;
    const int count = 2 + in.next() % 10;
    p.functions.reserve(count);
    for (int f = 0; f < count; ++f) {
        std::vector<Insn> body;
        const int length = 4 + in.next() % 28;
        for (int i = 0; i < length; ++i) {
            const uint8_t repeat = in.next();
            // A copy of the instructions just before, as compiled code repeats.
            if (repeat % 4 == 0 && body.size() >= 2) {
                const size_t n = std::min<size_t>(body.size(), 2 + repeat / 64);
                std::vector<Insn> copy(body.end() - static_cast<long>(n), body.end());
                body.insert(body.end(), copy.begin(), copy.end());
                continue;
            }
            draw(in, count, i, tails, body);
        }
        if (tails) copy_an_earlier_end(in, p.functions, body);
        body.push_back({RET, 0x4130});
        for (Insn& insn : body)
            if (insn.kind == JUMP) insn.target %= static_cast<int>(body.size());
        p.functions.push_back(std::move(body));
    }
    for (const auto& body : p.functions) {
        p.starts.push_back(p.size);
        for (const Insn& insn : body) p.size += insn.length();
    }
    p.vectors.assign(16, 0xFFFF);
    const int vectors = in.next() % 5;
    for (int v = 0; v < vectors; ++v) {
        const uint8_t b = in.next();
        p.vectors[b % 15] = (b & 0x80) ? 0x1234 : static_cast<uint16_t>(kTextStart + p.starts[b % count]);
    }
    p.vectors[15] = static_cast<uint16_t>(kTextStart + p.starts[0]);
    const int pointers = in.next() % 4;
    for (int k = 0; k < pointers; ++k) {
        const size_t f = in.next() % count;
        p.pointers.push_back(static_cast<uint16_t>(kTextStart + p.starts[f]));
        p.pointer_fields.push_back({static_cast<uint32_t>(2 * k), f});
    }
    return p;
}

void put_word(std::vector<uint8_t>& out, uint16_t w) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
}

void encode(Program& p) {
    for (size_t f = 0; f < p.functions.size(); ++f) {
        const auto& body = p.functions[f];
        std::vector<uint32_t>& at = p.offsets.emplace_back();
        uint32_t o = p.starts[f];
        for (const Insn& insn : body) {
            at.push_back(o);
            o += insn.length();
        }
        for (size_t i = 0; i < body.size(); ++i) {
            const Insn& insn = body[i];
            if (insn.kind == JUMP) {
                const int words = (static_cast<int>(at[static_cast<size_t>(insn.target)]) - static_cast<int>(at[i]) - 2) / 2;
                put_word(p.text, static_cast<uint16_t>(insn.word | (words & 0x3FF)));
                continue;
            }
            put_word(p.text, insn.word);
            if (insn.kind == CALL || insn.kind == BRANCH || insn.kind == IMM_F) {
                // Relocated: the record holds 0, the link adds the symbol.
                p.text_fields.push_back({static_cast<uint32_t>(p.text.size()), static_cast<size_t>(insn.target)});
                put_word(p.text, static_cast<uint16_t>(kTextStart + p.starts[static_cast<size_t>(insn.target)]));
            } else if (insn.length() == 4)
                put_word(p.text, insn.ext);
        }
    }
}

// The symbol slot of function f: __text_start, then f, $sb$f, $se$f each.
unsigned function_slot(size_t f) { return static_cast<unsigned>(1 + 3 * f); }

std::string bytes_records(const std::vector<uint8_t>& bytes, uint32_t base, int area,
                          const std::vector<Program::Field>& fields = {}) {
    std::string t;
    for (size_t o = 0; o < bytes.size(); o += 12) {
        const uint32_t address = base + static_cast<uint32_t>(o);
        const size_t end = std::min(bytes.size(), o + 12);
        t += strprintf("T %02X %02X", address & 0xFF, (address >> 8) & 0xFF);
        std::string entries;
        for (size_t k = o; k < end; ++k) {
            bool relocated = false;
            for (const Program::Field& f : fields) relocated = relocated || f.offset == k || f.offset + 1 == k;
            t += strprintf(" %02X", relocated ? 0 : bytes[k]);
        }
        for (const Program::Field& f : fields)
            if (f.offset >= o && f.offset < end) {
                const unsigned slot = function_slot(f.function);
                entries += strprintf(" 02 %02X %02X %02X", static_cast<unsigned>(2 + f.offset - o), slot & 0xFF,
                                     slot >> 8);
            }
        t += strprintf("\nR 00 00 %02X 00%s\n", area, entries.c_str());
    }
    return t;
}

std::string object_text(const Program& p) {
    const size_t count = p.functions.size();
    std::string t = strprintf("XL\nH 3 areas %X global symbols\nM fuzz\n", static_cast<unsigned>(3 * count + 3));
    t += strprintf("A text size %X flags 0\nS __text_start Def 0\n", p.size);
    for (size_t f = 0; f < count; ++f) {
        const uint32_t end = f + 1 < count ? p.starts[f + 1] : p.size;
        t += strprintf("S f%zu Def %X\nS $sb$f%zu Def %X\nS $se$f%zu Def %X\n", f, p.starts[f], f, p.starts[f], f, end);
    }
    t += strprintf("A func_lit size %X flags 0\nS __func_lit_start Def 0\n", static_cast<unsigned>(2 * p.pointers.size()));
    t += "A vectors size 20 flags C\nS __vectors Def FFE0\n";
    t += bytes_records(p.text, 0, 0, p.text_fields);
    std::vector<uint8_t> words;
    for (uint16_t w : p.pointers) put_word(words, w);
    t += bytes_records(words, 0, 1, p.pointer_fields);
    words.clear();
    for (uint16_t w : p.vectors) put_word(words, w);
    t += bytes_records(words, kVectorStart, 2);
    return t;
}

uint16_t word_at(const uint8_t* bytes, uint32_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The check of one run against the program it linked. Each explanation of
// a changed instruction gives the reason it does not hold, or nothing.
class Checker {
public:
    Checker(Link& lk, const Program& p, bool tails)
        : lk_(lk), p_(p), tails_(tails), run_(*lk.compressor.run), old_(run_.setup->text_block),
          result_(run_.setup->result_block), S_(old_.start_pc) {}

    void check() {
        check(S_ == kTextStart && old_.size == p_.size, "text block is the program", 0);
        now_ = find_memory_map(lk_, 0).bytes.data() + S_;
        index_instructions();
        decode_new_block();
        record_relocated_fields();
        check_instructions();
        check_tail_chains();
        check_deletions();
        check_tables();
    }

private:
    using Reason = std::optional<std::string>;

    struct Place {
        size_t function;
        size_t index;
    };

    // What ends a tail: a ret, or a transfer to an address (jmp, br #f, and
    // call #f; ret, which -O2 may turn into either); two end alike when
    // they go to the same place, whatever their length.
    struct Transfer {
        bool ret;
        uint32_t target;
        uint32_t length;
        bool same_as(const Transfer& other) const { return ret == other.ret && target == other.target; }
    };

    void check(bool ok, const char* what, uint32_t offset) const {
        if (!ok) fail(strprintf("%s at old offset %#x", what, offset));
    }

    const Insn& insn(Place at) const { return p_.functions[at.function][at.index]; }
    uint32_t offset(Place at) const { return p_.offsets[at.function][at.index]; }
    uint32_t function_end(size_t f) const { return f + 1 < p_.starts.size() ? p_.starts[f + 1] : p_.size; }

    void index_instructions() {
        place_.assign(p_.size, std::nullopt);
        for (size_t f = 0; f < p_.functions.size(); ++f)
            for (size_t i = 0; i < p_.functions[f].size(); ++i) place_[p_.offsets[f][i]] = Place{f, i};
    }

    // The new block decodes again, one instruction after another; each
    // surviving old instruction start is known by its new place.
    void decode_new_block() {
        starts_.assign(result_.size + 1, false);
        Decoder d;
        decoder_start(d, now_, result_.size);
        for (uint32_t n = 0; n < result_.size;) {
            starts_[n] = true;
            d.position = now_ + n;
            decode_instruction(d);
            check(!d.truncated, "new instruction inside the new block", n);
            n += d.length;
        }
        for (uint32_t a = 0; a < old_.size; a += step_of(old_.info[a]))
            if (survives(a)) old_at_new_[old_.new_offsets[a]] = a;
    }

    // The link's record of relocated fields: each names a function start.
    void record_relocated_fields() {
        for (const RelocatedField& f : lk_.fields.fields) {
            check(f.kind == FieldKind::Word16 && f.symbol != nullptr, "recorded field is a 16-bit symbol address",
                  f.address);
            if (f.map == 0 && old_.contains(f.address)) relocated_.insert(f.address);
        }
        check(lk_.fields.fields.size() == p_.text_fields.size() + p_.pointer_fields.size(),
              "every relocated field recorded", 0);
    }

    // The old instruction at offset a is still there, at its own new place
    // (a call site counts: it stands for what it replaced).
    bool survives(uint32_t a) const {
        const ByteInfo& bi = old_.info[a];
        return bi.length > 0 && !bi.continuation && !bi.deleted;
    }

    // The new address of an old text address that something refers to: the
    // new place of the instruction there, which survives.
    Reason moved(uint32_t address, uint32_t& to) const {
        const uint32_t o = address - S_;
        std::optional<uint32_t> n = lookup_target(lk_, run_.map, o, true);
        if (!n) return strprintf("%#x is not in the map", address);
        if (!survives(o) || old_.new_offsets[o] != *n)
            return strprintf("%#x maps to %#x, but its instruction is gone or elsewhere (deleted %d, new place %#x)",
                             address, S_ + *n, old_.info[o].deleted, S_ + old_.new_offsets[o]);
        to = S_ + *n;
        return std::nullopt;
    }

    uint32_t moved(uint32_t address, const char* what, uint32_t where) const {
        uint32_t to = 0;
        if (Reason r = moved(address, to)) fail(strprintf("%s at old offset %#x: %s", what, where, r->c_str()));
        return to;
    }

    // Where a call or branch immediate must point now.
    Reason immediate_target(uint16_t old, uint16_t now) const {
        if (!old_.contains(old)) return now == old ? Reason{} : Reason{"target outside the text changed"};
        uint32_t to = 0;
        if (Reason r = moved(old, to)) return r;
        return now == to ? Reason{} : Reason{strprintf("names %#x, not %#x", now, to)};
    }

    uint32_t jump_destination(uint32_t new_offset) const {
        const uint16_t w = word_at(now_, new_offset);
        return S_ + new_offset + 2 + 2 * static_cast<uint32_t>(sign_extend(w, 10));
    }

    // The instruction as itself, its references moved with the code.
    Reason as_itself(Place at, uint32_t a, uint32_t n) const {
        const Insn& x = insn(at);
        const uint16_t w = word_at(p_.text.data(), a), nw = word_at(now_, n);
        switch (x.kind) {
        case JUMP: {
            if ((nw & 0xFC00) != (w & 0xFC00)) return "jump keeps its condition";
            uint32_t to = 0;
            if (Reason r = moved(S_ + offset({at.function, static_cast<size_t>(x.target)}), to)) return r;
            return jump_destination(n) == to ? Reason{} : Reason{"jump lands on its moved target"};
        }
        case CALL:
        case BRANCH:
        case IMM_F: {
            if (nw != w) return "call, branch or #f keeps its word";
            if (!relocated_.count(S_ + a + 2)) return "relocated field recorded";
            return immediate_target(word_at(p_.text.data(), a + 2), word_at(now_, n + 2));
        }
        case PCREL: return pc_relative(a, n);
        default:
            for (uint32_t k = 0; k < x.length(); ++k)
                if (now_[n + k] != p_.text[a + k]) return "instruction unchanged";
            return std::nullopt;
        }
    }

    // It reaches what it reached: outside the text the same address, inside
    // it the new place of what was there. What it reads is still there: the
    // instruction it reached is in the text at its new place (not deleted,
    // not folded into a call of a created procedure), and its first word
    // reads as before unless it is a jump, whose offset follows the code.
    Reason pc_relative(uint32_t a, uint32_t n) const {
        const uint16_t w = word_at(p_.text.data(), a), nw = word_at(now_, n);
        const uint16_t x = word_at(p_.text.data(), a + 2), nx = word_at(now_, n + 2);
        const uint16_t reached = static_cast<uint16_t>(x + S_ + a + 2);
        if (nw != w) return "PC-relative instruction keeps its word";
        uint32_t expected = reached;
        if (old_.contains(reached)) {
            const ByteInfo& bi = old_.info[reached - S_];
            if (bi.call_site)
                return strprintf("PC-relative operand reaches %#x, now folded into a call site", reached);
            if (Reason r = moved(reached, expected)) return "PC-relative operand reaches the instruction it reached: " + *r;
        }
        if (static_cast<uint16_t>(nx + S_ + n + 2) != static_cast<uint16_t>(expected))
            return "PC-relative operand reaches what it reached";
        if (old_.contains(reached)) {
            const uint16_t before = word_at(p_.text.data(), reached - S_);
            if ((before & 0xE000) != 0x2000 && word_at(now_, expected - S_) != before)
                return "PC-relative operand reads what it read";
        }
        return std::nullopt;
    }

    // call #f; ret, the ret gone: jmp f or br #f.
    Reason tail_call(Place at, uint32_t a, uint32_t n) {
        const Insn& x = insn(at);
        const auto& body = p_.functions[at.function];
        if (x.kind != CALL || at.index + 1 >= body.size() || body[at.index + 1].kind != RET)
            return "not call #f; ret";
        const uint16_t nw = word_at(now_, n);
        const bool near = (nw & 0xFC00) == 0x3C00;
        if (!near && nw != 0x4030) return "a tail call is jmp or br #";
        if (old_.info[a].length != (near ? 2 : 4)) return "a tail call's length";
        const uint32_t gone = near ? 2 : 4;
        for (uint32_t k = gone; k < 6; ++k)
            if (!old_.info[a + k].deleted) return "a tail call's ret is gone";
        const uint32_t callee = word_at(p_.text.data(), a + 2);
        if (near) {
            uint32_t to = 0;
            if (Reason r = moved(callee, to)) return r;
            if (jump_destination(n) != to) return "a tail call's jmp lands on its callee";
        } else if (Reason r = immediate_target(static_cast<uint16_t>(callee), word_at(now_, n + 2))) {
            return r;
        }
        for (uint32_t k = gone; k < 6; ++k) explained_[a + k] = true;
        return std::nullopt;
    }

    std::optional<Transfer> transfer_of(Place at) const {
        const Insn& x = insn(at);
        const auto& body = p_.functions[at.function];
        if (x.kind == RET) return Transfer{true, 0, 2};
        if (x.kind == JUMP && (x.word & 0xFC00) == 0x3C00)
            return Transfer{false, S_ + offset({at.function, static_cast<size_t>(x.target)}), 2};
        if (x.kind == BRANCH) return Transfer{false, S_ + p_.starts[static_cast<size_t>(x.target)], 4};
        if (x.kind == CALL && at.index + 1 < body.size() && body[at.index + 1].kind == RET)
            return Transfer{false, S_ + p_.starts[static_cast<size_t>(x.target)], 6};
        return std::nullopt;
    }

    // The head of a replaced tail: a jmp or br # to a surviving instruction
    // from which the old code runs the same up to the same transfer; the
    // rest of the replaced tail is gone.
    Reason shared_tail(Place at, uint32_t a, uint32_t n) {
        const uint16_t nw = word_at(now_, n);
        const bool near = (nw & 0xFC00) == 0x3C00;
        if (!near && nw != 0x4030) return "a tail's jump is jmp or br #";
        if (old_.info[a].length != (near ? 2 : 4)) return "a tail's jump length";
        const uint32_t destination = near ? jump_destination(n) : word_at(now_, n + 2);
        if (destination < S_ || destination >= S_ + result_.size) return "a tail's jump leaves the text";
        const auto kept = old_at_new_.find(destination - S_);
        if (kept == old_at_new_.end()) return strprintf("a tail's jump to %#x lands on no old instruction", destination);
        const uint32_t t = kept->second;
        if (!place_[t]) return "a tail's jump lands on no instruction of the program";
        Place from = at, other = *place_[t];
        uint32_t end = 0;
        size_t last = 0;
        std::vector<size_t> jumps;
        for (;; ++from.index, ++other.index) {
            if (from.index >= p_.functions[from.function].size() || other.index >= p_.functions[other.function].size())
                return "a tail runs past its function";
            const std::optional<Transfer> mine = transfer_of(from), theirs = transfer_of(other);
            if (mine || theirs) {
                if (!mine || !theirs || !mine->same_as(*theirs))
                    return strprintf("the tail at %#x ends otherwise than the code at %#x", S_ + a, S_ + t);
                end = offset(from) + mine->length;
                last = from.index;
                break;
            }
            const Insn& x = insn(from);
            const uint32_t o = offset(from), q = offset(other);
            if (x.kind == PCREL) return "a tail holds a PC-relative operand";
            if (x.length() != insn(other).length() || !std::equal(p_.text.begin() + o, p_.text.begin() + o + x.length(),
                                                                   p_.text.begin() + q))
                return strprintf("the tail at %#x differs from the code at %#x (at %#x and %#x)", S_ + a, S_ + t,
                                 S_ + o, S_ + q);
            if (x.kind == JUMP) jumps.push_back(static_cast<size_t>(x.target));
        }
        for (size_t j : jumps)
            if (j < at.index || j > last) return "a jump of a tail leaves it";
        if (t >= a && t < end) return "a tail's jump lands inside itself";
        for (uint32_t k = a + old_.info[a].length; k < end; ++k) {
            if (!old_.info[k].deleted) return strprintf("the replaced tail at %#x keeps %#x", S_ + a, S_ + k);
        }
        for (uint32_t k = a + old_.info[a].length; k < end; ++k) explained_[k] = true;
        tail_jumps_[a] = t;
        return std::nullopt;
    }

    void check_instructions() {
        explained_.assign(old_.size, false);
        const uint32_t procs = lk_.compressor.procs_address;
        uint32_t covered_end = 0;  // the end of the last survivor's new instruction, in old offsets
        for (size_t f = 0; f < p_.functions.size(); ++f)
            for (size_t i = 0; i < p_.functions[f].size(); ++i) {
                const Place at{f, i};
                const uint32_t a = offset(at);
                const ByteInfo& bi = old_.info[a];
                if (bi.deleted) continue;
                if (bi.continuation) {
                    // Inside the call of a call site or the br # of a tail.
                    check(a < covered_end, "an instruction start inside no new instruction", a);
                    continue;
                }
                covered_end = a + step_of(bi);
                const uint32_t n = old_.new_offsets[a];
                check(n < result_.size && starts_[n], "survivor starts a new instruction", a);
                if (bi.call_site) {
                    check(word_at(now_, n) == 0x12B0, "call site calls", a);
                    const uint16_t target = word_at(now_, n + 2);
                    check(target >= procs && target < S_ + result_.size, "call site calls a created procedure", a);
                    check_procedure(at, a, target);
                    continue;
                }
                Reason itself = as_itself(at, a, n);
                if (!itself) continue;
                if (!tails_) fail(strprintf("%s at old offset %#x", itself->c_str(), a));
                Reason call = tail_call(at, a, n);
                if (!call) continue;
                Reason tail = shared_tail(at, a, n);
                if (!tail) continue;
                fail(strprintf("the instruction at old offset %#x is neither itself (%s), nor a tail call (%s), nor "
                               "the head of a shared tail (%s)",
                               a, itself->c_str(), call->c_str(), tail->c_str()));
            }
    }

    // The created procedure a call site calls runs the occurrence it
    // replaced: the old instructions from the call site on, byte for byte,
    // up to the procedure's ret, except that an SP-relative offset reaching
    // past what the body itself pushed grows by 2 (the call's return
    // address is on the stack). None of them is a call, branch, return, #f
    // or PC-relative operand, the stack is as deep at the end as at the
    // start and never shallower, and the jumps stay inside. The rest of the
    // occurrence is gone from the text, right up to the next instruction.
    void check_procedure(Place at, uint32_t site, uint16_t procedure) {
        const auto& body = p_.functions[at.function];
        uint32_t q = procedure - S_;  // in the new block
        int depth = 0;
        std::vector<size_t> jumps;
        Place from = at;
        for (;; ++from.index) {
            check(q < result_.size && starts_[q], "a procedure's instructions", site);
            if (word_at(now_, q) == 0x4130) break;
            check(from.index + 1 < body.size(), "a procedure runs past its function's ret", site);
            const Insn& x = insn(from);
            const uint32_t o = offset(from), length = x.length();
            check(x.kind != PCREL && x.kind != CALL && x.kind != BRANCH && x.kind != IMM_F && x.kind != RET,
                  "an instruction that may not move into a procedure", o);
            for (uint32_t k = 0; k < length; ++k) {
                uint8_t expected = p_.text[o + k];
                if ((x.kind == SP_LOAD || x.kind == SP_STORE) && k >= 2 && x.ext >= 2 * depth)
                    expected = static_cast<uint8_t>((x.ext + 2) >> (8 * (k - 2)));
                check(now_[q + k] == expected, "a procedure's copy of the occurrence", o);
                if (o + k >= site + 4) {
                    check(old_.info[o + k].deleted, "the occurrence is gone after its call site", o);
                    explained_[o + k] = true;
                } else if (o + k > site) {
                    check(old_.info[o + k].continuation, "the occurrence is gone under its call site", o);
                }
            }
            if (x.kind == PUSH) ++depth;
            if (x.kind == POP) check(--depth >= 0, "a procedure pops what it did not push", o);
            if (x.kind == JUMP) jumps.push_back(static_cast<size_t>(x.target));
            q += length;
        }
        check(depth == 0, "a procedure leaves the stack as it found it", site);
        check(from.index > at.index, "a procedure holds an instruction", site);
        for (size_t j : jumps) check(j >= at.index && j <= from.index, "a jump of a procedure stays inside it", site);
        const uint32_t end = offset(from);
        check(end == site + 4 || !old_.info[end].continuation, "the occurrence ends at an instruction", site);
    }

    // A tail jumps to code that runs the same; one that lands on another
    // tail's jump goes on from there, and such a chain must end.
    void check_tail_chains() const {
        for (const auto& [head, target] : tail_jumps_) {
            uint32_t at = target;
            for (size_t steps = 0; tail_jumps_.count(at); ++steps) {
                check(steps <= tail_jumps_.size(), "tail jumps that go round in a loop", head);
                at = tail_jumps_.at(at);
            }
        }
    }

    // A deleted byte lies in an eliminated function, in a replaced tail or
    // after a tail call, or in the occurrence a call site replaced.
    void check_deletions() {
        for (const Symbol* s : run_.setup->eliminated) {
            size_t f = 0;
            check(s->name.size() > 1 && s->name[0] == 'f' && std::sscanf(s->name.c_str() + 1, "%zu", &f) == 1 &&
                      f < p_.functions.size(),
                  "an eliminated symbol is a function", 0);
            for (uint32_t k = p_.starts[f]; k < function_end(f); ++k) explained_[k] = true;
        }
        for (uint32_t a = 0; a < old_.size; ++a)
            check(!old_.info[a].deleted || explained_[a],
                  "a deleted byte no elimination, tail or call site accounts for", a);
    }

    void check_tables() const {
        const Image& absolute = find_memory_map(lk_, 2);
        for (uint32_t v = 0; v < 16; ++v) {
            const uint16_t w = p_.vectors[v], nw = word_at(absolute.bytes.data(), kVectorStart + 2 * v);
            check(nw == (old_.contains(w) ? moved(w, "vector", v) : w), "vector moved with its target", v);
        }
        const uint8_t* lit = find_memory_map(lk_, 0).bytes.data() + kFuncLitStart;
        for (uint32_t k = 0; k < p_.pointers.size(); ++k)
            check(word_at(lit, 2 * k) == moved(p_.pointers[k], "pointer", k), "pointer moved with its target", k);
    }

    Link& lk_;
    const Program& p_;
    const bool tails_;
    const CompressorRun& run_;
    const CodeBlock& old_;
    const CodeBlock& result_;
    const uint32_t S_;
    const uint8_t* now_ = nullptr;
    std::vector<std::optional<Place>> place_;  // the program's instruction at an old offset
    std::vector<bool> starts_;                 // new offsets that start an instruction
    std::map<uint32_t, uint32_t> old_at_new_;  // new offset of a survivor to its old offset
    std::set<uint32_t> relocated_;             // addresses of relocated fields in the text
    std::vector<bool> explained_;              // deleted bytes a tail or tail call accounts for
    std::map<uint32_t, uint32_t> tail_jumps_;  // a replaced tail's head to the old offset it jumps to
};

// A link that did not compress (nothing worth it, or a refusal after -O2
// rewrote tails in place) leaves the text, the pointers and the vectors as
// the link made them.
void check_as_linked(Link& lk, const Program& p) {
    const uint8_t* text = find_memory_map(lk, 0).bytes.data() + kTextStart;
    for (uint32_t a = 0; a < p.size; ++a)
        if (text[a] != p.text[a]) fail(strprintf("uncompressed text changed at offset %#x", a));
    const uint8_t* lit = find_memory_map(lk, 0).bytes.data() + kFuncLitStart;
    for (uint32_t k = 0; k < p.pointers.size(); ++k)
        if (word_at(lit, 2 * k) != p.pointers[k]) fail(strprintf("uncompressed pointer %u changed", k));
    const uint8_t* vectors = find_memory_map(lk, 2).bytes.data() + kVectorStart;
    for (uint32_t v = 0; v < 16; ++v)
        if (word_at(vectors, 2 * v) != p.vectors[v]) fail(strprintf("uncompressed vector %u changed", v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    // -O, -elim, -O -elim, -gc, -O -gc, -O2, -O2 -gc.
    const uint8_t mode = in.next() % 7;
    const bool tails = mode >= 5;
    Program p = describe(in, tails);
    encode(p);
    const std::string& dir = fuzz::scratch_dir();
    std::vector<std::string> argv{"lodex", "-R", "-btext:0xC000.0xFFDF", "-bfunc_lit:0xB000.0xBFFF", "-o",
                                  dir + "/trim", fuzz::write_scratch("trim.o", object_text(p))};
    if (tails) argv.push_back("-O2");
    else if (mode != 1 && mode != 3) argv.push_back("-O");
    if (mode == 1 || mode == 2) argv.push_back("-elim");
    if (mode == 3 || mode == 4 || mode == 6) argv.push_back("-gc");

    LinkEnvironment env;
    env.tmpdir = dir;
    env.source_date_epoch = "0";
    std::ostringstream out, err;
    Link lk(out, err, env);
    try {
        link_main(lk, argv);
    } catch (const RunExit&) {
    }
    // The program is valid by construction: any internal error is Trimwise's.
    if (lk.diag.internal_error_count != 0 || err.str().find("!X") != std::string::npos)
        fail("internal error on a valid program:\n" + err.str());
    // A refusal of the check of the rewrite is a fault caught late: the
    // rewrite of a valid program went wrong (other refusals, such as a
    // PC-relative operand reaching inside an instruction, are sound).
    for (const char* late : {"the check of the rewritten code failed", "is named but has no new place",
                             "lies inside an instruction", "lies past the rewritten code"})
        if (err.str().find(late) != std::string::npos) fail("the check of the rewrite refused the run:\n" + err.str());
    if (lk.compressor.run)
        Checker(lk, p, tails).check();
    else if (lk.diag.error_count == 0)
        check_as_linked(lk, p);
    return 0;
}
