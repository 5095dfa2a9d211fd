/*
 * Relocates the records of an object file, one letter at a time. A T record loads its numbers into
 * lk.record; the R record after it adds section and symbol addresses to fields of that buffer,
 * entry by entry, and hands the result to write_record and, for S19 output, write_srecord. A P
 * record patches the buffer in the same way, but then checks a page boundary instead of writing.
 * The T record must come first, since its values, their count and the rejected flag are what R and
 * P work on. Values 0 and 1 of the buffer hold the record's offset in its section, and the data
 * starts at position 2.
 */
#include "link/lkrloc.h"

#include <string>
#include <string_view>

#include "link/hexout.h"
#include "link/link.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "lkrloc";
constexpr uint32_t MAX_RECORD_ADDRESS = 0xFFFFFF;

// One number of a record; false when the next item is no number, which the
// plain number reader would silently take for 0.
bool read_record_number(Link& lk, uint32_t& value) { return lk.scanner.read_digits(value); }

// The items 1 and 2 give 258 with msb_first and 513 without it. Neither item is cut to a byte, so
// one above 255 carries into the upper part.
unsigned combine_pair(const Link& lk, uint32_t first, uint32_t second) {
    return lk.dispatcher.msb_first ? first * 256 + second : first + second * 256;
}

// On false the index is left as it was, so callers must test the result before using it.
bool read_record_pair(Link& lk, unsigned& index) {
    uint32_t first, second;
    if (!read_record_number(lk, first) || !read_record_number(lk, second)) return false;
    index = combine_pair(lk, first, second);
    return true;
}

// The current item as written, for a message.
std::string item_text(const Link& lk) {
    std::string_view rest = lk.scanner.rest();
    // Without a delimiter n is npos, and substr then takes all that is left of the line.
    size_t n = rest.find_first_of(" \t;");
    return std::string(rest.substr(0, n));
}

// Before the first H record there is no module, and no slot to name.
AreaSection* section_at(const Module* module, uint32_t index) { return module ? module->section_at(index) : nullptr; }
Symbol* symbol_at(const Module* module, uint32_t index) { return module ? module->symbol_at(index) : nullptr; }

int section_count(const Module* module) { return module ? static_cast<int>(module->area_count()) : 0; }

// A field of width bytes at position p lies in the record's data.
bool field_fits(const TextRecord& r, uint32_t p, int width) {
    // Positions 0 and 1 are refused because they hold the record's offset, not data. The sum is
    // taken in 64 bits: in 32 bits, position 0xFFFFFFFF with width 2 would wrap to 1 and pass.
    return p >= 2 && static_cast<uint64_t>(p) + static_cast<uint64_t>(width) <= static_cast<uint64_t>(r.rtcnt);
}

// This tests against the size of the buffer, not the record's count, and it allows position 0,
// because add_word also works on the two offset values. Entries of a record must pass field_fits
// first.
void check_field(int p, int width) { LK_CHECK(kModule, p >= 0 && p + width <= MAX_TEXT_VALUES); }

// The record drops out of the image and the output.
bool reject_record(Link& lk, const char* message) {
    diag_error(lk, "%s", message);
    lk.record.rejected = true;
    // The fixed false lets relocate_entry report and give up in one statement.
    return false;
}

// Errors in a T record name the file being read (an R record before may
// have left a module name as the source).
void reject_text_record(Link& lk, const std::string& message) {
    if (lk.reader.has_entry) {
        const InputFile& file = *lk.reader.entry;
        diag_set_source(lk, file.kind == INPUT_EXTRACT ? std::string("<library>") : file.name);
    }
    diag_error(lk, "%s", message.c_str());
    // The values read so far are forgotten, and the flag makes the R and P records that follow
    // return before they touch the buffer.
    lk.record.rtcnt = 0;
    lk.record.rejected = true;
}

