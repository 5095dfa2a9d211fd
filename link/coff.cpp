/*
 * Builds a COFF file in memory from the linked image and the debug records, then writes it in one
 * piece. Symbol entries, line-number entries and long names grow in three tables held by the
 * link's CoffWriter, and an index or size that is known only later is stored afterwards into an
 * entry already made. coff_begin has to run first, because file positions of line numbers depend
 * on the text size it finds. Files, functions, lines, symbols and structures are then appended in
 * call order, coff_end_file settles open structure references, and coff_finish joins headers,
 * text, lines, symbols and strings.
 */
#include "link/coff.h"

#include <cstring>
#include <new>

#include "link/bytewriter.h"
#include "link/debug.h"
#include "link/link.h"
#include "link/mapfile.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "coff";

// Symbol entry fields.
constexpr size_t SYM_VALUE = 8;
constexpr size_t SYM_SECTION = 12;
constexpr size_t SYM_TYPE = 14;
constexpr size_t SYM_CLASS = 16;
// Count of the auxiliary entries that follow directly behind a symbol; add_aux keeps it up to
// date.
constexpr size_t SYM_NUMAUX = 17;

constexpr int16_t SECTION_DEBUG = -2;
// Positive section numbers count the section headers from 1, so these two must match the order in
// which coff_finish writes .text and .bss.
constexpr int16_t SECTION_TEXT = 1;
constexpr int16_t SECTION_BSS = 2;
constexpr uint32_t BSS_ADDRESS = 0x60;

// Gives a pointer into the table's own storage. It goes stale as soon as an append makes the table
// grow, so callers keep indices and fetch the pointer again after adding an entry.
uint8_t* entry_at(Link& lk, size_t index) { return lk.coff.symbols.at(index * COFF_SYMBOL_SIZE); }

// Names of up to 8 bytes stay inside the entry, padded by the zeros that append left there; one of
// exactly 8 bytes has no NUL. A longer name goes to the string table, and the entry then holds
// four zero bytes and the name's offset.
void set_name(Link& lk, size_t index, std::string_view name) {
    CoffWriter& w = lk.coff;
    if (name.size() <= 8) {
        std::memcpy(entry_at(lk, index), name.data(), name.size());
        return;
    }
    // The string table begins with its own size in 4 bytes, so the first name lands at offset 4
    // and no long name can have offset 0.
    if (w.strings.size_bytes() == 0) store_le32(w.strings.at(w.strings.append(4)), 4);
    size_t offset = w.strings.append(name.size() + 1);
    std::memcpy(w.strings.at(offset), name.data(), name.size());
    w.strings_used = true;
    uint8_t* e = entry_at(lk, index);
    store_le32(e, 0);
    store_le32(e + 4, static_cast<uint32_t>(offset));
    // The size counts its own 4 bytes and is renewed after each long name, so the table can be
    // written out at any moment: one 9-character name gives 4 + 10 = 14.
    store_le32(w.strings.at(0), static_cast<uint32_t>(w.strings.size_bytes()));
}

size_t add_entry(Link& lk, std::string_view name, uint32_t value, int16_t section, uint8_t storage_class) {
    // append gives a byte offset; dividing by the entry size turns it into the symbol index that
    // other entries refer to.
    size_t index = lk.coff.symbols.append(1) / COFF_SYMBOL_SIZE;
    set_name(lk, index, name);
    uint8_t* e = entry_at(lk, index);
    store_le32(e + SYM_VALUE, value);
    store_le16(e + SYM_SECTION, static_cast<uint16_t>(section));
    e[SYM_CLASS] = storage_class;
    return index;
}

// Appends an auxiliary entry of the entry (the last one written, with its
// auxiliary entries so far) and gives its index.
size_t add_aux(Link& lk, size_t entry) {
    size_t aux = lk.coff.symbols.append(1) / COFF_SYMBOL_SIZE;
    // Only the last symbol may gain an auxiliary entry: the new one lies at the end of the table,
    // and the count just says how many entries behind the symbol belong to it.
    entry_at(lk, entry)[SYM_NUMAUX] += 1;
    return aux;
}

