#include "link/relocation.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "link/link.h"
#include "link/pass.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "lkrloc";
constexpr uint32_t MAX_RECORD_ADDRESS = 0xFFFFFF;

// One number of a record; false when the next item is no number, which the
// plain number reader would silently take for 0.
bool read_record_number(Scanner& sc, uint32_t& value) { return sc.read_digits(value); }

unsigned combine_pair(bool msb_first, uint32_t first, uint32_t second) {
    return msb_first ? first * 256 + second : first + second * 256;
}

bool read_record_pair(Scanner& sc, bool msb_first, unsigned& index) {
    uint32_t first, second;
    if (!read_record_number(sc, first) || !read_record_number(sc, second)) return false;
    index = combine_pair(msb_first, first, second);
    return true;
}

// The current item as written, for a message.
std::string item_text(const Scanner& sc) {
    std::string_view rest = sc.rest();
    size_t n = rest.find_first_of(" \t;");
    return std::string(rest.substr(0, n));
}

// Before the first H record there is no module, and no slot to name.
AreaSection* section_at(const Module* module, uint32_t index) { return module ? module->section_at(index) : nullptr; }
Symbol* symbol_at(const Module* module, uint32_t index) { return module ? module->symbol_at(index) : nullptr; }

int section_count(const Module* module) { return module ? static_cast<int>(module->area_count()) : 0; }

// A field of width bytes at position p lies in the record's data.
bool field_fits(const TextRecord& r, uint32_t p, int width) {
    return p >= 2 && static_cast<uint64_t>(p) + static_cast<uint64_t>(width) <= static_cast<uint64_t>(r.rtcnt);
}

void check_field(int p, int width) { LK_CHECK(kModule, p >= 0 && p + width <= MAX_TEXT_VALUES); }

// The record drops out of the image and the output.
bool reject_record(Link& lk, TextRecord& r, const char* message) {
    diag_error(lk.diag, "%s", message);
    r.rejected = true;
    return false;
}

// Errors in a T record name the file being read (an R record before may
// have left a module name as the source).
void reject_text_record(Link& lk, PassState& pass, const std::string& message) {
    if (pass.reader.has_entry) {
        const InputFile& file = *pass.reader.entry;
        diag_set_source(lk.diag, file.shown_name());
    }
    diag_error(lk.diag, "%s", message.c_str());
    pass.record.rtcnt = 0;
    pass.record.rejected = true;
}

// The two values that open an R or P record must be 0; the record is still
// relocated when they are not.
void check_record_header(Link& lk, Scanner& sc, const char* message) {
    uint32_t zero0 = sc.read_number();
    uint32_t zero1 = sc.read_number();
    if (zero0 != 0 || zero1 != 0) diag_error(lk.diag, "%s", message);
}

int32_t sign_extend10(uint32_t w) {
    int32_t k = static_cast<int32_t>(w & 0x3FF);
    return (k & 0x200) ? k - 0x400 : k;
}

// The field holds its addend in 16 bits, so a negative one reads as its
// 16-bit complement: a sum fits when it fits with the addend taken either
// way. A byte field's addend may stand in its low byte alone.
bool sum_fits(uint32_t sum, uint32_t held, int bits) {
    const int64_t lo = -(int64_t{1} << (bits - 1));
    const int64_t hi = (int64_t{1} << bits) - 1;
    auto fits = [&](int64_t v) { return v >= lo && v <= hi; };
    const int64_t value = static_cast<int32_t>(sum);
    if (fits(value)) return true;
    if (held >= 0x8000 && fits(value - 0x10000)) return true;
    return bits == 8 && held >= 0x80 && held <= 0xFF && fits(value - 0x100);
}

std::string signed_hex(uint32_t value) {
    const int32_t v = static_cast<int32_t>(value);
    return v < 0 ? strprintf("-%#x", static_cast<uint32_t>(-static_cast<int64_t>(v))) : strprintf("%#x", value);
}

// A 16-bit field, or a byte field that holds a whole value (a PC-relative
// offset), whose relocated value it cannot hold is an error, never a value
// silently cut to its low bits. Other byte fields keep the low or the high
// byte of an address by design. A PC-relative word whose own address and
// target both lie in the first 64 KiB may wrap: the processor computes such
// addresses modulo 64 KiB.
void check_field_range(Link& lk, uint32_t mode, uint32_t sum, uint32_t held, uint32_t field_address,
                       const char* target) {
    const bool byte = (mode & REL_BYTE) != 0;
    if (byte && ((mode & REL_HIBYTE) || !(mode & REL_PCREL))) return;
    if ((mode & REL_PCREL) && !byte) {
        const uint32_t target_address = field_address + 2 + sum;
        if (field_address <= 0xFFFF && target_address <= 0xFFFF) return;
    }
    if (sum_fits(sum, held, byte ? 8 : 16)) return;
    // Shown with a negative-looking addend taken as negative, as written.
    const uint32_t shown = held >= 0x8000 ? sum - 0x10000 : sum;
    diag_error(lk.diag, "value %s of '%s' does not fit the %s field at %#x", signed_hex(shown).c_str(), target,
               byte ? "byte" : "16-bit", field_address);
}