// One entry of an R record; false when the record is abandoned.
bool relocate_entry(Link& lk, Module* module, uint32_t pc) {
    // An entry is a mode, a position and an index pair naming a symbol or a section.
    TextRecord& r = lk.record;
    uint32_t mode, p;
    if (!read_record_number(lk, mode) || !read_record_number(lk, p)) return reject_record(lk, "R input error");
    // This mode is compared whole, not as a bit. Such an entry has no index pair and changes no
    // data: it notes where the extension word lies, for a later 20-bit entry to fill.
    if (mode == REL_EXT_INDEX) {
        if (!field_fits(r, p, 2)) return reject_record(lk, "R input error");
        r.ext_position = static_cast<int>(p);
        return true;
    }
    unsigned index;
    if (!read_record_pair(lk, index)) return reject_record(lk, "R input error");

    // All the bits of REL_LONG must be set. It is tested ahead of the REL_HI4 bits, so a long mode
    // is not taken for a 20-bit one.
    bool is_long = (mode & REL_LONG) == REL_LONG;
    bool is_addr20 = !is_long && (mode & (REL_HI4_AT_8 | REL_HI4_AT_0));
    if (!field_fits(r, p, is_long ? 4 : 2)) return reject_record(lk, "R input error");
    // A negative ext_position turns into a huge unsigned number here, which field_fits refuses.
    if (is_addr20 && !field_fits(r, static_cast<uint32_t>(r.ext_position), 2))
        return reject_record(lk, "R input error");

    uint32_t v;
    const char* target;
    if (mode & REL_SYMBOL) {
        Symbol* symbol = symbol_at(module, index);
        if (!symbol) return reject_record(lk, "R symbol error");
        v = symbol_value(lk, *symbol);
        target = symbol->name.c_str();
    } else {
        AreaSection* section = section_at(module, index);
        if (!section)
            diag_internal_fatal(lk, "relocation mode %#x area %#x, max %d", mode, index, section_count(module));
        v = section->address;
        target = section->area ? section->area->name.c_str() : "";
    }

    int at = static_cast<int>(p);
    // The field's own target address: its record position less the two
    // address values and the bytes dropped by earlier byte entries.
    uint32_t field_address = pc + static_cast<uint32_t>(at - r.position_base);
    // Relative values count from the address just after the field: a word field at 0x4402 aimed at
    // 0x4410 gets 0x4410 - 0x4404 = 0xC, to which the field's own content is added later.
    if (mode & REL_PCREL) v -= field_address + ((mode & REL_BYTE) ? 1 : 2);

    if (is_long) {
        add_long(lk, v, at);
    } else if (is_addr20) {
        add_addr20(lk, v, at, mode & (REL_HI4_AT_8 | REL_HI4_AT_0));
    } else if (mode & REL_JUMP10) {
        // A distance out of range is reported but does not reject the record; the remaining
        // entries are still applied.
        if (!add_jump10(lk, static_cast<int32_t>(v - field_address - 4), at))
            diag_error(lk, "PC relative offset larger than 10 bits to '%s'", target);
    } else if (mode & REL_BYTE) {
        add_byte(lk, v, at, (mode & REL_HIBYTE) != 0);
    } else {
        LODEX_CHECK_TEXT(kModule, "has_hibyte == 0", (mode & REL_HIBYTE) == 0);
        add_word(lk, v, at);
    }
    // A byte entry covers two values but leaves one byte, so later fields lie one address lower.
    // With pc 0x4400, position 6 is at 0x4404, or at 0x4403 after one byte entry. This holds only
    // while entries come in rising order of position.
    if (mode & REL_BYTE) r.position_base += 1;
    return true;
}

// One entry of a P record; false when the record ends.
bool page_entry(Link& lk, Module* module) {
    // Of the mode only REL_SYMBOL counts here; the sum always goes into a whole word. A false
    // result ends the page check but, unlike in relocate_entry, does not mark the record rejected.
    uint32_t mode, p;
    unsigned index;
    if (!read_record_number(lk, mode) || !read_record_number(lk, p) || !read_record_pair(lk, index) ||
        !field_fits(lk.record, p, 2)) {
        diag_error(lk, "P input error");
        return false;
    }
    uint32_t v;
    if (mode & REL_SYMBOL) {
        Symbol* symbol = symbol_at(module, index);
        if (!symbol) {
            diag_error(lk, "P symbol error");
            return false;
        }
        v = symbol_value(lk, *symbol);
    } else {
        AreaSection* section = section_at(module, index);
        if (!section) {
            diag_error(lk, "P area error");
            return false;
        }
        v = section->address;
    }
    add_word(lk, v, static_cast<int>(p));
    return true;
}

}  // namespace

void dispatch_relocation(Link& lk, int letter, Module* module) {
    switch (letter) {
        case 'T': read_text_record(lk); break;
        case 'R': relocate_record(lk, module); break;
        case 'P': check_page_record(lk, module); break;
        default: diag_error(lk, "undefined relocation operation"); break;
    }
}