int16_t section_of(Link& lk, size_t entry) {
    return static_cast<int16_t>(load_le16(entry_at(lk, entry) + SYM_SECTION));
}
void set_section(Link& lk, size_t entry, int16_t section) {
    store_le16(entry_at(lk, entry) + SYM_SECTION, static_cast<uint16_t>(section));
}

// The index the next entry will get; auxiliary entries count as well, as they take up places in
// the same table.
size_t next_index(Link& lk) { return lk.coff.symbols.entries(); }

// Line numbers follow the raw text in the file. The result is right only once coff_begin has set
// text_size, which must not change afterwards, since positions computed from it are stored in
// function entries.
uint32_t line_table_offset(const CoffWriter& w) { return COFF_HEADERS_SIZE + w.text_size; }

// Adds a line-number entry and gives its file position; 0 when the table
// is full (its count field holds 65535).
uint32_t add_line_entry(Link& lk, uint32_t address, uint16_t line) {
    CoffWriter& w = lk.coff;
    if (w.lines.entries() >= COFF_MAX_LINE_ENTRIES) {
        // The flag lets the error appear once, however many further lines are turned away.
        if (!w.line_table_full)
            diag_error(lk.diag, "COFF line-number table full: more than %u entries; the rest are left out",
                       COFF_MAX_LINE_ENTRIES);
        w.line_table_full = true;
        return 0;
    }
    uint32_t position = line_table_offset(w) + static_cast<uint32_t>(w.lines.size_bytes());
    uint8_t* p = w.lines.at(w.lines.append(1));
    store_le32(p, address);
    store_le16(p + 4, line);
    return position;
}

// An auxiliary entry holding a line number at offset 4.
void add_line_aux(Link& lk, size_t entry, int32_t line) {
    store_le32(entry_at(lk, add_aux(lk, entry)) + 4, static_cast<uint32_t>(line));
}

// Reads back what set_name stored. strnlen is needed for the short form because a name that fills
// all 8 bytes has no terminator.
std::string entry_name(Link& lk, size_t index) {
    const uint8_t* e = entry_at(lk, index);
    if (load_le32(e) == 0) {
        uint32_t offset = load_le32(e + 4);
        const CoffTable& strings = lk.coff.strings;
        if (offset < strings.size_bytes()) return reinterpret_cast<const char*>(strings.data() + offset);
        return {};
    }
    return std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8));
}

bool is_long_name(Link& lk, size_t index) {
    const uint8_t* e = entry_at(lk, index);
    return load_le32(e) == 0 && load_le32(e + 4) != 0;
}

// Stores the symbol index of a structure's tag at the start of the auxiliary entry. A tag without
// an index so far, for instance one used ahead of its definition, is remembered with the position
// to fill, and coff_end_file stores it later; owner serves only to name the symbol in the warning
// given there.
void coff_tag_reference(Link& lk, size_t aux, size_t owner, std::string_view tag) {
    long index = find_struct_tag(lk, tag, false);
    if (index >= 0) {
        store_le32(entry_at(lk, aux), static_cast<uint32_t>(index));
        return;
    }
    CoffWriter& w = lk.coff;
    if (w.pending.size() >= COFF_MAX_PENDING_TAGS) diag_internal_fatal(lk.diag, "COFF backpatch table overflowed");
    w.pending.push_back(PendingTag{aux, owner, std::string(tag)});
}

// The type text, read with bounds: past its end every character is NUL.
struct TypeCursor {
    std::string_view text;
    size_t i = 0;
    char peek(size_t ahead = 0) const { return i + ahead < text.size() ? text[i + ahead] : '\0'; }
    bool digit() const { return peek() >= '0' && peek() <= '9'; }
    // Stops at the first character that is not a digit and gives 0 when there is none; a number
    // beyond 32 bits wraps.
    uint32_t decimal() {
        uint32_t v = 0;
        while (digit()) v = v * 10 + static_cast<uint32_t>(text[i++] - '0');
        return v;
    }
    // An optional sign and digits, as %d reads them; false without digits.
    bool signed_decimal(int32_t& value) {
        bool negative = peek() == '-';
        if (peek() == '-' || peek() == '+') ++i;
        if (!digit()) return false;
        // Negating as unsigned lets -2147483648 through without signed overflow.
        value = static_cast<int32_t>(negative ? 0u - decimal() : decimal());
        return true;
    }
};

