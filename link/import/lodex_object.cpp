#include "link/import/lodex_object.h"

#include <algorithm>
#include <array>

#include "link/relocation.h"
#include "util/format.h"

namespace lodex::import {

namespace {

// A T record holds two address values and up to 14 data values.
constexpr size_t kDataValues = MAX_TEXT_VALUES - 2;

// Where each symbol's S record stands: definitions after the A record of
// their section, in section order, then references and absolute ones.
std::vector<uint32_t> symbol_order(const LodexObject& object) {
    std::vector<std::vector<uint32_t>> defined(object.sections.size());
    std::vector<uint32_t> others;
    for (uint32_t i = 0; i < object.symbols.size(); ++i) {
        const LodexSymbol& s = object.symbols[i];
        if (s.kind != SymbolKind::definition) others.push_back(i);
        else if (s.section >= 0 && static_cast<size_t>(s.section) < defined.size()) defined[s.section].push_back(i);
    }
    std::vector<uint32_t> order;
    order.reserve(object.symbols.size());
    for (const std::vector<uint32_t>& in_section : defined) order.insert(order.end(), in_section.begin(), in_section.end());
    order.insert(order.end(), others.begin(), others.end());
    return order;
}

void write_symbol(std::string& out, const LodexSymbol& s) {
    const char* type = s.kind == SymbolKind::definition ? " Def " : s.kind == SymbolKind::absolute ? " Equ " : " Ref ";
    out += "S ";
    out += s.name;
    out += type;
    append_hex(out, s.kind == SymbolKind::reference ? 0 : s.value);
    out += '\n';
}

// One T record and its R record: data values and the fields among them.
// A field takes at least one value, so a record has room for every field.
struct Record {
    uint32_t start = 0;  // the section offset of its first value
    size_t count = 0;
    std::array<uint8_t, kDataValues> values{};  // byte fields carry an extra one
    size_t field_count = 0;
    std::array<std::pair<size_t, const LodexField*>, kDataValues> fields{};  // position among values
};

// The two lines of a record, each made in place and appended whole: a T
// line has at most 2 + 14 values, an R line 4 and 4 per field.
class RecordLine {
public:
    explicit RecordLine(const char* start) {
        while (*start) text_[length_++] = *start++;
    }
    // " XX": the low byte of value.
    void value(uint32_t value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text_[length_++] = ' ';
        text_[length_++] = kDigits[(value >> 4) & 0xF];
        text_[length_++] = kDigits[value & 0xF];
    }
    void append_to(std::string& out) {
        text_[length_++] = '\n';
        out.append(text_, length_);
    }

private:
    char text_[8 + 3 * (4 + 4 * kDataValues)];
    size_t length_ = 0;
};

void write_record(std::string& out, size_t slot, uint32_t address, const Record& r,
                  const std::vector<uint32_t>& symbol_slot) {
    RecordLine t("T");
    t.value(address);
    t.value(address >> 8);
    for (size_t v = 0; v < r.count; ++v) t.value(r.values[v]);
    t.append_to(out);
    RecordLine rl("R 00 00");
    rl.value(static_cast<uint32_t>(slot));
    rl.value(static_cast<uint32_t>(slot >> 8));
    for (size_t k = 0; k < r.field_count; ++k) {
        const auto& [position, f] = r.fields[k];
        const uint32_t index = f->symbol ? symbol_slot[f->target] : f->target;
        const uint32_t mode = f->mode | (f->symbol ? REL_SYMBOL : 0);
        for (uint32_t v : {mode, static_cast<uint32_t>(position + 2), index, index >> 8}) rl.value(v);
    }
    rl.append_to(out);
}

void write_section_bytes(std::string& out, const LodexSection& section, size_t slot,
                         const std::vector<uint32_t>& symbol_slot) {
    Record record;
    auto flush = [&](uint32_t next) {
        if (record.count != 0) write_record(out, slot, section.base + record.start, record, symbol_slot);
        record.count = 0;
        record.field_count = 0;
        record.start = next;
    };
    auto field = section.fields.begin();
    uint32_t offset = 0;
    while (offset < section.size) {
        if (field != section.fields.end() && field->offset == offset) {
            const uint32_t width = field_width(field->mode);
            const size_t values = (field->mode & REL_BYTE) ? 2 : width;
            if (record.count + values > kDataValues) flush(offset);
            record.fields[record.field_count++] = {record.count, &*field};
            for (uint32_t i = 0; i < width; ++i) record.values[record.count++] = section.bytes[offset + i];
            // A byte field is written as a 16-bit value of which the linker
            // keeps the low byte.
            if (field->mode & REL_BYTE) record.values[record.count++] = 0;
            offset += width;
            ++field;
            continue;
        }
        if (record.count + 1 > kDataValues) flush(offset);
        record.values[record.count++] = section.bytes[offset];
        ++offset;
    }
    flush(offset);
}

// Room for the text, so that it is written without growing: a T and an R
// record for every 14 bytes at most, and lines of names.
size_t text_size_estimate(const LodexObject& object) {
    size_t size = 64 + object.module.size();
    for (const std::string& c : object.comments) size += c.size() + 3;
    for (const LodexSymbol& s : object.symbols) size += s.name.size() + 16;
    for (const LodexSection& section : object.sections) {
        size += section.area.size() + 32;
        for (const std::string& origin : section.origins) size += origin.size() + 3;
        for (const std::string& record : section.debug_records) size += record.size() + 1;
        if (section.has_bytes) size += 3 * section.size + 4 * section.size / kDataValues + 12 * section.fields.size() + 32;
    }
    return size;
}

}  // namespace

uint32_t field_width(uint8_t mode) {
    if ((mode & REL_LONG) == REL_LONG) return 4;
    if (mode & REL_BYTE) return 1;
    return 2;
}

std::string lodex_object_text(const LodexObject& object) {
    std::string out;
    out.reserve(text_size_estimate(object));
    for (const std::string& c : object.comments) {
        out += "; ";
        out += c;
        out += '\n';
    }
    const std::vector<uint32_t> order = symbol_order(object);
    std::vector<uint32_t> symbol_slot(object.symbols.size());
    for (uint32_t slot = 0; slot < order.size(); ++slot) symbol_slot[order[slot]] = slot;

    out += "XL\nH ";
    append_hex(out, static_cast<uint32_t>(object.sections.size()));
    out += " areas ";
    append_hex(out, static_cast<uint32_t>(object.symbols.size()));
    out += " global symbols\nM ";
    out += object.module;
    out += '\n';
    size_t next = 0;
    for (size_t s = 0; s < object.sections.size(); ++s) {
        const LodexSection& section = object.sections[s];
        for (const std::string& origin : section.origins) {
            out += "; ";
            out += origin;
            out += '\n';
        }
        out += "A ";
        out += section.area;
        out += " size ";
        append_hex(out, section.size);
        out += " flags ";
        append_hex(out, section.flags);
        out += '\n';
        while (next < order.size() && object.symbols[order[next]].kind == SymbolKind::definition &&
               object.symbols[order[next]].section == static_cast<int>(s))
            write_symbol(out, object.symbols[order[next++]]);
        for (const std::string& record : section.debug_records) {
            out += record;
            out += '\n';
        }
    }
    while (next < order.size()) write_symbol(out, object.symbols[order[next++]]);
    for (size_t s = 0; s < object.sections.size(); ++s)
        if (object.sections[s].has_bytes) write_section_bytes(out, object.sections[s], s, symbol_slot);
    return out;
}

}  // namespace lodex::import
