#include "link/import/lodex_object.h"

#include <algorithm>

#include "link/relocation.h"
#include "util/format.h"

namespace lodex::import {

namespace {

// A T record holds two address values and up to 14 data values.
constexpr size_t kDataValues = MAX_TEXT_VALUES - 2;

std::string hex2(uint32_t v) { return strprintf("%02X", v & 0xFF); }

std::string hex(uint32_t v) { return strprintf("%X", v); }

// Where each symbol's S record stands: definitions after the A record of
// their section, in section order, then references and absolute ones.
std::vector<uint32_t> symbol_order(const LodexObject& object) {
    std::vector<uint32_t> order;
    for (size_t s = 0; s < object.sections.size(); ++s)
        for (uint32_t i = 0; i < object.symbols.size(); ++i)
            if (object.symbols[i].kind == SymbolKind::definition && object.symbols[i].section == static_cast<int>(s))
                order.push_back(i);
    for (uint32_t i = 0; i < object.symbols.size(); ++i)
        if (object.symbols[i].kind != SymbolKind::definition) order.push_back(i);
    return order;
}

void write_symbol(std::ostream& out, const LodexSymbol& s) {
    const char* type = s.kind == SymbolKind::definition ? "Def" : s.kind == SymbolKind::absolute ? "Equ" : "Ref";
    out << "S " << s.name << " " << type << " " << hex(s.kind == SymbolKind::reference ? 0 : s.value) << "\n";
}

// One T record and its R record: data values and the fields among them.
struct Record {
    std::vector<uint32_t> values;  // data values, byte fields carrying an extra one
    std::vector<std::pair<size_t, const LodexField*>> fields;  // position among values
};

void write_record(std::ostream& out, size_t slot, uint32_t address, const Record& r,
                  const std::vector<uint32_t>& symbol_slot) {
    out << "T " << hex2(address) << " " << hex2(address >> 8);
    for (uint32_t v : r.values) out << " " << hex2(v);
    out << "\nR 00 00 " << hex2(static_cast<uint32_t>(slot)) << " " << hex2(static_cast<uint32_t>(slot >> 8));
    for (const auto& [position, f] : r.fields) {
        uint32_t index = f->symbol ? symbol_slot[f->target] : f->target;
        uint32_t mode = f->mode | (f->symbol ? REL_SYMBOL : 0);
        out << " " << hex2(mode) << " " << hex2(static_cast<uint32_t>(position + 2)) << " " << hex2(index) << " "
            << hex2(index >> 8);
    }
    out << "\n";
}

void write_section_bytes(std::ostream& out, const LodexSection& section, size_t slot,
                         const std::vector<uint32_t>& symbol_slot) {
    Record record;
    uint32_t record_start = 0;
    auto flush = [&](uint32_t next) {
        if (!record.values.empty()) write_record(out, slot, section.base + record_start, record, symbol_slot);
        record = Record{};
        record_start = next;
    };
    auto field = section.fields.begin();
    uint32_t offset = 0;
    while (offset < section.size) {
        if (field != section.fields.end() && field->offset == offset) {
            const uint32_t width = field_width(field->mode);
            const size_t values = (field->mode & REL_BYTE) ? 2 : width;
            if (record.values.size() + values > kDataValues) flush(offset);
            record.fields.emplace_back(record.values.size(), &*field);
            for (uint32_t i = 0; i < width; ++i) record.values.push_back(section.bytes[offset + i]);
            // A byte field is written as a 16-bit value of which the linker
            // keeps the low byte.
            if (field->mode & REL_BYTE) record.values.push_back(0);
            offset += width;
            ++field;
            continue;
        }
        if (record.values.size() + 1 > kDataValues) flush(offset);
        record.values.push_back(section.bytes[offset]);
        ++offset;
    }
    flush(offset);
}

}  // namespace

uint32_t field_width(uint8_t mode) {
    if ((mode & REL_LONG) == REL_LONG) return 4;
    if (mode & REL_BYTE) return 1;
    return 2;
}

void write_lodex_object(std::ostream& out, const LodexObject& object) {
    for (const std::string& c : object.comments) out << "; " << c << "\n";
    const std::vector<uint32_t> order = symbol_order(object);
    std::vector<uint32_t> symbol_slot(object.symbols.size());
    for (uint32_t slot = 0; slot < order.size(); ++slot) symbol_slot[order[slot]] = slot;

    out << "XL\n";
    out << "H " << hex(static_cast<uint32_t>(object.sections.size())) << " areas "
        << hex(static_cast<uint32_t>(object.symbols.size())) << " global symbols\n";
    out << "M " << object.module << "\n";
    size_t next = 0;
    for (size_t s = 0; s < object.sections.size(); ++s) {
        const LodexSection& section = object.sections[s];
        for (const std::string& origin : section.origins) out << "; " << origin << "\n";
        out << "A " << section.area << " size " << hex(section.size) << " flags " << hex(section.flags) << "\n";
        while (next < order.size() && object.symbols[order[next]].kind == SymbolKind::definition &&
               object.symbols[order[next]].section == static_cast<int>(s))
            write_symbol(out, object.symbols[order[next++]]);
        for (const std::string& record : section.debug_records) out << record << "\n";
    }
    while (next < order.size()) write_symbol(out, object.symbols[order[next++]]);
    for (size_t s = 0; s < object.sections.size(); ++s)
        if (object.sections[s].has_bytes) write_section_bytes(out, object.sections[s], s, symbol_slot);
}

}  // namespace lodex::import