// Reads the part of an array type behind its 'A', "[size:dim:dim...]" with an optional 'k' after
// it, and leaves the cursor behind that. For "[20:2:5]" the auxiliary entry gets 20 at offset 6,
// then 2, 5, 0 and 0 from offset 8 on, each cut to 16 bits.
void map_array(Link& lk, size_t entry, TypeCursor& p) {
    size_t aux = add_aux(lk, entry);
    LODEX_CHECK_TEXT(kModule, "*p == '['", p.peek() == '[');
    ++p.i;
    uint32_t size = p.decimal();
    LODEX_CHECK_TEXT(kModule, "*p == ':'", p.peek() == ':');
    uint32_t dims[4] = {};
    size_t count = 0;
    do {
        ++p.i;  // the ':' before a dimension
        if (count == 4) {
            // The first four dimensions are kept; the rest are skipped up to the bracket so that
            // the check below still finds it.
            diag_warning(lk.diag, "COFF debug format does not support more than 4 dimensions in array type");
            while (p.peek() != '\0' && p.peek() != ']') ++p.i;
            break;
        }
        dims[count++] = p.decimal();
    } while (p.peek() == ':');
    LODEX_CHECK_TEXT(kModule, "*p == ']'", p.peek() == ']');
    ++p.i;
    // A 'k' behind the bracket puts the symbol into the text section; without it the symbol goes
    // to .bss, whatever section the caller gave.
    if (p.peek() == 'k') {
        set_section(lk, entry, SECTION_TEXT);
        ++p.i;
    } else {
        set_section(lk, entry, SECTION_BSS);
    }
    uint8_t* a = entry_at(lk, aux);
    store_le16(a + 6, size);
    for (size_t d = 0; d < 4; ++d) store_le16(a + 8 + 2 * d, dims[d]);
}

// Gives the 4-bit base type and leaves the cursor on the last character of its text, which
// coff_map_type steps over. For a plain letter the code is its position in kBaseTypes: 'C' gives
// 2, 'I' gives 4, 'i' gives 14.
unsigned map_base(Link& lk, size_t entry, TypeCursor& p) {
    static constexpr std::string_view kBaseTypes = "--CSILD-X---csil";
    char c = p.peek();
    if (c == 'V') return 12;
    // 'S' alone is a base type of its own; only a bracket behind it makes it a structure with a
    // tag. This test therefore has to come before the table lookup.
    if (c == 'S' && p.peek(1) == '[') {
        p.i += 2;
        size_t end = p.text.find(']', p.i);
        LODEX_CHECK_TEXT(kModule, "*p == ']'", end != std::string_view::npos);
        std::string_view tag = p.text.substr(p.i, end - p.i);
        size_t aux = add_aux(lk, entry);
        coff_tag_reference(lk, aux, entry, tag);
        p.i = end;
        return 8;
    }
    if (c == 'F') {
        ++p.i;
        int32_t first = 0, second = 0;
        // The && chain moves the cursor step by step, "[first:second]", and stops at the first
        // part that does not match, leaving read false.
        bool read = p.peek() == '[' && (++p.i, p.signed_decimal(first)) && p.peek() == ':' &&
                    (++p.i, p.signed_decimal(second));
        LODEX_CHECK_TEXT(kModule, "val == 2", read);
        LODEX_CHECK_TEXT(kModule, "*p == ']'", p.peek() == ']');
        uint8_t* e = entry_at(lk, entry);
        e[SYM_CLASS] = C_FIELD;
        // The value held the field's byte offset and now becomes a bit position: byte offset 2
        // with "F[3:5]" gives 2 * 8 + 3 = 19.
        store_le32(e + SYM_VALUE, load_le32(e + SYM_VALUE) * 8 + static_cast<uint32_t>(first));
        return 14;
    }
    // '-' marks unused codes in the table, so it must not be looked up: find would take it for
    // code 0.
    size_t position = c == '-' || c == '\0' ? std::string_view::npos : kBaseTypes.find(c);
    if (position == std::string_view::npos) {
        diag_plain(lk.diag, "type == %.*s\n", static_cast<int>(p.text.size()), p.text.data());
        consistency_failure("tymapper[i]", kModule, __LINE__);
    }
    return static_cast<unsigned>(position);
}