// One entry of an R record; false when the record is abandoned.
// The relocated field, as the processor will read it, for the record of
// fields that touch the code Trimwise may change.
RelocatedField field_record(const TextRecord& r, uint32_t mode, int at, uint32_t field_address, uint32_t sum) {
    RelocatedField f;
    f.address = field_address;
    const bool is_long = (mode & REL_LONG) == REL_LONG;
    if (is_long) {
        f.kind = FieldKind::Long32;
        f.value = r.read32(at);
    } else if (mode & (REL_HI4_AT_8 | REL_HI4_AT_0)) {
        f.kind = FieldKind::Addr20;
        f.value = sum & 0xFFFFF;
    } else if (mode & REL_JUMP10) {
        f.kind = FieldKind::Jump10;
        const uint32_t w = r.read16(at, false);
        f.value = (field_address + 2 + 2 * static_cast<uint32_t>(sign_extend10(w))) & 0xFFFF;
    } else if (mode & REL_BYTE) {
        f.kind = FieldKind::Byte;
        f.high_byte = (mode & REL_HIBYTE) != 0;
        f.value = sum & 0xFFFF;
    } else if (mode & REL_PCREL) {
        f.kind = FieldKind::PcRelative;
        f.value = (field_address + sum) & 0xFFFF;
    } else {
        f.kind = FieldKind::Word16;
        f.value = sum & 0xFFFF;
    }
    return f;
}

bool relocate_entry(Link& lk, PassState& pass, Module* module, uint32_t pc) {
    TextRecord& r = pass.record;
    Scanner& sc = pass.scanner;
    const bool msb_first = lk.msb_first;
    uint32_t mode, p;
    if (!read_record_number(sc, mode) || !read_record_number(sc, p)) return reject_record(lk, r, "R input error");
    if (mode == REL_EXT_INDEX) {
        if (!field_fits(r, p, 2)) return reject_record(lk, r, "R input error");
        r.ext_position = static_cast<int>(p);
        return true;
    }
    unsigned index;
    if (!read_record_pair(sc, msb_first, index)) return reject_record(lk, r, "R input error");

    bool is_long = (mode & REL_LONG) == REL_LONG;
    bool is_addr20 = !is_long && (mode & (REL_HI4_AT_8 | REL_HI4_AT_0));
    if (!field_fits(r, p, is_long ? 4 : 2)) return reject_record(lk, r, "R input error");
    if (is_addr20 && !field_fits(r, static_cast<uint32_t>(r.ext_position), 2))
        return reject_record(lk, r, "R input error");

    uint32_t v;
    const char* target;
    if (mode & REL_SYMBOL) {
        Symbol* symbol = symbol_at(module, index);
        if (!symbol) return reject_record(lk, r, "R symbol error");
        v = symbol_value(lk, *symbol);
        target = symbol->name.c_str();
    } else {
        AreaSection* section = section_at(module, index);
        if (!section)
            diag_internal_fatal(lk.diag, "relocation mode %#x area %#x, max %d", mode, index, section_count(module));
        v = section->address;
        target = section->area ? section->area->name.c_str() : "";
    }

    int at = static_cast<int>(p);
    // The field's own target address: its record position less the two
    // address values and the bytes dropped by earlier byte entries.
    uint32_t field_address = pc + static_cast<uint32_t>(at - r.position_base);
    const uint32_t base = v;
    if (mode & REL_PCREL) v -= field_address + ((mode & REL_BYTE) ? 1 : 2);
    // The field's value as the processor reads it (for a PC-relative field
    // its offset; a byte field's whole 16-bit sum).
    const uint32_t sum = v + r.read16(at, (is_addr20 || (mode & REL_JUMP10)) ? false : msb_first);

    if (is_long) {
        add_long(r, v, at);
    } else if (is_addr20) {
        add_addr20(r, v, at, mode & (REL_HI4_AT_8 | REL_HI4_AT_0));
    } else if (mode & REL_JUMP10) {
        if (!add_jump10(r, static_cast<int32_t>(v - field_address - 4), at))
            diag_error(lk.diag, "PC relative offset larger than 10 bits to '%s'", target);
    } else if (mode & REL_BYTE) {
        const uint32_t held = r.read16(at, msb_first);
        add_byte(r, msb_first, v, at, (mode & REL_HIBYTE) != 0);
        check_field_range(lk, mode, sum, held, field_address, target);
    } else {
        LODEX_CHECK_TEXT(kModule, "has_hibyte == 0", (mode & REL_HIBYTE) == 0);
        const uint32_t held = r.read16(at, msb_first);
        add_word(r, msb_first, v, at);
        check_field_range(lk, mode, sum, held, field_address, target);
    }
    if (lk.fields.active()) {
        RelocatedField f = field_record(r, mode, at, field_address, sum);
        f.base = base;
        f.symbol = (mode & REL_SYMBOL) ? symbol_at(module, index) : nullptr;
        f.section = (mode & REL_SYMBOL) ? f.symbol->section : section_at(module, index);
        pass.pending_fields.push_back(f);
    }
    if (mode & REL_BYTE) r.position_base += 1;
    return true;
}

