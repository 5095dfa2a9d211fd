// The MSP430 instruction decoder and printer used by Trimwise. The decoder
// is table driven and knows nothing about symbols or relocation: from the
// little-endian words at a read position it yields the instruction's length,
// its operands (mode and register), and which opcode it is. The printer turns
// the last decoded instruction into one line of disassembly for the dump
// files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lodex {

// Operand mode codes, shared by source and destination operands.
inline constexpr uint8_t MODE_NONE = 0;
inline constexpr uint8_t MODE_CONST_0 = 1;   // R3, As 0
inline constexpr uint8_t MODE_CONST_1 = 2;   // R3, As 1
inline constexpr uint8_t MODE_CONST_2 = 3;   // R3, As 2
inline constexpr uint8_t MODE_CONST_4 = 4;   // R2, As 2
inline constexpr uint8_t MODE_CONST_8 = 5;   // R2, As 3
inline constexpr uint8_t MODE_CONST_M1 = 6;  // R3, As 3
inline constexpr uint8_t MODE_REGISTER = 7;
inline constexpr uint8_t MODE_INDEXED = 8;    // x(Rn)
inline constexpr uint8_t MODE_SYMBOLIC = 9;   // x(PC)
inline constexpr uint8_t MODE_ABSOLUTE = 10;  // &addr, x(SR)
inline constexpr uint8_t MODE_IMMEDIATE = 11; // #n, @PC+
inline constexpr uint8_t MODE_INDIRECT = 12;  // @Rn
inline constexpr uint8_t MODE_AUTOINC = 13;   // @Rn+

// The modes whose operand is carried by an extension word.
constexpr bool has_extension_word(uint8_t mode) { return mode >= MODE_INDEXED && mode <= MODE_IMMEDIATE; }

inline constexpr uint8_t REG_PC = 0;
inline constexpr uint8_t REG_SP = 1;
inline constexpr uint8_t REG_SR = 2;

// Printer operand forms.
inline constexpr uint8_t FORM_NONE = 0;
inline constexpr uint8_t FORM_ONE = 1;
inline constexpr uint8_t FORM_TWO = 2;
inline constexpr uint8_t FORM_JUMP = 3;

// Internal opcode numbers.
inline constexpr uint8_t OP_RRC = 0x01;
inline constexpr uint8_t OP_SWPB = 0x02;
inline constexpr uint8_t OP_RRA = 0x03;
inline constexpr uint8_t OP_SXT = 0x04;
inline constexpr uint8_t OP_PUSH = 0x05;
inline constexpr uint8_t OP_MOV = 0x06;
inline constexpr uint8_t OP_ADD = 0x07;
inline constexpr uint8_t OP_ADDC = 0x08;
inline constexpr uint8_t OP_SUBC = 0x09;
inline constexpr uint8_t OP_SUB = 0x0A;
inline constexpr uint8_t OP_CMP = 0x0B;
inline constexpr uint8_t OP_DADD = 0x0C;
inline constexpr uint8_t OP_BIT = 0x0D;
inline constexpr uint8_t OP_BIC = 0x0E;
inline constexpr uint8_t OP_BIS = 0x0F;
inline constexpr uint8_t OP_XOR = 0x10;
inline constexpr uint8_t OP_AND = 0x11;
inline constexpr uint8_t OP_MOVA = 0x12;
inline constexpr uint8_t OP_CMPA = 0x13;
inline constexpr uint8_t OP_ADDA = 0x14;
inline constexpr uint8_t OP_SUBA = 0x15;
inline constexpr uint8_t OP_RXXM_A = 0x16;
inline constexpr uint8_t OP_RXXM_W = 0x17;
// MSP430X words outside the classic groups. The compressor never moves
// them; they are decoded only so that the walk keeps its step.
inline constexpr uint8_t OP_PUSHM = 0x18;     // 0x1400..0x15FF, one word
inline constexpr uint8_t OP_POPM = 0x19;      // 0x1600..0x17FF, one word
inline constexpr uint8_t OP_EXTENDED = 0x1A;  // 0x1800..0x1FFF prefix with the instruction it extends
inline constexpr uint8_t OP_UNDEFINED = 0x1B; // 0x13C0..0x13FF, and a prefix that extends nothing
inline constexpr uint8_t OP_CALL = 0x52;      // call and calla
inline constexpr uint8_t OP_RETI = 0x53;
inline constexpr uint8_t OP_JNE = 0x94;
inline constexpr uint8_t OP_JEQ = 0x95;
inline constexpr uint8_t OP_JNC = 0x96;
inline constexpr uint8_t OP_JC = 0x97;
inline constexpr uint8_t OP_JN = 0x98;
inline constexpr uint8_t OP_JGE = 0x99;
inline constexpr uint8_t OP_JL = 0x9A;
inline constexpr uint8_t OP_JMP = 0x9B;