// "%d %s" from the start of a text (the size and the tag of a structure,
// the offset and name of a field), then the rest's first word when asked.
struct TextItems {
    int32_t number = 0;
    std::string words[2];
};

// Returns false when the number or one of the wanted words is missing. "2 count I" with two words
// gives 2, "count" and "I"; word_count may be at most 2, the size of items.words.
bool read_items(std::string_view text, size_t word_count, TextItems& items) {
    TypeCursor p{text};
    auto blanks = [&] {
        while (p.peek() == ' ' || p.peek() == '\t') ++p.i;
    };
    blanks();
    if (!p.signed_decimal(items.number)) return false;
    for (size_t w = 0; w < word_count; ++w) {
        blanks();
        size_t start = p.i;
        while (p.peek() != '\0' && p.peek() != ' ' && p.peek() != '\t') ++p.i;
        if (p.i == start) return false;
        items.words[w] = std::string(text.substr(start, p.i - start));
    }
    return true;
}

// A section header: its name, physical and virtual address, size, where its
// raw data and line numbers lie, and its flags; it has no relocations.
void write_section_header(ByteWriter& out, std::string_view name, uint32_t address, uint32_t size,
                          uint32_t raw_offset, uint32_t lines_offset, uint32_t line_count, uint32_t flags) {
    uint8_t field[8] = {};
    // The field is zero-padded and holds 8 bytes, so a longer name must not be passed.
    std::memcpy(field, name.data(), name.size());
    out.bytes(field, sizeof field);
    out.u32(address);
    out.u32(address);
    out.u32(size);
    out.u32(raw_offset);
    out.u32(0);  // relocations
    out.u32(lines_offset);
    out.u16(0);  // relocation count
    out.u16(line_count);
    out.u32(flags);
}

}  // namespace

// Adds count zeroed entries and returns the byte offset of the first, not its index. bytes_.size()
// serves as the capacity, doubled until the request fits, while used_ marks the end of the real
// contents. Growing moves the storage, so pointers taken earlier with at() become invalid.
size_t CoffTable::append(size_t count) {
    size_t need = used_ + count * entry_size_;
    if (need > bytes_.size()) {
        size_t capacity = bytes_.empty() ? initial_bytes_ : bytes_.size();
        while (capacity < need) capacity *= 2;
        try {
            bytes_.resize(capacity);
        } catch (const std::bad_alloc&) {
            consistency_failure(name_, kModule, __LINE__);
        } catch (const std::length_error&) {
            consistency_failure(name_, kModule, __LINE__);
        }
    }
    size_t offset = used_;
    // Callers rely on the zeros: name padding, terminators of long names, auxiliary counts and
    // fields that are never filled in are not written separately.
    std::memset(bytes_.data() + offset, 0, need - used_);
    used_ = need;
    return offset;
}

// Finds the span from the lowest to the highest written address of the memory map; unwritten gaps
// between them become part of the text section.
void coff_begin(Link& lk) {
    CoffWriter& w = lk.coff;
    const Image& map = find_memory_map(lk, 0);
    uint32_t first = 0, last = 0;
    bool any = false;
    for (uint32_t a = 0; a < map.size; ++a) {
        if (!map.written[a]) continue;
        if (!any) first = a;
        last = a;
        any = true;
    }
    // With no written byte the section is empty rather than the whole map.
    w.text_start = any ? first : 0;
    // The length is rounded up to a multiple of 4: bytes 0x100 to 0x104 are 5 long and give 8.
    w.text_size = any ? ((last - first + 1 + 3) & ~3u) : 0;
    // Without debug information this one entry, named after the output, stands for the source
    // files.
    if (lk.options.debug_level == 0) coff_begin_file(lk, name_with_extension(lk.options.base_name, "cof"));
}