unsigned read_index_pair(Link& lk) {
    // Two statements keep the items in reading order; as arguments of one call they could be
    // evaluated in either order.
    uint32_t first = lk.scanner.read_number();
    uint32_t second = lk.scanner.read_number();
    return combine_pair(lk, first, second);
}

void read_text_record(Link& lk) {
    TextRecord& r = lk.record;
    r.rtcnt = 0;
    r.rejected = false;
    r.text_kept.fill(false);
    while (lk.scanner.more_items()) {
        // Tested before the store, so a record of exactly MAX_TEXT_VALUES items is accepted and
        // one more is refused without writing past the buffer.
        if (r.rtcnt == MAX_TEXT_VALUES) {
            reject_text_record(lk, strprintf("T record holds more than %d values", MAX_TEXT_VALUES));
            return;
        }
        uint32_t value;
        if (!read_record_number(lk, value)) {
            reject_text_record(lk, strprintf("T record item '%s' is not a number", item_text(lk).c_str()));
            return;
        }
        r.text_values[r.rtcnt] = value;
        r.text_kept[r.rtcnt] = true;
        ++r.rtcnt;
    }
}

void relocate_record(Link& lk, Module* module) {
    TextRecord& r = lk.record;
    if (r.rejected) return;
    uint32_t zero0 = lk.scanner.read_number();
    uint32_t zero1 = lk.scanner.read_number();
    if (zero0 != 0 || zero1 != 0) diag_error(lk, "R input error");

    // This slot is the section the record's own bytes belong to; the targets come from the
    // entries.
    unsigned slot = read_index_pair(lk);
    AreaSection* section = section_at(module, slot);
    if (!section) diag_internal_fatal(lk, "R%#x max areas is %d", slot, section_count(module));
    if (r.rtcnt < 2) {
        reject_record(lk, "R input error");
        return;
    }

    // add_word returns the full address and leaves its low 16 bits in values 0 and 1; address_high
    // takes the next eight. Section 0x10000 with offset 0x234 gives pc 0x10234, the values of
    // 0x0234 and address_high 1.
    uint32_t pc = add_word(lk, section->address, 0);
    r.address_high = static_cast<uint8_t>((pc >> 16) & 0xFF);
    r.position_base = 2;
    if (section->module) diag_set_source(lk, section->module->name);

    // The image and the S-records take 24 address bits: a record above them
    // would land at its address cut short, so it is dropped instead. The
    // record's offset is pc less the section address also when pc wrapped.
    uint64_t address = static_cast<uint64_t>(section->address) + (pc - section->address);
    // For a section at 0xFFFFFF00 and offset 0x200, pc wraps to 0x100, but the difference is still
    // 0x200, so address becomes 0x100000100 and is caught.
    if (address > MAX_RECORD_ADDRESS) {
        diag_error(lk, "Record at %#llx in area '%s' lies beyond address %#x", static_cast<unsigned long long>(address),
                   section->area ? section->area->name.c_str() : "", MAX_RECORD_ADDRESS);
        r.rejected = true;
        return;
    }

    // A failing entry leaves before the write below, so no part of a half-relocated record gets
    // out.
    while (lk.scanner.more_items())
        if (!relocate_entry(lk, module, pc)) return;

    bool absolute = section->area && (section->area->flags & A_ABS);
    write_record(lk, absolute ? 2 : 0);
    if (lk.options.output_format & FORMAT_S19) write_srecord(lk);
}

void check_page_record(Link& lk, Module* module) {
    if (lk.record.rejected) return;
    uint32_t zero0 = lk.scanner.read_number();
    uint32_t zero1 = lk.scanner.read_number();
    if (zero0 != 0 || zero1 != 0) diag_error(lk, "P input error");

    if (!section_at(module, read_index_pair(lk))) {
        diag_error(lk, "P area error");
        return;
    }
    while (lk.scanner.more_items())
        if (!page_entry(lk, module)) return;

    // Values 2 and 3 name the paged section, 4 and 5 hold the page offset.
    if (!field_fits(lk.record, 2, 4)) {
        diag_error(lk, "P input error");
        return;
    }
    // Adding 0 makes add_word a plain read of two values in the target's byte order. It has to
    // follow the entries, which may have changed these values.
    AreaSection* page = section_at(module, add_word(lk, 0, 2));
    if (!page) {
        diag_error(lk, "P area error");
        return;
    }
    uint32_t offset = add_word(lk, 0, 4);
    uint32_t area_address = page->area ? page->area->address : 0;
    // Both must be multiples of 256: 0x4300 passes, 0x4380 does not.
    if ((area_address & 0xFF) != 0 || (offset & 0xFF) != 0)
        diag_error(lk, "%s in '%s' area '%s'", "Page Definition Boundary Error",
                   page->module ? page->module->name.c_str() : "", page->area ? page->area->name.c_str() : "");
}

