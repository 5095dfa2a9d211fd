/*
 * Parses the bytes of a COFF file into a CoffFile and renders that as text for comparison.
 * read_coff walks the file from front to back: headers, text bytes, line table, symbols and
 * strings, each expected right after the one before. It loads the string table ahead of the
 * symbols, because long names are looked up in it. Ranges are checked through Bytes before use,
 * and the first mismatch throws CoffFormatError. describe_coff needs only the finished CoffFile
 * and decodes auxiliary entries by the class of their symbol.
 */
#include "support/coff_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "util/format.h"

namespace lodex::testing {

namespace {

// Bounds-checked little-endian access. It holds a reference, so the vector must outlive it.
struct Bytes {
    const std::vector<uint8_t>& data;
    void need(size_t offset, size_t count, const char* what) const {
        // Compares count with the bytes left instead of adding it to offset, so a huge value
        // cannot wrap around. In a file of 130 bytes, offset 128 allows a count of 2 but not 3.
        if (offset > data.size() || count > data.size() - offset)
            throw CoffFormatError(strprintf("%s at %zu runs past the end of the file (%zu bytes)", what, offset,
                                            data.size()));
    }
    uint16_t u16(size_t o) const {
        need(o, 2, "field");
        return static_cast<uint16_t>(data[o] | (data[o + 1] << 8));
    }
    // The high half is widened to unsigned before the shift; as a plain int it could be shifted
    // into the sign bit.
    uint32_t u32(size_t o) const { return u16(o) | (static_cast<uint32_t>(u16(o + 2)) << 16); }
};

// A name that fills all eight bytes has no terminator, so the length is capped at 8.
std::string fixed_name(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 8));
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += strprintf("%02X", b);
    return s;
}

const char* class_name(uint8_t c) {
    switch (c) {
        case 0: return "none";
        case 1: return "auto";
        case 2: return "external";
        case 3: return "static";
        case 8: return "struct-member";
        case 10: return "struct-tag";
        case 11: return "union-member";
        case 12: return "union-tag";
        case 17: return "register-param";
        case 18: return "bit-field";
        case 100: return "block";
        case 101: return "function";
        case 102: return "end-of-struct";
        case 103: return "file";
        default: return "?";
    }
}

// The order of the tests matters, since whatever matches none of them gets the general layout at
// the end. Each form also prints the raw bytes, so a difference outside the decoded fields still
// shows in a comparison.
std::string describe_aux(const CoffSymbol& s, size_t k) {
    const std::vector<uint8_t>& a = s.aux[k];
    if (s.storage_class == 103) {
        std::string piece(reinterpret_cast<const char*>(a.data()), strnlen(reinterpret_cast<const char*>(a.data()), 14));
        return strprintf("name piece \"%s\" raw %s", piece.c_str(), hex_bytes(a).c_str());
    }
    if (s.storage_class == 100 || s.storage_class == 101)
        return strprintf("line %u raw %s", aux32(a, 4), hex_bytes(a).c_str());
    // Only the first entry of an external symbol has this layout; later ones fall through to the
    // general form.
    if (s.storage_class == 2 && k == 0)
        return strprintf("size %u line-pointer %u end-index %u raw %s", aux32(a, 4), aux32(a, 8), aux32(a, 12),
                         hex_bytes(a).c_str());
    // Other static symbols share class 3, so the name has to pick out the section symbols.
    if (s.storage_class == 3 && (s.name == ".text" || s.name == ".bss"))
        return strprintf("length %u relocations %u lines %u raw %s", aux32(a, 0), aux16(a, 4), aux16(a, 6),
                         hex_bytes(a).c_str());
    if (s.storage_class == 10 || s.storage_class == 12)
        return strprintf("size %u next-index %u raw %s", aux16(a, 6), aux32(a, 12), hex_bytes(a).c_str());
    if (s.storage_class == 102)
        return strprintf("tag-index %u size %u raw %s", aux32(a, 0), aux16(a, 6), hex_bytes(a).c_str());
    return strprintf("tag-index %u size %u dims %u %u %u %u raw %s", aux32(a, 0), aux16(a, 6), aux16(a, 8),
                     aux16(a, 10), aux16(a, 12), aux16(a, 14), hex_bytes(a).c_str());
}

}  // namespace