// One entry of a P record; false when the record ends.
bool page_entry(Link& lk, PassState& pass, Module* module) {
    Scanner& sc = pass.scanner;
    uint32_t mode, p;
    unsigned index;
    if (!read_record_number(sc, mode) || !read_record_number(sc, p) || !read_record_pair(sc, lk.msb_first, index) ||
        !field_fits(pass.record, p, 2)) {
        diag_error(lk.diag, "P input error");
        return false;
    }
    uint32_t v;
    if (mode & REL_SYMBOL) {
        Symbol* symbol = symbol_at(module, index);
        if (!symbol) {
            diag_error(lk.diag, "P symbol error");
            return false;
        }
        v = symbol_value(lk, *symbol);
    } else {
        AreaSection* section = section_at(module, index);
        if (!section) {
            diag_error(lk.diag, "P area error");
            return false;
        }
        v = section->address;
    }
    add_word(pass.record, lk.msb_first, v, static_cast<int>(p));
    return true;
}

}  // namespace

void dispatch_relocation(Link& lk, PassState& pass, int letter, Module* module) {
    switch (letter) {
        case 'T': read_text_record(lk, pass); break;
        case 'R': relocate_record(lk, pass, module); break;
        case 'P': check_page_record(lk, pass, module); break;
        default: diag_error(lk.diag, "undefined relocation operation"); break;
    }
}

unsigned read_index_pair(Scanner& sc, bool msb_first) {
    uint32_t first = sc.read_number();
    uint32_t second = sc.read_number();
    return combine_pair(msb_first, first, second);
}

void read_text_record(Link& lk, PassState& pass) {
    TextRecord& r = pass.record;
    Scanner& sc = pass.scanner;
    r.rejected = false;
    r.text_kept.fill(false);
    const int n = static_cast<int>(sc.read_number_items(r.text_values.data(), MAX_TEXT_VALUES));
    r.rtcnt = n;
    // Each item is one byte, the address bytes too: a wider value would be
    // cut to its low byte and land at a wrong place. The first fault in the
    // line is the one reported.
    uint32_t any_bits = 0;
    for (int i = 0; i < n; ++i) any_bits |= r.text_values[i];
    if (any_bits > 0xFF) {
        const uint32_t* wide = std::find_if(r.text_values.begin(), r.text_values.begin() + n,
                                            [](uint32_t v) { return v > 0xFF; });
        reject_text_record(lk, pass, strprintf("T record value %#x is out of byte range", *wide));
        return;
    }
    if (sc.more_items()) {
        if (n == MAX_TEXT_VALUES)
            reject_text_record(lk, pass, strprintf("T record holds more than %d values", MAX_TEXT_VALUES));
        else
            reject_text_record(lk, pass, strprintf("T record item '%s' is not a number", item_text(sc).c_str()));
        return;
    }
    std::fill(r.text_kept.begin(), r.text_kept.begin() + n, true);
}