// Stores the low 16 bits of the sum but returns all of it, as relocate_record needs the bits above
// for the record address. Low byte first, 0x34 0x12 plus 0x4400 gives 0x5634, stored as 0x34 0x56.
uint32_t add_word(Link& lk, uint32_t v, int p) {
    check_field(p, 2);
    auto& t = lk.record.text_values;
    uint32_t w;
    if (lk.dispatcher.msb_first) {
        w = v + t[p] * 256 + (t[p + 1] & 0xFF);
        t[p] = (w >> 8) & 0xFF;
        t[p + 1] = w & 0xFF;
    } else {
        w = v + (t[p] & 0xFF) + t[p + 1] * 256;
        t[p] = w & 0xFF;
        t[p + 1] = (w >> 8) & 0xFF;
    }
    return w;
}

uint32_t add_byte(Link& lk, uint32_t v, int p, bool hibyte) {
    check_field(p, 2);
    TextRecord& r = lk.record;
    auto& t = r.text_values;
    bool msb = lk.dispatcher.msb_first;
    uint32_t w = msb ? t[p] * 256 + (t[p + 1] & 0xFF) : (t[p] & 0xFF) + t[p + 1] * 256;
    w += v;
    // Shifting after the addition keeps the carry out of the low byte: 0x12F0 + 0x20 is 0x1310, so
    // the high byte is 0x13, not 0x12.
    if (hibyte) w >>= 8;
    // The byte that stays is the one the target reads at the field's address.
    if (msb) {
        t[p + 1] = w;
        r.text_kept[p] = false;
    } else {
        t[p] = w;
        r.text_kept[p + 1] = false;
    }
    return w;
}

// The field is read low byte first whatever msb_first says. Its low ten bits are a signed byte
// distance (0x3FE is -2); d is added, the sum is halved to words and put back under the upper six
// bits. 0x3C02 with d 12 gives (2 + 12) / 2 = 7, so 0x3C07. The field is rewritten even when the
// result is false.
bool add_jump10(Link& lk, int32_t d, int p) {
    check_field(p, 2);
    auto& t = lk.record.text_values;
    uint32_t w = t[p + 1] * 256 + (t[p] & 0xFF);
    int64_t k = static_cast<int64_t>(w & 0x3FF);
    if (k & 0x200) k -= 0x400;
    k = (k + d) >> 1;
    w = (w & 0xFC00) | (static_cast<uint32_t>(k) & 0x3FF);
    t[p] = w & 0xFF;
    t[p + 1] = (w >> 8) & 0xFF;
    return k >= -512 && k <= 511;
}

// Splits a 20-bit sum: the low 16 bits stay in the field and bits 16 to 19 go into the extension
// word, at bit 8 or bit 0. With an empty field, 0x12345 leaves 0x2345 there and sets 0x100 or 0x1
// in the extension word. The four bits are or-ed in, so bits already set there remain.
void add_addr20(Link& lk, uint32_t v, int p, unsigned which) {
    TextRecord& r = lk.record;
    check_field(p, 2);
    check_field(r.ext_position, 2);
    auto& t = r.text_values;
    uint32_t w = v + t[p + 1] * 256 + (t[p] & 0xFF);
    t[p] = w & 0xFF;
    t[p + 1] = (w >> 8) & 0xFF;
    uint32_t high = (w >> 16) & 0xF;
    if (which & REL_HI4_AT_8) high <<= 8;
    int e = r.ext_position;
    uint32_t ext = ((t[e] & 0xFF) + t[e + 1] * 256) | high;
    t[e] = ext & 0xFF;
    t[e + 1] = (ext >> 8) & 0xFF;
}

// Works low byte first regardless of msb_first, and the sum wraps at 32 bits. The values 0, 0, 1,
// 0 stand for 0x10000; adding 0x234 leaves 0x34, 0x02, 0x01, 0x00.
void add_long(Link& lk, uint32_t v, int p) {
    check_field(p, 4);
    auto& t = lk.record.text_values;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n |= (t[p + k] & 0xFF) << (8 * k);
    n += v;
    for (int k = 0; k < 4; ++k) t[p + k] = (n >> (8 * k)) & 0xFF;
}

}  // namespace lodex
