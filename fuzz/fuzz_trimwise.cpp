// Trimwise (-O, -elim, -gc, or -O with either) over a program the input describes: a few
// functions of MSP430 instructions drawn from a small vocabulary (register
// moves and arithmetic, immediates, SP-relative loads and stores, pushes and
// pops, absolute and PC-relative operands, jumps inside the function, calls
// and branches to function starts, copies of earlier instructions so that
// sequences repeat), each between its $sb$ and $se$ markers, with interrupt
// vectors and function-pointer words that point at function starts (or
// elsewhere). The program is linked in-process; a run that compresses must
// leave a block that decodes again instruction by instruction, and in which
//   - every surviving instruction is its old self, except that a jump
//     lands on the new place of its old target, a call or branch to the
//     text lands on the new address of its old target (one outside stays),
//     and a PC-relative operand reaches the new place of what it reached
//     in the text, or the same address outside it (in the text, an
//     instruction that is still there, neither deleted nor folded into a
//     created procedure, and reads as before unless it is a jump);
//   - every call site calls into the created procedures;
//   - every vector and function-pointer word into the text points at the
//     new address of its old target;
//   - the link recorded every relocated field (call and branch targets,
//     #f immediates, func_lit words, all relocated against the functions'
//     symbols), and each #f names the new address of its function.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

