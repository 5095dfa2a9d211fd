/*
 * Keeps the address stretches taken from the code areas when compression is on, and tells whether
 * a relocated field touches one. begin_field_record copies area bounds and symbol values, so it
 * must run once these are settled; the tests then see only the copies. With compression off no
 * stretch exists and both tests give false.
 */
#include "link/relocated_fields.h"

#include "link/link.h"

namespace lodex {

const char* field_kind_name(FieldKind kind) {
    switch (kind) {
    case FieldKind::Word16: return "16-bit address";
    case FieldKind::Addr20: return "20-bit address";
    case FieldKind::Long32: return "32-bit value";
    case FieldKind::Jump10: return "jump offset";
    case FieldKind::Byte: return "byte of an address";
    case FieldKind::PcRelative: return "PC-relative offset";
    }
    return "field";
}

uint32_t RelocatedField::width() const {
    switch (kind) {
    case FieldKind::Long32: return 4;
    case FieldKind::Byte: return 1;
    default: return 2;
    }
}

std::string RelocatedField::describe() const {
    std::string text = "module '";
    // A missing module or area becomes "?", so a partly filled field can still be described.
    text += place && place->module ? place->module->name : std::string("?");
    text += "', ";
    if (symbol) {
        text += "symbol '" + symbol->name + "'";
    } else {
        text += "area '";
        text += section && section->area ? section->area->name : std::string("?");
        text += "'";
    }
    return text;
}

bool RelocatedFields::in_stretch(uint32_t address) const {
    // The end is exclusive: for 0x4400 to 0x4500, 0x44FF matches and 0x4500 does not. Stretches
    // may overlap, as the first match decides.
    for (const Stretch& s : stretches)
        if (address >= s.start && address < s.end) return true;
    return false;
}

bool RelocatedFields::touches_stretch(const RelocatedField& f) const {
    // The field's own address counts only in map 0; its value and base count in any map.
    return in_stretch(f.value) || in_stretch(f.base) || (f.map == 0 && in_stretch(f.address));
}

void begin_field_record(Link& lk) {
    RelocatedFields& record = lk.fields;
    record.stretches.clear();
    record.fields.clear();
    const LinkOptions& o = lk.options;
    if (o.compress == 0) return;
    auto add = [&](uint32_t start, uint32_t end) {
        // Drops empty or reversed bounds.
        if (end > start) record.stretches.push_back({start, end});
    };
    uint32_t start, end;
    if (symbol_find_value(lk, "__text_start", start) && symbol_find_value(lk, "__text_end", end)) add(start, end);
    if (const Area* text = lk.areas.find("text")) add(text->address, text->address + text->size);
    if ((o.compress & COMPRESS_ELIM) && o.elim_area != "text")
        if (const Area* area = lk.areas.find(o.elim_area)) add(area->address, area->address + area->size);
}

}  // namespace lodex