void coff_begin_file(Link& lk, const std::string& name) {
    CoffWriter& w = lk.coff;
    std::string_view kept = name;
    // Rounded up, so that a last, partly filled piece of the name gets its own auxiliary entry.
    size_t aux_count = (kept.size() + COFF_FILE_NAME_PER_AUX - 1) / COFF_FILE_NAME_PER_AUX;
    if (aux_count > COFF_MAX_AUX) {
        diag_error(lk.diag, "COFF file name '%s' is longer than %zu characters", name.c_str(),
                   COFF_MAX_AUX * COFF_FILE_NAME_PER_AUX);
        aux_count = COFF_MAX_AUX;
        kept = kept.substr(0, COFF_MAX_AUX * COFF_FILE_NAME_PER_AUX);
    }
    // The .file entries form a chain: each one's value is the index of the next. It is stored
    // before the new entry is added, while next_index still names that entry's place.
    if (w.last_file >= 0) store_le32(entry_at(lk, static_cast<size_t>(w.last_file)) + SYM_VALUE, next_index(lk));
    size_t entry = add_entry(lk, ".file", 0, SECTION_DEBUG, C_FILE);
    w.last_file = static_cast<long>(entry);
    for (size_t k = 0; k < aux_count; ++k) {
        std::string_view piece = kept.substr(k * COFF_FILE_NAME_PER_AUX, COFF_FILE_NAME_PER_AUX);
        std::memcpy(entry_at(lk, add_aux(lk, entry)), piece.data(), piece.size());
    }
}

// Settles the references that coff_tag_reference left open, this time searching the structures of
// all files. It has to run after the structures they name have been written, since one without an
// index is not found. A tag that stays unknown gives a warning and leaves its field 0.
void coff_end_file(Link& lk) {
    CoffWriter& w = lk.coff;
    for (const PendingTag& ref : w.pending) {
        long index = find_struct_tag(lk, ref.tag, true);
        if (index >= 0) {
            store_le32(entry_at(lk, ref.aux_index), static_cast<uint32_t>(index));
            continue;
        }
        std::string name = entry_name(lk, ref.owner_index);
        diag_plain(lk.diag, "warning: COFF no struct tag '%s' found for symbol (%zu) ", ref.tag.c_str(), ref.owner_index);
        if (is_long_name(lk, ref.owner_index)) diag_plain(lk.diag, "%s\n", name.c_str());
        else diag_plain(lk.diag, "[%.8s]\n", name.c_str());
    }
    w.pending.clear();
}

namespace {

// One warning for the rows of a function whose line numbers do not fit,
// with their count: a function of generated code would give one per row.
void report_dropped_lines(Link& lk) {
    CoffWriter& w = lk.coff;
    if (w.dropped_lines == 1)
        diag_warning(lk.diag, "COFF line number %lld at %X does not fit its field and is left out",
                     static_cast<long long>(w.first_dropped_line), w.first_dropped_address);
    else if (w.dropped_lines > 1)
        diag_warning(lk.diag,
                     "COFF line numbers of %d rows of function '%s' (the first %lld at %X) do not fit their field "
                     "and are left out",
                     w.dropped_lines, w.line_function.c_str(), static_cast<long long>(w.first_dropped_line),
                     w.first_dropped_address);
    // Cleared so that the next function starts counting afresh and a repeated call reports
    // nothing.
    w.dropped_lines = 0;
}

}  // namespace