// Low byte first: 34 12 reads as 0x1234. An entry that is too short makes at() throw
// std::out_of_range.
uint16_t aux16(const std::vector<uint8_t>& aux, size_t offset) {
    return static_cast<uint16_t>(aux.at(offset) | (aux.at(offset + 1) << 8));
}
uint32_t aux32(const std::vector<uint8_t>& aux, size_t offset) {
    return aux16(aux, offset) | (static_cast<uint32_t>(aux16(aux, offset + 2)) << 16);
}

// Table indexes count auxiliary entries, so they are not positions in symbols: after a symbol at 0
// with two such entries, the next has index 3. Asking for 1 or 2 gives null.
const CoffSymbol* CoffFile::at(size_t index) const {
    for (const CoffSymbol& s : symbols)
        if (s.index == index) return &s;
    return nullptr;
}

// With duplicate names the first in table order wins. The pointer refers into symbols and lasts
// only while that vector is left unchanged.
const CoffSymbol* CoffFile::find(const std::string& name) const {
    for (const CoffSymbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

CoffFile read_coff(const std::vector<uint8_t>& data) {
    Bytes b{data};
    CoffFile f;
    f.file_size = data.size();
    // 128 is 20 bytes of file header, 28 of optional header and two section headers of 40. This
    // one check covers the direct copies from the headers below.
    b.need(0, 128, "headers");
    f.magic = b.u16(0);
    f.section_count = b.u16(2);
    f.timestamp = b.u32(4);
    f.symbol_offset = b.u32(8);
    f.symbol_count = b.u32(12);
    f.optional_size = b.u16(16);
    f.flags = b.u16(18);
    if (f.magic != 0x0A12) throw CoffFormatError(strprintf("magic %04X", f.magic));
    // The fixed offsets used from here on hold only for these two sizes.
    if (f.section_count != 2 || f.optional_size != 28) throw CoffFormatError("section count or optional header size");
    f.optional_magic = b.u16(20);
    f.optional_flags = b.u16(22);
    f.optional_rest.assign(data.begin() + 24, data.begin() + 48);
    for (size_t k = 0; k < 2; ++k) {
        // The section headers start at 48 and 88.
        size_t o = 48 + 40 * k;
        CoffSection s;
        s.name = fixed_name(&data[o]);
        s.physical = b.u32(o + 8);
        s.virtual_address = b.u32(o + 12);
        s.size = b.u32(o + 16);
        s.raw_offset = b.u32(o + 20);
        s.reloc_offset = b.u32(o + 24);
        s.line_offset = b.u32(o + 28);
        s.reloc_count = b.u16(o + 32);
        s.line_count = b.u16(o + 34);
        s.flags = b.u32(o + 36);
        f.sections.push_back(s);
    }
    // The first section is taken as the text whatever its name; for the second only the header
    // fields are kept.
    const CoffSection& text = f.sections[0];
    if (text.raw_offset != 128) throw CoffFormatError("text raw data offset");
    b.need(text.raw_offset, text.size, "raw data");
    f.text.assign(data.begin() + text.raw_offset, data.begin() + text.raw_offset + text.size);
    if (text.line_offset != 128 + text.size) throw CoffFormatError("line table offset");
    // size_t keeps the product from being computed in a narrower type.
    b.need(text.line_offset, size_t{6} * text.line_count, "line table");
    for (size_t k = 0; k < text.line_count; ++k) {
        size_t o = text.line_offset + 6 * k;
        f.lines.push_back(CoffLine{b.u32(o), b.u16(o + 4)});
    }
    // A line entry takes six bytes: with 100 bytes of text and three lines, the line table is at
    // 228 and the symbols must start at 246.
    if (f.symbol_offset != text.line_offset + 6u * text.line_count)
        throw CoffFormatError("symbol table does not follow the line table");
    b.need(f.symbol_offset, size_t{18} * f.symbol_count, "symbol table");
    size_t strings_at = f.symbol_offset + size_t{18} * f.symbol_count;
    // A file may end right after its symbols; strings then stays empty, and any nonzero string
    // offset is rejected below.
    if (strings_at < data.size()) {
        uint32_t length = b.u32(strings_at);
        // The length counts its own four bytes and must reach exactly to the end of the file.
        // Those bytes stay in strings, so symbol offsets index it directly.
        if (strings_at + length != data.size()) throw CoffFormatError("string table length");
        f.strings.assign(data.begin() + strings_at, data.end());
    }
    for (size_t index = 0; index < f.symbol_count;) {
        size_t o = f.symbol_offset + 18 * index;
        CoffSymbol s;
        s.index = index;
        // Four zero bytes in place of a name mean that the next four hold an offset into the
        // string table.
        if (b.u32(o) == 0) {
            s.long_name = true;
            s.string_offset = b.u32(o + 4);
            if (s.string_offset == 0) {
                s.long_name = false;  // the empty name of a structure's end
            } else {
                // Offsets below 4 would point into the length word.
                if (s.string_offset < 4 || s.string_offset >= f.strings.size())
                    throw CoffFormatError(strprintf("symbol %zu: string offset %u", index, s.string_offset));
                const char* start = reinterpret_cast<const char*>(f.strings.data()) + s.string_offset;
                size_t room = f.strings.size() - s.string_offset;
                size_t len = strnlen(start, room);
                // strnlen returns room itself when it finds no zero byte.
                if (len == room) throw CoffFormatError("unterminated string");
                s.name.assign(start, len);
            }
        } else {
            s.name = fixed_name(&data[o]);
        }
        s.value = b.u32(o + 8);
        // The cast restores negative section numbers: 0xFFFF becomes -1.
        s.section = static_cast<int16_t>(b.u16(o + 12));
        s.type = b.u16(o + 14);
        s.storage_class = data[o + 16];
        uint8_t aux_count = data[o + 17];
        // Must come before the copies below. In a table of 5 entries, a symbol at index 3 may have
        // one auxiliary entry but not two.
        if (index + 1 + aux_count > f.symbol_count)
            throw CoffFormatError(strprintf("symbol %zu: auxiliary entries past the table", index));
        for (size_t k = 1; k <= aux_count; ++k) {
            size_t a = o + 18 * k;
            s.aux.emplace_back(data.begin() + a, data.begin() + a + 18);
        }
        // Steps over the auxiliary entries, so the next pass starts at a main entry.
        index += 1 + aux_count;
        f.symbols.push_back(std::move(s));
    }
    return f;
}

CoffFile read_coff_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CoffFormatError("cannot open " + path);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return read_coff(bytes);
}

std::string describe_coff(const CoffFile& f) {
    std::string s;
    s += strprintf("header magic %04X sections %u timestamp %u symbols-at %u symbols %u optional %u flags %04X\n",
                   f.magic, f.section_count, f.timestamp, f.symbol_offset, f.symbol_count, f.optional_size, f.flags);
    s += strprintf("optional magic %04X flags %04X rest %s\n", f.optional_magic, f.optional_flags,
                   hex_bytes(f.optional_rest).c_str());
    for (const CoffSection& c : f.sections)
        s += strprintf("section %s paddr %X vaddr %X size %u raw %u relocs-at %u lines-at %u relocs %u lines %u "
                       "flags %X\n",
                       c.name.c_str(), c.physical, c.virtual_address, c.size, c.raw_offset, c.reloc_offset,
                       c.line_offset, c.reloc_count, c.line_count, c.flags);
    s += "text " + hex_bytes(f.text) + "\n";
    for (const CoffLine& l : f.lines) s += strprintf("line %u at %X\n", l.line, l.address);
    for (const CoffSymbol& y : f.symbols) {
        // The temporary string behind c_str() lives until the end of the full statement, long
        // enough for the outer call.
        s += strprintf("[%zu] %s%s value %X section %d type %X class %u %s aux %zu\n", y.index, y.name.c_str(),
                       y.long_name ? strprintf(" (string %u)", y.string_offset).c_str() : "", y.value, y.section,
                       y.type, y.storage_class, class_name(y.storage_class), y.aux.size());
        for (size_t k = 0; k < y.aux.size(); ++k) s += "    " + describe_aux(y, k) + "\n";
    }
    if (!f.strings.empty()) {
        s += strprintf("strings length %u\n", aux32(std::vector<uint8_t>(f.strings.begin(), f.strings.begin() + 4), 0));
        // Starts after the length word and moves past each string and its zero byte: "main" at 4
        // puts the next at 9. An empty string still advances o by one, so the loop ends.
        for (size_t o = 4; o < f.strings.size();) {
            const char* start = reinterpret_cast<const char*>(f.strings.data()) + o;
            std::string text(start, strnlen(start, f.strings.size() - o));
            s += strprintf("string %zu \"%s\"\n", o, text.c_str());
            o += text.size() + 1;
        }
    }
    return s;
}

}  // namespace lodex::testing