void relocate_record(Link& lk, PassState& pass, Module* module) {
    TextRecord& r = pass.record;
    Scanner& sc = pass.scanner;
    if (r.rejected) return;
    check_record_header(lk, sc, "R input error");

    unsigned slot = read_index_pair(sc, lk.msb_first);
    AreaSection* section = section_at(module, slot);
    if (!section) diag_internal_fatal(lk.diag, "R%#x max areas is %d", slot, section_count(module));
    if (r.rtcnt < 2) {
        reject_record(lk, r, "R input error");
        return;
    }

    uint32_t pc = add_word(r, lk.msb_first, section->address, 0);
    r.address_high = static_cast<uint8_t>((pc >> 16) & 0xFF);
    r.position_base = 2;
    r.module = section->module;
    // Consecutive records mostly come from one module: its name is copied
    // only when the source changes.
    if (section->module && lk.diag.current_source != section->module->name)
        diag_set_source(lk.diag, section->module->name);

    // The image and the S-records take 24 address bits: a record above them
    // would land at its address cut short, so it is dropped instead. The
    // record's offset is pc less the section address also when pc wrapped.
    uint64_t address = static_cast<uint64_t>(section->address) + (pc - section->address);
    if (address > MAX_RECORD_ADDRESS) {
        diag_error(lk.diag, "Record at %#llx in area '%s' lies beyond address %#x",
                   static_cast<unsigned long long>(address), section->area ? section->area->name.c_str() : "",
                   MAX_RECORD_ADDRESS);
        r.rejected = true;
        return;
    }

    pass.pending_fields.clear();
    while (sc.more_items())
        if (!relocate_entry(lk, pass, module, pc)) return;

    bool absolute = section->area && (section->area->flags & A_ABS);
    if (pass.relocated) pass.relocated(r, absolute);
    // Only the fields of a record that reached the image are recorded.
    for (RelocatedField& f : pass.pending_fields) {
        f.map = absolute ? 2 : 0;
        f.place = section;
        if (lk.fields.touches_stretch(f)) lk.fields.fields.push_back(f);
    }
}

void check_page_record(Link& lk, PassState& pass, Module* module) {
    TextRecord& r = pass.record;
    Scanner& sc = pass.scanner;
    if (r.rejected) return;
    check_record_header(lk, sc, "P input error");

    if (!section_at(module, read_index_pair(sc, lk.msb_first))) {
        diag_error(lk.diag, "P area error");
        return;
    }
    while (sc.more_items())
        if (!page_entry(lk, pass, module)) return;

    // Values 2 and 3 name the paged section, 4 and 5 hold the page offset.
    if (!field_fits(r, 2, 4)) {
        diag_error(lk.diag, "P input error");
        return;
    }
    AreaSection* page = section_at(module, add_word(r, lk.msb_first, 0, 2));
    if (!page) {
        diag_error(lk.diag, "P area error");
        return;
    }
    uint32_t offset = add_word(r, lk.msb_first, 0, 4);
    uint32_t area_address = page->area ? page->area->address : 0;
    if ((area_address & 0xFF) != 0 || (offset & 0xFF) != 0)
        diag_error(lk.diag, "%s in '%s' area '%s'", "Page Definition Boundary Error",
                   page->module ? page->module->name.c_str() : "", page->area ? page->area->name.c_str() : "");
}

uint32_t add_word(TextRecord& r, bool msb_first, uint32_t v, int p) {
    check_field(p, 2);
    uint32_t w = v + r.read16(p, msb_first);
    r.write16(p, w, msb_first);
    return w;
}

uint32_t add_byte(TextRecord& r, bool msb_first, uint32_t v, int p, bool hibyte) {
    check_field(p, 2);
    uint32_t w = r.read16(p, msb_first) + v;
    if (hibyte) w >>= 8;
    // The byte that stays is the one the target reads at the field's address.
    int kept = msb_first ? p + 1 : p;
    r.write8(kept, w);
    r.text_kept[msb_first ? p : p + 1] = false;
    return w;
}

bool add_jump10(TextRecord& r, int32_t d, int p) {
    check_field(p, 2);
    uint32_t w = r.read16(p, false);
    int64_t k = static_cast<int64_t>(w & 0x3FF);
    if (k & 0x200) k -= 0x400;
    k = (k + d) >> 1;
    w = (w & 0xFC00) | (static_cast<uint32_t>(k) & 0x3FF);
    r.write16(p, w, false);
    return k >= -512 && k <= 511;
}

void add_addr20(TextRecord& r, uint32_t v, int p, unsigned which) {
    check_field(p, 2);
    check_field(r.ext_position, 2);
    uint32_t w = v + r.read16(p, false);
    r.write16(p, w, false);
    uint32_t high = (w >> 16) & 0xF;
    if (which & REL_HI4_AT_8) high <<= 8;
    int e = r.ext_position;
    r.write16(e, r.read16(e, false) | high, false);
}

void add_long(TextRecord& r, uint32_t v, int p) {
    check_field(p, 4);
    r.write32(p, r.read32(p) + v);
}

}  // namespace lodex