void coff_begin_function(Link& lk, const std::string& name, int32_t line, uint32_t address, const std::string& type,
                         uint32_t size) {
    CoffWriter& w = lk.coff;
    // Must precede the change of line_function, because the rows dropped so far belong to the
    // function before.
    report_dropped_lines(lk);
    w.line_function = name;
    // The previous function's auxiliary entry points at offset 12 to the entry of this one, whose
    // index is known only now. The last function keeps 0 there.
    if (w.last_function_aux >= 0)
        store_le32(entry_at(lk, static_cast<size_t>(w.last_function_aux)) + 12,
                   static_cast<uint32_t>(next_index(lk)));
    size_t entry = add_entry(lk, name, address, SECTION_TEXT, C_EXT);
    size_t aux = add_aux(lk, entry);
    w.last_function_aux = static_cast<long>(aux);
    store_le32(entry_at(lk, aux) + 4, size);
    store_le32(entry_at(lk, aux) + 8, add_line_entry(lk, static_cast<uint32_t>(entry), 0));
    // The type may add auxiliary entries to the function, so it has to be mapped before .bf
    // becomes the last entry.
    coff_map_type(lk, entry, type);
    size_t bf = add_entry(lk, ".bf", address, SECTION_TEXT, C_FCN);
    add_line_aux(lk, bf, line);
}

void coff_end_function(Link& lk, int32_t last_line) {
    report_dropped_lines(lk);
    size_t ef = add_entry(lk, ".ef", 0, SECTION_TEXT, C_FCN);
    add_line_aux(lk, ef, last_line);
}

void coff_block(Link& lk, const char* kind, int32_t line, uint32_t address) {
    size_t entry = add_entry(lk, kind[0] == '{' ? ".bb" : ".eb", address, SECTION_TEXT, C_BLOCK);
    add_line_aux(lk, entry, line);
}

void coff_add_line(Link& lk, int64_t line, uint32_t address) {
    if (line < 1 || line > 0xFFFF) {
        CoffWriter& w = lk.coff;
        if (w.dropped_lines++ == 0) {
            w.first_dropped_line = line;
            w.first_dropped_address = address;
        }
        return;
    }
    add_line_entry(lk, address, static_cast<uint16_t>(line));
}

void coff_add_symbol(Link& lk, const std::string& name, char kind, uint32_t value, const std::string& type,
                     int section) {
    // Kinds other than these four get storage class 0.
    uint8_t storage_class = kind == 'e' || kind == 's' ? C_STAT : kind == 'l' ? C_AUTO : kind == 'r' ? C_REGPARM : 0;
    if (kind == 'r') {
        // A register variable names the registers that hold it, lowest first.
        uint8_t v = static_cast<uint8_t>(value);
        // The first letter of the type decides how many registers are named: four for a long, one
        // for a char and two for the rest, pointers included. Unused places hold 0xFF, so an 'I'
        // in register 24 gives 0xFFFF1918.
        char size = type.empty() ? '\0' : type[0];
        uint8_t regs[4];
        if (size == 'l' || size == 'L') regs[0] = v, regs[1] = v + 1, regs[2] = v + 2, regs[3] = v + 3;
        else if (size == 'c' || size == 'C') regs[0] = v, regs[1] = regs[2] = regs[3] = 0xFF;
        else regs[0] = v, regs[1] = v + 1, regs[2] = regs[3] = 0xFF;
        value = regs[0] | (regs[1] << 8) | (regs[2] << 16) | (static_cast<uint32_t>(regs[3]) << 24);
    }
    size_t entry = add_entry(lk, name, value, static_cast<int16_t>(section), storage_class);
    // Besides the type this may change the section just stored, for a constant or an array.
    coff_map_type(lk, entry, type);
}