void check(bool ok, const char* what, uint32_t offset) {
    if (!ok) fail(strprintf("%s at old offset %#x", what, offset));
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

Insn draw(Bytes& in, int function_count, int index) {
    const uint8_t k = in.next(), r = work_register(in.next()), s = work_register(in.next());
    switch (k % 12) {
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

Program describe(Bytes& in) {
    Program p;
    const int count = 2 + in.next() % 10;
    p.functions.resize(count);
    for (auto& body : p.functions) {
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
            body.push_back(draw(in, count, i));
        }
        body.push_back({RET, 0x4130});
        for (Insn& insn : body)
            if (insn.kind == JUMP) insn.target %= static_cast<int>(body.size());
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
        std::vector<uint32_t> at;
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

// The new address of an old text address that something refers to.
uint32_t moved(Link& lk, const CompressorRun& run, uint32_t address, uint32_t where) {
    const CodeBlock& text = run.setup->text_block;
    std::optional<uint32_t> n = lookup_target(lk, run.map, address - text.start_pc, true);
    check(n.has_value() || address - text.start_pc == 0, "target in the map", where);
    return text.start_pc + n.value_or(0);
}

void check_result(Link& lk, const Program& p) {
    const CompressorRun& run = *lk.compressor.run;
    const CodeBlock& old = run.setup->text_block;
    const CodeBlock& result = run.setup->result_block;
    const uint32_t S = old.start_pc;
    check(S == kTextStart && old.size == p.size, "text block is the program", 0);
    const uint8_t* now = find_memory_map(lk, 0).bytes.data() + S;

    // The new block decodes again, one instruction after another.
    std::vector<bool> starts(result.size + 1, false);
    Decoder d;
    decoder_start(d, now, result.size);
    for (uint32_t n = 0; n < result.size;) {
        starts[n] = true;
        d.position = now + n;
        decode_instruction(d);
        check(!d.truncated, "new instruction inside the new block", n);
        n += d.length;
    }
    const uint32_t procs = lk.compressor.procs_address;
    // The link's record of relocated fields: each names a function start.
    std::set<uint32_t> relocated;
    for (const RelocatedField& f : lk.fields.fields) {
        check(f.kind == FieldKind::Word16 && f.symbol != nullptr, "recorded field is a 16-bit symbol address", f.address);
        if (f.map == 0 && old.contains(f.address)) relocated.insert(f.address);
    }
    check(lk.fields.fields.size() == p.text_fields.size() + p.pointer_fields.size(), "every relocated field recorded", 0);
    for (uint32_t a = 0; a < old.size;) {
        const ByteInfo& bi = old.info[a];
        const uint32_t len = bi.length ? bi.length : 1;
        if (bi.deleted) {
            a += len;
            continue;
        }
        const uint32_t n = old.new_offsets[a];
        check(n < result.size && starts[n], "survivor starts a new instruction", a);
        const uint16_t w = word_at(p.text.data(), a), nw = word_at(now, n);
        if (bi.call_site) {
            check(nw == 0x12B0, "call site calls", a);
            const uint16_t target = word_at(now, n + 2);
            check(target >= procs && target < S + result.size, "call site calls a created procedure", a);
        } else if ((w & 0xE000) == 0x2000) {
            check((nw & 0xFC00) == (w & 0xFC00), "jump keeps its condition", a);
            const uint32_t old_target = S + a + 2 + 2 * static_cast<uint32_t>(sign_extend(w, 10));
            const uint32_t new_target = S + n + 2 + 2 * static_cast<uint32_t>(sign_extend(nw, 10));
            check(new_target == moved(lk, run, old_target, a), "jump lands on its moved target", a);
        } else if (w == 0x12B0 || w == 0x4030) {
            const uint16_t t = word_at(p.text.data(), a + 2), nt = word_at(now, n + 2);
            check(nw == w, "call or branch word", a);
            if (old.contains(t))
                check(nt == moved(lk, run, t, a), "call or branch lands on its moved target", a);
            else
                check(nt == t, "call or branch outside the text unchanged", a);
        } else if (relocated.count(S + a + 2)) {
            // #f: the immediate follows the function it names.
            const uint16_t t = word_at(p.text.data(), a + 2), nt = word_at(now, n + 2);
            check(nw == w && nt == moved(lk, run, t, a), "relocated immediate follows its function", a);
        } else if ((w & 0xFFF0) == 0x4010) {
            // It reaches what it reached: outside the text the same address,
            // inside it the new place of what was there.
            const uint16_t x = word_at(p.text.data(), a + 2), nx = word_at(now, n + 2);
            const uint16_t reached = static_cast<uint16_t>(x + S + a + 2);
            const uint32_t expected = old.contains(reached) ? moved(lk, run, reached, a) : reached;
            check(nw == w && static_cast<uint16_t>(nx + S + n + 2) == static_cast<uint16_t>(expected),
                  "PC-relative operand reaches what it reached", a);
            if (old.contains(reached)) {
                // What it reads is still there: the instruction it reached
                // is in the text at its new place (not deleted, not folded
                // into a call of a created procedure), and its first word
                // reads as before unless it is a jump, whose offset follows
                // the code.
                const ByteInfo& at = old.info[reached - S];
                if (at.length == 0 || at.deleted || at.call_site || S + old.new_offsets[reached - S] != expected)
                    fail(strprintf("PC-relative operand reaches the instruction it reached at old offset %#x "
                                   "(it reached %#x: length %u, deleted %d, call site %d, new place %#x; now %#x)",
                                   a, reached, at.length, at.deleted, at.call_site, S + old.new_offsets[reached - S],
                                   expected));
                const uint16_t before = word_at(p.text.data(), reached - S);
                if ((before & 0xE000) != 0x2000)
                    check(word_at(now, expected - S) == before, "PC-relative operand reads what it read", a);
            }
        } else {
            for (uint32_t k = 0; k < len; ++k) check(now[n + k] == p.text[a + k], "instruction unchanged", a);
        }
        a += len;
    }

    const Image& absolute = find_memory_map(lk, 2);
    for (uint32_t v = 0; v < 16; ++v) {
        const uint16_t w = p.vectors[v], nw = word_at(absolute.bytes.data(), kVectorStart + 2 * v);
        check(nw == (old.contains(w) ? moved(lk, run, w, v) : w), "vector moved with its target", v);
    }
    const uint8_t* lit = find_memory_map(lk, 0).bytes.data() + kFuncLitStart;
    for (uint32_t k = 0; k < p.pointers.size(); ++k)
        check(word_at(lit, 2 * k) == moved(lk, run, p.pointers[k], k), "pointer moved with its target", k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    // -O, -elim, -O -elim, -gc, -O -gc.
    const uint8_t mode = in.next() % 5;
    Program p = describe(in);
    encode(p);
    const std::string& dir = fuzz::scratch_dir();
    std::vector<std::string> argv{"lodex", "-R", "-btext:0xC000.0xFFDF", "-bfunc_lit:0xB000.0xBFFF", "-o",
                                  dir + "/trim", fuzz::write_scratch("trim.o", object_text(p))};
    if (mode != 1 && mode != 3) argv.push_back("-O");
    if (mode == 1 || mode == 2) argv.push_back("-elim");
    if (mode >= 3) argv.push_back("-gc");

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
    if (lk.compressor.run) check_result(lk, p);
    return 0;
}
