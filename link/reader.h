// The input reader (lines of every input file, in list order, once per
// pass) and the record dispatcher that routes each line by its letter.
#pragma once

#include <memory>
#include <string>

#include "link/files.h"
#include "link/options.h"

namespace lodex {

struct Module;
struct AreaSection;
struct Area;
struct Link;
struct PassState;

inline constexpr size_t LINE_BUFFER = 1024;  // a line of at most 1023 characters

struct Reader {
    char line[LINE_BUFFER] = {};   // the current line, NUL-terminated, without its line end
    bool invalid_character = false;  // the line held a NUL byte of its own
    InputList::iterator entry{};   // the entry being read
    bool has_entry = false;        // false before the first entry and after the last
    bool exhausted = false;        // every entry of this pass has been read
    // The current file's bytes, read into memory once for the run (by the
    // library step, or on first use); bytes[consumed..] is what has not been
    // delivered yet.
    std::shared_ptr<const std::string> bytes;
    size_t consumed = 0;
};

struct Dispatcher {
    int pass = 0;
    Module* current_module = nullptr;  // null before the first H record of a pass
    AreaSection* current_section = nullptr;
    // The format's paging state: cleared by H, set by the first A after it.
    // A P record names its own section and offset, so relocation needs none
    // of it.
    Area* page_area = nullptr;
    AreaSection* page_section = nullptr;
    uint32_t page_offset = 0;
};

// Resets the reader to before the first input entry.
void reset_reader(Reader& r);
// Puts the next line (or the next piece of at most 1023 characters of a
// longer one) into r.line; false when every input entry is read.
bool read_line(Link& lk, Reader& r);
// Routes pass.reader.line by its record letter and the pass.
void dispatch_record(Link& lk, PassState& pass);

}  // namespace lodex