// Writes a tag entry, one entry for each field and an end entry, tied together by indices. The
// structure's text is "size tag", and each field reads "offset name type".
void coff_add_struct(Link& lk, DebugStruct& structure) {
    CoffWriter& w = lk.coff;
    w.structs_written = true;
    TextItems head;
    LODEX_CHECK_TEXT(kModule, "items == 2", read_items(structure.text, 1, head));
    std::string tag = head.words[0];
    // Only the name written to the file is extended, so ".5" appears as ".5fake"; find_struct_tag
    // goes on comparing the structure's own tag.
    if (tag.size() >= 2 && tag[0] == '.' && tag[1] >= '0' && tag[1] <= '9') tag += "fake";
    uint32_t size = static_cast<uint32_t>(head.number);

    size_t tag_entry = add_entry(lk, tag, 0, 0, structure.is_struct ? C_STRTAG : C_UNTAG);
    size_t tag_aux = add_aux(lk, tag_entry);
    store_le16(entry_at(lk, tag_aux) + 6, size);
    // Set before the fields are mapped, so that a field pointing to its own structure can already
    // find it. find_struct_tag takes 0 for not written, which is why some entry, such as .file,
    // has to come before the first structure.
    structure.coff_index = static_cast<int>(tag_entry);

    for (const std::string& field : structure.fields) {
        TextItems item;
        LODEX_CHECK_TEXT(kModule, "items == 3", read_items(field, 2, item));
        size_t entry = add_entry(lk, item.words[0], static_cast<uint32_t>(item.number), 0,
                                 structure.is_struct ? C_MOS : C_MOU);
        coff_map_type(lk, entry, item.words[1]);
    }

    size_t end = add_entry(lk, "", size, 0, C_EOS);
    uint8_t* end_aux = entry_at(lk, add_aux(lk, end));
    store_le32(end_aux, static_cast<uint32_t>(tag_entry));
    store_le16(end_aux + 6, size);
    // Index of the entry behind the whole structure, which lets a reader skip it; it is known only
    // after the end entry and its auxiliary entry are in place.
    store_le32(entry_at(lk, tag_aux) + 12, static_cast<uint32_t>(next_index(lk)));
}

// Turns the type text into the 16-bit type field: the base type in the low 4 bits and 2 bits for
// each derivation above it. The last derivation read lies next to the base, so "pfI" gives (1 * 4
// + 2) * 16 + 4 = 0x64. entry must still be the last symbol, because arrays and structures add
// auxiliary entries to it.
void coff_map_type(Link& lk, size_t entry, std::string_view type) {
    TypeCursor p{type};
    if (p.peek() == 'k') {
        // A leading 'k' moves only a .bss symbol to the text section; other section numbers stay.
        if (section_of(lk, entry) == SECTION_BSS) set_section(lk, entry, SECTION_TEXT);
        ++p.i;
    }
    unsigned derived = 0;
    int derivations = 0;
    for (;;) {
        char c = p.peek();
        unsigned code = c == 'p' ? 1 : c == 'f' ? 2 : c == 'A' ? 3 : 0;
        if (code == 0) break;
        ++p.i;
        if (code == 3) map_array(lk, entry, p);
        else if (p.peek() == 'k') ++p.i;
        // The type field has room for six derivations above the base type.
        if (++derivations == COFF_MAX_DERIVATIONS + 1)
            diag_error(lk.diag, "COFF type '%.*s' has more than %d derivations", static_cast<int>(type.size()),
                       type.data(), COFF_MAX_DERIVATIONS);
        // Derivations past the limit are still parsed, so that the cursor reaches the base type,
        // but they no longer enter the field, which would overflow.
        if (derivations <= COFF_MAX_DERIVATIONS) derived = derived * 4 + code;
    }
    unsigned base = map_base(lk, entry, p);
    ++p.i;
    LODEX_CHECK_TEXT(kModule, "*p == 0", p.i == type.size());
    store_le16(entry_at(lk, entry) + SYM_TYPE, derived * 16 + base);
}

// Gives the tag's symbol index, or -1. The innermost scope wins: first the current function, then
// the current file. With everywhere set the search goes on through all files in order, takes the
// first match, and prints the current scope if there is none.
long find_struct_tag(Link& lk, std::string_view tag, bool everywhere) {
    auto search = [&](const std::deque<DebugStruct>* list) -> long {
        if (!list) return -1;
        // A structure not written yet has no index to refer to.
        for (const DebugStruct& st : *list)
            if (st.tag == tag && st.coff_index != 0) return st.coff_index;
        return -1;
    };
    const StructScope* scopes = lk.debug.scopes;
    long found = search(scopes[SCOPE_FUNCTION].structs);
    if (found < 0) found = search(scopes[SCOPE_FILE].structs);
    if (found >= 0 || !everywhere) return found;
    for (const DebugFile& file : lk.debug.files)
        if ((found = search(&file.structs)) >= 0) return found;
    diag_plain(lk.diag, "  File %s ", scopes[SCOPE_FILE].owner.c_str());
    if (scopes[SCOPE_FUNCTION].structs) diag_plain(lk.diag, " Func %s", scopes[SCOPE_FUNCTION].owner.c_str());
    diag_plain(lk.diag, "\n");
    return -1;
}

