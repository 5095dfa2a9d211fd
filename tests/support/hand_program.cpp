/*
 * Builds an MSP430 program word by word and carries it through link and simulation. Each call that
 * names a label stores a placeholder word and notes its index, so code can refer to labels that
 * come later. text() fills the placeholders once the labels are known, and object() prints the
 * result as an object module. link_and_run() links that module, finds "stop" in the map and reads
 * back what the simulator printed.
 */
#include "support/hand_program.h"

#include <stdexcept>

#include "support/map_symbols.h"
#include "support/object_text.h"
#include "support/simulator.h"
#include "util/format.h"

namespace lodex::testing {

void HandProgram::label(const std::string& name) {
    labels_[name] = static_cast<uint32_t>(2 * words_.size());
    symbols_.emplace_back(name, labels_[name]);
}

void HandProgram::begin(const std::string& name) {
    symbols_.emplace_back("$sb$" + name, static_cast<uint32_t>(2 * words_.size()));
    label(name);
}

// The marker's offset is one past the last word: a two-word function at offset 0 has $sb$ at 0 and
// $se$ at 4.
void HandProgram::end(const std::string& name) {
    symbols_.emplace_back("$se$" + name, static_cast<uint32_t>(2 * words_.size()));
}

HandProgram& HandProgram::w(uint16_t word) {
    words_.push_back(word);
    return *this;
}

HandProgram& HandProgram::words(const std::vector<uint16_t>& list) {
    words_.insert(words_.end(), list.begin(), list.end());
    return *this;
}

// The index is taken before w(0) pushes the placeholder, so it is the placeholder's own; the other
// fix-up methods keep the same order.
HandProgram& HandProgram::address_of(const std::string& name) {
    absolute_.emplace_back(words_.size(), name);
    return w(0);
}

HandProgram& HandProgram::pc_offset_to(const std::string& name) {
    pc_relative_.emplace_back(words_.size(), name);
    return w(0);
}

HandProgram& HandProgram::jump(uint16_t condition, const std::string& name) {
    relative_.emplace_back(words_.size(), name);
    return w(condition);
}

// The opcode goes in first, so address_of() notes the word after it as the operand.
HandProgram& HandProgram::call(const std::string& name) { return w(0x12B0).address_of(name); }

// The operand stays 0 in text(); only object() uses this entry, to write a relocation for it.
HandProgram& HandProgram::relocated_call(const std::string& name) {
    w(0x12B0);
    relocated_.emplace_back(words_.size(), name);
    return w(0);
}

HandProgram& HandProgram::branch(const std::string& name) { return w(0x4030).address_of(name); }

// Repeated names each get a word of their own: the first call gives 0xBF00, the second 0xBF02.
uint32_t HandProgram::pointer(const std::string& name) {
    pointers_.push_back(name);
    return FUNC_LIT_ADDRESS + 2 * static_cast<uint32_t>(pointers_.size() - 1);
}

uint32_t HandProgram::address(const std::string& name) const {
    auto it = labels_.find(name);
    if (it == labels_.end()) throw std::logic_error("no label " + name);
    return base_ + it->second;
}

// Works on a copy, so more words and labels can follow a call. The addresses are final numbers
// counted from base_, with no relocation behind them, so they hold only if the link places the
// text there.
std::vector<uint16_t> HandProgram::text() const {
    std::vector<uint16_t> out = words_;
    for (const auto& [at, name] : absolute_) out[at] = static_cast<uint16_t>(address(name));
    // An x(PC) operand counts from the extension word's own address: word 1 reaching offset 8
    // holds 8 - 2 = 6.
    for (const auto& [at, name] : pc_relative_) out[at] = static_cast<uint16_t>(address(name) - (base_ + 2 * at));
    for (const auto& [at, name] : relative_) {
        // Jumps count words from the instruction after them, in 10 signed bits. From word 0 to
        // offset 6 that is (6 - 0 - 2) / 2 = 2, so JMP becomes 0x3C02; a jump to itself gives -1
        // and 0x3FFF.
        const int distance = (static_cast<int>(address(name)) - static_cast<int>(base_ + 2 * at) - 2) / 2;
        if (distance < -512 || distance > 511) throw std::logic_error("jump to " + name + " out of reach");
        out[at] = static_cast<uint16_t>(out[at] | (distance & 0x3FF));
    }
    return out;
}

std::string HandProgram::object() const {
    const std::vector<uint16_t> code = text();
    std::string s = "XL\n";
    // The two extra symbols are __text_start and __func_lit_start; the count is written in hex.
    s += strprintf("H 3 areas %X global symbols\nM hand\n", static_cast<unsigned>(symbols_.size() + 2));
    s += strprintf("A text size %X flags 0\nS __text_start Def 0\n", static_cast<unsigned>(2 * code.size()));
    for (const auto& [name, offset] : symbols_) s += strprintf("S %s Def %X\n", name.c_str(), offset);
    s += strprintf("A func_lit size %X flags 0\nS __func_lit_start Def 0\n",
                   static_cast<unsigned>(2 * pointers_.size()));
    s += "A vectors size 0 flags C\n";
    // The symbol a relocated word names: __text_start is symbol 0, the
    // program's own follow in order.
    auto symbol_index = [&](const std::string& name) {
        for (size_t k = 0; k < symbols_.size(); ++k)
            if (symbols_[k].first == name) return static_cast<unsigned>(k + 1);
        throw std::logic_error("no symbol " + name);
    };
    for (size_t i = 0; i < code.size(); i += 6) {
        const uint32_t at = static_cast<uint32_t>(2 * i);
        // A T line holds at most six words after its address, low byte first throughout.
        s += strprintf("T %02X %02X", at & 0xFF, at >> 8);
        for (size_t k = i; k < code.size() && k < i + 6; ++k)
            s += strprintf(" %02X %02X", code[k] & 0xFF, code[k] >> 8);
        s += "\nR 00 00 00 00";
        // Each entry: symbol-relative word, its index in the T line, the symbol.
        for (const auto& [word, name] : relocated_)
            if (word >= i && word < i + 6) {
                const unsigned symbol = symbol_index(name);
                // The index counts the two address bytes that open the T line: word 7, second in
                // the line that starts at word 6, gets 2 + 2 * 1 = 4.
                s += strprintf(" 02 %02X %02X %02X", static_cast<unsigned>(2 + 2 * (word - i)), symbol & 0xFF,
                               symbol >> 8);
            }
        s += "\n";
    }
    for (size_t k = 0; k < pointers_.size(); ++k) {
        const uint32_t target = address(pointers_[k]);
        // The third R byte is the area's place among the A lines: 0 text, 1 func_lit, 2 vectors.
        s += strprintf("T %02X %02X %02X %02X\nR 00 00 01 00\n", static_cast<unsigned>(2 * k) & 0xFF,
                       static_cast<unsigned>(2 * k) >> 8, target & 0xFF, target >> 8);
    }
    s += strprintf("T FE FF %02X %02X\nR 00 00 02 00\n", base_ & 0xFF, (base_ >> 8) & 0xFF);
    return s;
}

HandRun link_and_run(const TempDir& dir, const HandProgram& program, const std::vector<std::string>& options,
                     uint32_t ram_bytes) {
    HandRun r;
    std::vector<std::string> args = {"-m", "-btext:0xC000.0xFFDF", strprintf("-bfunc_lit:0x%X.0xBFFF", FUNC_LIT_ADDRESS)};
    args.insert(args.end(), options.begin(), options.end());
    r.link = link_objects(dir, args, {program.object()});
    // A failed link, or a map without "stop", returns early with pc at -1 and ram empty.
    if (r.link.status != 0) return r;
    r.map = read_file(dir.file("out.mp"));
    const long stop = map_symbol_address(r.map, "stop");
    if (stop < 0) return r;
    std::string output;
    run_in_simulator(dir.file("out.hex"), static_cast<uint32_t>(stop), output, ram_bytes);
    r.pc = register_value(output, "PC");
    const std::map<uint32_t, int> memory = parse_memory_dump(output);
    for (uint32_t a = 0x200; a < 0x200 + ram_bytes; ++a) {
        // Addresses missing from the dump count as 0, so ram has ram_bytes entries after any run.
        auto it = memory.find(a);
        r.ram.push_back(it == memory.end() ? 0 : static_cast<uint8_t>(it->second));
    }
    return r;
}

}  // namespace lodex::testing
