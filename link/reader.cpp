#include "link/reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "link/link.h"
#include "link/pass.h"

namespace lodex {

namespace {

constexpr size_t MAX_LINE = LINE_BUFFER - 1;

void close_file(Reader& r) {
    r.bytes.reset();
    r.consumed = 0;
}

// Copies bytes from start into line up to the first line feed among the
// first limit bytes (limit <= LINE_BUFFER) and gives its position, or limit
// when there is none. Object lines are short, so one pass over them that
// copies and searches a word at a time beats a search and then a copy.
size_t copy_to_line_feed(char* line, const char* start, size_t limit) {
    constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Fu;
    constexpr uint64_t kLineFeeds = 0x0101010101010101u * '\n';
    size_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint64_t word;
        std::memcpy(&word, start + i, 8);
        std::memcpy(line + i, &word, 8);
        uint64_t x = word ^ kLineFeeds;
        // The high bit of exactly the bytes that are line feeds, whatever
        // the byte order.
        uint64_t found = ~(((x & kLowBits) + kLowBits) | x | kLowBits);
        if (found) {
            int bit = std::endian::native == std::endian::little ? std::countr_zero(found) : std::countl_zero(found);
            return i + static_cast<size_t>(bit / 8);
        }
    }
    for (; i < limit; ++i) {
        if (start[i] == '\n') return i;
        line[i] = start[i];
    }
    return limit;
}

// Reads the next piece of the current file into the line buffer: a whole
// line without its line end, or the next MAX_LINE characters of a longer
// one. False when the file has nothing left.
bool read_piece(Link& lk, Reader& r) {
    const std::string& bytes = *r.bytes;
    if (r.consumed == bytes.size()) return false;
    const char* start = bytes.data() + r.consumed;
    size_t left = bytes.size() - r.consumed;
    size_t limit = std::min(left, MAX_LINE + 1);
    size_t length = copy_to_line_feed(r.line, start, limit);
    bool line_end = length < limit;
    // A carriage return before the line feed is part of the line end.
    bool strip_return = line_end;
    if (line_end) {
        r.consumed += length + 1;
    } else if (limit == left && left <= MAX_LINE) {
        r.consumed += length;  // the last line, without a line feed
    } else {
        // A longer line is delivered in pieces. One of exactly MAX_LINE
        // characters whose carriage return and line feed follow still ends
        // here, not in an empty piece of its own (a line feed alone would
        // have been found above).
        length = MAX_LINE;
        r.consumed += length;
        line_end = std::string_view(bytes).substr(r.consumed).starts_with("\r\n");
        if (line_end) r.consumed += 2;
    }
    if (strip_return && length > 0 && start[length - 1] == '\r') --length;
    r.invalid_character = std::memchr(start, '\0', length) != nullptr;
    r.line[length] = '\0';
    if (line_end) ++lk.diag.line_number;
    return true;
}

// The bytes of an entry that the library step has not read (a list that a
// caller made without it): read now, once, and kept with the entry.
void load_entry(Link& lk, InputFile& input) {
    if (input.contents) return;
    FileRead result;
    input.contents = read_input_file(input.name, result);
    if (result.ok()) return;
    if (result.failure == FileRead::OPEN && result.error != EISDIR)
        diag_fatal(lk.diag, "cannot %s '%s'%s", "open", input.name.c_str(), system_reason(result.error).c_str());
    diag_fatal(lk.diag, "cannot %s '%s'", "read", input.name.c_str());
}

void open_entry(Link& lk, Reader& r) {
    InputFile& input = *r.entry;
    load_entry(lk, input);
    r.bytes = input.contents;
    r.consumed = 0;
    diag_set_source(lk.diag, input.shown_name());
    lk.diag.line_number = 0;
}

}  // namespace

void reset_reader(Reader& r) {
    close_file(r);
    r.has_entry = false;
    r.exhausted = false;
    r.entry = {};
    r.line[0] = '\0';
}

bool read_line(Link& lk, Reader& r) {
    for (;;) {
        if (r.bytes && read_piece(lk, r)) return true;
        if (r.exhausted) return false;
        close_file(r);
        if (!r.has_entry) {
            r.entry = lk.inputs.begin();
            r.has_entry = true;
        } else {
            ++r.entry;
        }
        if (r.entry == lk.inputs.end()) {
            r.has_entry = false;
            r.exhausted = true;
            return false;
        }
        open_entry(lk, r);
    }
}

namespace {

// The paging state follows the first area of the link once a module has an
// A record.
void start_paging(Link& lk, Dispatcher& d) {
    if (d.page_area || lk.areas.list.empty()) return;
    Area* first = lk.areas.list.front();
    if (first->sections.empty()) return;
    d.page_area = first;
    d.page_section = first->sections.front();
    d.page_offset = 0;
}

InputFile* current_file(Reader& r) { return r.has_entry ? &*r.entry : nullptr; }

void set_radix(Link& lk, Scanner& sc, int radix) {
    sc.radix = radix;
    int order = sc.get_char();
    if (order == 'H') lk.msb_first = true;
    else if (order == 'L') lk.msb_first = false;
}

}  // namespace

void dispatch_record(Link& lk, PassState& pass) {
    Dispatcher& d = pass.dispatcher;
    Scanner& sc = pass.scanner;
    bool first_pass = d.pass == 0;

    // A NUL byte would end the line early and silently drop the rest of
    // the record: the whole record is dropped, and said so in one pass.
    if (pass.reader.invalid_character) {
        if (first_pass) {
            const InputFile* file = current_file(pass.reader);
            if (file) diag_set_source(lk.diag, file->shown_name());
            diag_error(lk.diag, "invalid character");
        }
        // An R record after a dropped T record has nothing to patch.
        pass.record.rtcnt = 0;
        pass.record.rejected = true;
        return;
    }
    sc.point_at(pass.reader.line);
    int letter = sc.next_item_char();
    switch (letter) {
        case 'X': set_radix(lk, sc, 16); break;
        case 'D': set_radix(lk, sc, 10); break;
        case 'Q': set_radix(lk, sc, 8); break;
        case 'H':
            d.current_module = first_pass ? read_header_record(lk, sc, current_file(pass.reader))
                                          : next_module(lk, d.current_module);
            d.current_section = nullptr;
            d.page_area = nullptr;
            d.page_section = nullptr;
            d.page_offset = 0;
            break;
        case 'M':
            if (first_pass) read_module_record(lk, sc, d.current_module);
            break;
        case 'A':
            if (first_pass) d.current_section = read_area_record(lk, sc, d.current_module);
            start_paging(lk, d);
            break;
        case 'S':
            if (first_pass) read_symbol_record(lk, sc, d.current_module, d.current_section);
            break;
        case 'T':
        case 'R':
        case 'P':
            // A record before any H reaches relocation with no module, which
            // reports its indexes as out of range.
            if (!first_pass) dispatch_relocation(lk, pass, letter, d.current_module);
            break;
        case 'd':
            if (first_pass) read_debug_record(lk, sc, d.current_section);
            break;
        default:
            break;
    }
}

}  // namespace lodex
