// Hand-written MSP430 programs for Trimwise tests: instruction words with
// labels (absolute words and relative jumps resolved once the layout is
// known), function markers, one lodex object module of them, and a run of
// the linked program in mspdebug's simulator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/link_fixture.h"
#include "support/temp_dir.h"

namespace lodex::testing {

class HandProgram {
public:
    // The text is placed at base; the reset vector names its first word.
    explicit HandProgram(uint32_t base = 0xC000) : base_(base) {}

    void label(const std::string& name);
    // A function from here on: its "$sb$" marker and global symbol; end()
    // closes it with its "$se$" marker.
    void begin(const std::string& name);
    void end(const std::string& name);

    HandProgram& w(uint16_t word);
    HandProgram& words(const std::vector<uint16_t>& list);
    // The absolute address of a label, as an instruction's extension word.
    HandProgram& address_of(const std::string& name);
    // The offset of an x(PC) operand to a label, as an extension word.
    HandProgram& pc_offset_to(const std::string& name);
    // A relative jump (0x2000..0x3C00 condition bits) to a label.
    HandProgram& jump(uint16_t condition, const std::string& name);
    HandProgram& call(const std::string& name);  // call #name
    // call #name as compiled code has it: the link relocates its address
    // word against the symbol name.
    HandProgram& relocated_call(const std::string& name);
    HandProgram& branch(const std::string& name);  // br #name
    // A function pointer: a word of the func_lit table, placed at
    // FUNC_LIT_ADDRESS, holding the label's address; gives the word's
    // address.
    uint32_t pointer(const std::string& name);

    // The text words with every label resolved.
    std::vector<uint16_t> text() const;
    uint32_t address(const std::string& name) const;
    // The object module text: area text with the symbols, an empty
    // func_lit area and the reset vector.
    std::string object() const;

private:
    uint32_t base_;
    std::vector<uint16_t> words_;
    std::map<std::string, uint32_t> labels_;  // offsets
    std::vector<std::pair<std::string, uint32_t>> symbols_;
    std::vector<std::pair<size_t, std::string>> absolute_, relative_, pc_relative_, relocated_;
    std::vector<std::string> pointers_;
};

inline constexpr uint32_t FUNC_LIT_ADDRESS = 0xBF00;
inline constexpr uint16_t JMP = 0x3C00, JNE = 0x2000, JEQ = 0x2400, JNC = 0x2800, JC = 0x2C00, JN = 0x3000,
                          JGE = 0x3400, JL = 0x3800, RET = 0x4130;

// A link of the program with options and what its run left.
struct HandRun {
    LinkResult link;
    std::string map;
    std::vector<uint8_t> ram;  // 0x200.. as the simulator left it
    long pc = -1;
};

// Links the program (text at 0xC000, func_lit at FUNC_LIT_ADDRESS) into
// dir/out with -m and the options, runs the HEX file
// to the label "stop" and dumps ram_bytes from 0x200.
HandRun link_and_run(const TempDir& dir, const HandProgram& program, const std::vector<std::string>& options,
                     uint32_t ram_bytes = 16);

}  // namespace lodex::testing
