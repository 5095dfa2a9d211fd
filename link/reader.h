// The input reader (lines of every input file, in list order, once per
// pass) and the record dispatcher that routes each line by its letter.
#pragma once

#include <memory>

#include "link/files.h"
#include "link/options.h"

namespace lodex {

struct Module;
struct AreaSection;
struct Area;
struct Link;

inline constexpr size_t LINE_BUFFER = 1024;     // a line of at most 1023 characters
inline constexpr size_t INPUT_BUFFER = 16384;  // each input file's stream buffer

struct Reader {
    char line[LINE_BUFFER] = {};
    InputList::iterator entry{};   // the entry being read
    bool has_entry = false;        // false before the first entry and after the last
    FileStream stream;
    std::unique_ptr<char[]> stream_buffer;
};

struct Dispatcher {
    int pass = 0;
    int last_pass_seen = 0;
    Module* current_module = nullptr;
    AreaSection* current_section = nullptr;
    bool msb_first = false;  // never reset between files or passes
    // Paging state used by P records; cleared by H, set by the first A after it.
    Area* page_area = nullptr;
    AreaSection* page_section = nullptr;
    uint32_t page_offset = 0;
};

// Resets the reader to the first input entry for a new pass.
void reset_reader(Link& lk);
bool read_line(Link& lk);
void dispatch_record(Link& lk);

}  // namespace lodex