void coff_finish(Link& lk) {
    CoffWriter& w = lk.coff;
    // The last function's dropped rows may still be waiting, as no further function start follows
    // to report them.
    report_dropped_lines(lk);
    struct SectionSymbol {
        const char* name;
        uint32_t value;
        int16_t section;
        uint32_t length;
        uint32_t lines;
    };
    // Fits the 16-bit count fields below because add_line_entry stops at COFF_MAX_LINE_ENTRIES.
    const uint32_t line_count = static_cast<uint32_t>(w.lines.entries());
    for (const SectionSymbol& s : {SectionSymbol{".text", w.text_start, SECTION_TEXT, w.text_size, line_count},
                                   SectionSymbol{".bss", BSS_ADDRESS, SECTION_BSS, 0, 0}}) {
        if (w.last_file >= 0) store_le32(entry_at(lk, static_cast<size_t>(w.last_file)) + SYM_VALUE, next_index(lk));
        size_t entry = add_entry(lk, s.name, s.value, s.section, C_STAT);
        uint8_t* aux = entry_at(lk, add_aux(lk, entry));
        store_le32(aux, s.length);
        store_le16(aux + 4, 0);
        store_le16(aux + 6, s.lines);
    }

    // The same formula gave the positions stored in the function entries, so the parts must be
    // written below in exactly this order: headers, text, lines, symbols, strings.
    const uint32_t lines_offset = line_table_offset(w);
    const uint32_t symbols_offset = lines_offset + static_cast<uint32_t>(w.lines.size_bytes());
    std::vector<uint8_t> file;
    ByteWriter out(file);
    out.u16(0x0A12);
    out.u16(2);  // sections
    out.u32(static_cast<uint32_t>(link_time(lk).seconds));
    out.u32(symbols_offset);
    // Read after the section symbols were added, so that the count includes them and their
    // auxiliary entries.
    out.u32(static_cast<uint32_t>(w.symbols.entries()));
    out.u16(28);  // optional header size
    out.u16(0x00FF);
    out.u16(0xC0DE);
    out.u16(w.structs_written ? 0x0002 : 0);
    // Together with the two 16-bit fields before it this fills the 28 bytes of the optional
    // header.
    out.zeros(24);
    write_section_header(out, ".text", w.text_start, w.text_size, COFF_HEADERS_SIZE, lines_offset, line_count, 0x20);
    write_section_header(out, ".bss", BSS_ADDRESS, 0, 0, 0, 0, 0x40);
    // The file header takes 20 bytes, the optional header 28 and the two section headers 40 each,
    // 128 in all; each offset computed from COFF_HEADERS_SIZE depends on this sum.
    LODEX_CHECK(kModule, file.size() == COFF_HEADERS_SIZE);

    // The rounded size may reach past the map: the tail is the fill byte.
    const Image& map = find_memory_map(lk, 0);
    for (uint32_t k = 0; k < w.text_size; ++k) {
        // Added in 64 bits, so that a text section ending near the top of the 32-bit range cannot
        // wrap back to the start of the map.
        uint64_t a = static_cast<uint64_t>(w.text_start) + k;
        out.u8(a < map.size ? map.bytes[a] : static_cast<uint8_t>(lk.options.fill_byte));
    }
    out.bytes(w.lines.data(), w.lines.size_bytes());
    out.bytes(w.symbols.data(), w.symbols.size_bytes());
    // The string table has no header field of its own: it is found directly behind the symbols,
    // and is left out when no name was longer than 8 bytes.
    if (w.strings_used) out.bytes(w.strings.data(), w.strings.size_bytes());

    lk.outputs.coff->write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    close_output_file(lk, lk.outputs.coff);
}

}  // namespace lodex
