// The relocated fields that touch the code Trimwise may change: every field
// that relocation patched whose place or named address lies in the stretch
// (the text, and the -elim area before it). Relocation knows for each field
// where it lies, what kind of field it is and which symbol or area it names;
// the compressor does not have to guess these from the decoded image.
//
// Filled during the second pass, after each record is relocated and stored;
// read by the compressor (references that keep code alive, the translation
// of every absolute field after a rewrite, the refusal of fields that cannot
// be translated, the check of the rewritten image).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lodex {

struct AreaSection;
struct Link;
struct Module;
struct Symbol;

enum class FieldKind : uint8_t {
    Word16,      // a 16-bit address
    Addr20,      // a 20-bit address: low 16 bits here, the top four in another instruction word
    Long32,      // a 32-bit value
    Jump10,      // the 10-bit word offset of a jump instruction
    Byte,        // one byte of an address (low or high)
    PcRelative,  // a 16-bit offset from the field's own address
};

const char* field_kind_name(FieldKind kind);

struct RelocatedField {
    uint32_t address = 0;  // of the field's first byte
    int map = 0;           // memory map 0 (relocatable areas) or 2 (absolute areas)
    FieldKind kind = FieldKind::Word16;
    bool high_byte = false;  // Byte: the field keeps the high byte of the address
    // The address the field names, as the processor reaches it: an absolute
    // field's value, the jump's or PC-relative operand's target.
    uint32_t value = 0;
    // The address of the symbol or section the entry named: value less the
    // offset the field added to it.
    uint32_t base = 0;
    // What the relocation entry named: a symbol, or else a section of an area.
    const Symbol* symbol = nullptr;
    const AreaSection* section = nullptr;
    // The section whose record holds the field (its module is the one to blame).
    const AreaSection* place = nullptr;

    // The width of the field in the image, in bytes.
    uint32_t width() const;
    // "module 'm', symbol 's'" or "area 'a'": for messages.
    std::string describe() const;
};

// The stretches whose addresses a compressor run may change, and the fields
// that touch them, in the order relocation met them.
struct RelocatedFields {
    struct Stretch {
        uint32_t start;
        uint32_t end;  // one past the last byte
    };
    std::vector<Stretch> stretches;
    std::vector<RelocatedField> fields;

    bool active() const { return !stretches.empty(); }
    bool in_stretch(uint32_t address) const;
    // The field lies in the stretch, or it or the symbol or section it is
    // relative to names an address in it.
    bool touches_stretch(const RelocatedField& f) const;
};

// Before the second pass: the stretches come from "__text_start" and
// "__text_end", the 'text' area and, with -elim:<area>, that area. Without
// a compressor option nothing is recorded.
void begin_field_record(Link& lk);

}  // namespace lodex