constexpr bool is_jump(uint8_t id) { return id >= OP_JNE && id <= OP_JMP; }
// The opcodes that only exist so the walk can step over MSP430X code.
constexpr bool is_msp430x_word(uint8_t id) { return id >= OP_PUSHM && id <= OP_UNDEFINED; }

// One row of an opcode table. The operand fields are zero in the tables and
// are filled by decoding.
struct OpcodeEntry {
    uint8_t id;
    char mnemonic[6];  // NUL-padded, at most five characters
    uint8_t form;
    uint8_t src_reg;
    uint8_t src_mode;
    uint8_t dst_reg;
    uint8_t dst_mode;
};

extern const uint8_t kSourceModes[4][16];       // [As][register]
extern const uint8_t kDestinationModes[2][16];  // [Ad][register]
extern const char* const kRegisterNames[16];
extern const OpcodeEntry kDoubleOperandOps[12];  // top nibble 4..15
extern const OpcodeEntry kSingleOperandOps[7];   // top nibble 1, bits 9..7
extern const OpcodeEntry kJumpOps[8];            // top nibble 2..3, bits 12..10
extern const OpcodeEntry kAddressOps[16];        // top nibble 0, bits 7..4
extern const OpcodeEntry kCallaOp;
extern const uint8_t kCallaModes[8];  // by bits 7..4 minus 4

inline constexpr size_t DECODER_TEXT_SIZE = 4096;
// An extended instruction is its prefix word, the instruction word and up
// to two extension words.
inline constexpr size_t MAX_INSTRUCTION_WORDS = 4;

struct Decoder {
    std::array<char, DECODER_TEXT_SIZE> out{};  // one NUL-terminated line
    const uint8_t* position = nullptr;
    const uint8_t* base = nullptr;
    // One past the last byte the decoder may read; words beyond it read as 0.
    const uint8_t* end = nullptr;
    uint16_t pc = 0;
    std::array<uint16_t, MAX_INSTRUCTION_WORDS> words{};
    uint8_t length = 0;
    OpcodeEntry entry{};
    // Part of the last instruction lies past end.
    bool truncated = false;
};

// Prepares the decoder for a walk over size bytes at bytes.
void decoder_start(Decoder& d, const uint8_t* bytes, size_t size);

void decode_instruction(Decoder& d);
void print_instruction(Decoder& d);
// Appends one operand at text and gives the new end of the text.
char* format_operand(Decoder& d, char* text, uint8_t mode, uint8_t reg, uint16_t extension, bool source);

// The low bits of value, sign-extended.
constexpr int sign_extend(uint16_t value, int bits) {
    const uint32_t mask = (1u << bits) - 1;
    const uint32_t low = value & mask;
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int>(low ^ sign) - static_cast<int>(sign);
}


// ---- fields that hold code addresses ---------------------------------------

// Where an instruction keeps its immediate call or branch target: call #a and
// mov #a,PC in the word after the instruction word; calla #a and mova #a,PC
// (bra) 20 bits, the top four in the instruction word; an extended
// instruction 20 bits, the low ones in the word after the instruction it
// prefixes and the top four in the prefix (bits 10..7 for a source operand,
// 3..0 for the operand of a single-operand instruction).
enum class TargetForm : uint8_t { Classic, Calla, Mova, ExtendedSource, ExtendedSingle };

TargetForm target_form(uint16_t first_word, uint16_t second_word);
uint32_t read_immediate_target(const uint8_t* instruction, TargetForm form);
// Keeps every other bit of the instruction.
void write_immediate_target(uint8_t* instruction, TargetForm form, uint32_t address);

// MOVA x(PC),Rn and MOVA Rn,x(PC) carry a 16-bit PC-relative index in their
// one extension word.
bool mova_pc_indexed(uint16_t w);

// A PC-relative (symbolic) offset of an instruction: its low 16 bits at byte
// offset low; a 20-bit offset has its top four bits in the instruction's
// first word from bit high_shift.
struct OffsetField {
    uint8_t low = 0;
    bool wide = false;
    uint8_t high_shift = 0;
};

// The PC-relative offsets of the instruction the decoder last decoded
// (classic, mova, calla and extended forms); gives how many (at most 2).
int pc_relative_fields(const Decoder& d, OffsetField fields[2]);
// Adds delta to the offset, in its 16 or 20 bits.
void add_to_offset_field(uint8_t* instruction, const OffsetField& field, uint32_t delta);
// The offset as it stands, in its 16 or 20 bits.
uint32_t read_offset_field(const uint8_t* instruction, const OffsetField& field);
// The address an offset reaches from the address of its own field, as the
// processor forms it (16 or 20 bits).
inline uint32_t pc_relative_address(uint32_t field_address, const OffsetField& field, uint32_t offset) {
    return (field_address + offset) & (field.wide ? 0xFFFFFu : 0xFFFFu);
}

}  // namespace lodex
