#include "link/reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "link/link.h"
#include "link/pass.h"

namespace lodex {

namespace {

constexpr size_t MAX_LINE = LINE_BUFFER - 1;

void close_stream(Reader& r) {
    r.stream.reset();
    r.buffered = 0;
    r.consumed = 0;
}

// Makes unread bytes available; false at the end of the file.
bool fill_buffer(Link& lk, Reader& r) {
    if (r.consumed < r.buffered) return true;
    r.stream->read(r.stream_buffer.get(), static_cast<std::streamsize>(INPUT_BUFFER));
    if (r.stream->bad()) diag_fatal(lk.diag, "cannot %s '%s'", "read", r.entry->name.c_str());
    r.buffered = static_cast<size_t>(r.stream->gcount());
    r.consumed = 0;
    return r.buffered != 0;
}

// Ends the piece of length characters in the line buffer. A carriage return
// copied just before the line feed is part of the line end, not of the line.
void end_piece(Link& lk, Reader& r, size_t length, bool line_end, bool strip_return) {
    if (strip_return && length > 0 && r.line[length - 1] == '\r') --length;
    r.invalid_character = std::memchr(r.line, '\0', length) != nullptr;
    r.line[length] = '\0';
    if (line_end) ++lk.diag.line_number;
}

// Takes the line end at the read position: 1 for a line feed, 2 for a
// carriage return and line feed, 0 (nothing taken) for anything else.
size_t take_line_end(Link& lk, Reader& r) {
    if (!fill_buffer(lk, r)) return 0;
    const char* next = r.stream_buffer.get() + r.consumed;
    if (next[0] == '\n') {
        ++r.consumed;
        return 1;
    }
    if (next[0] != '\r') return 0;
    if (r.consumed + 1 < r.buffered) {
        if (next[1] != '\n') return 0;
        r.consumed += 2;
        return 2;
    }
    // The carriage return ends the block; its line feed would begin the next.
    if (r.stream->peek() != '\n') return 0;
    r.stream->get();
    ++r.consumed;
    return 2;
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

// The common case, a whole line already in the stream buffer; false when
// the line is longer or runs past the buffer.
bool take_buffered_line(Link& lk, Reader& r) {
    const char* start = r.stream_buffer.get() + r.consumed;
    size_t limit = std::min(r.buffered - r.consumed, MAX_LINE + 1);
    size_t length = copy_to_line_feed(r.line, start, limit);
    if (length == limit) return false;
    r.consumed += length + 1;
    // The carriage return is looked for in the stream buffer: reading it
    // back from the line just copied would wait for the copy's stores.
    if (length > 0 && start[length - 1] == '\r') --length;
    r.invalid_character = std::memchr(start, '\0', length) != nullptr;
    r.line[length] = '\0';
    ++lk.diag.line_number;
    return true;
}

// Reads the next piece of the current file into the line buffer; false when
// the file has nothing left.
bool read_piece(Link& lk, Reader& r) {
    if (r.consumed < r.buffered && take_buffered_line(lk, r)) return true;
    size_t length = 0;
    bool line_end = false;
    bool any = false;
    while (length < MAX_LINE && fill_buffer(lk, r)) {
        any = true;
        const char* start = r.stream_buffer.get() + r.consumed;
        size_t take = std::min(r.buffered - r.consumed, MAX_LINE - length);
        const void* lf = std::memchr(start, '\n', take);
        size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : take;
        std::memcpy(r.line + length, start, n);
        length += n;
        r.consumed += n;
        if (lf) {
            ++r.consumed;
            line_end = true;
            break;
        }
    }
    if (!any) return false;
    bool strip_return = line_end;
    // A line of exactly MAX_LINE characters still ends here, not in an
    // empty piece of its own, whichever line end follows it.
    if (!line_end && length == MAX_LINE) {
        size_t taken = take_line_end(lk, r);
        line_end = taken != 0;
        strip_return = taken == 1;
    }
    end_piece(lk, r, length, line_end, strip_return);
    return true;
}

void open_entry(Link& lk, Reader& r) {
    const InputFile& input = *r.entry;
    if (input.contents) r.stream = std::make_unique<std::istringstream>(*input.contents);
    else r.stream = open_with_extension(lk, input.name, nullptr, "r");
    diag_set_source(lk.diag, input.kind == INPUT_EXTRACT ? std::string("<library>") : input.name);
    if (!r.stream_buffer) r.stream_buffer = std::make_unique<char[]>(INPUT_BUFFER);
    r.buffered = 0;
    r.consumed = 0;
    lk.diag.line_number = 0;
}

}  // namespace

void reset_reader(Reader& r) {
    close_stream(r);
    r.has_entry = false;
    r.exhausted = false;
    r.entry = {};
    r.line[0] = '\0';
}

bool read_line(Link& lk, Reader& r) {
    for (;;) {
        if (r.stream && read_piece(lk, r)) return true;
        if (r.exhausted) return false;
        close_stream(r);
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
            if (file) diag_set_source(lk.diag, file->kind == INPUT_EXTRACT ? std::string("<library>") : file->name);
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
