/*
 * Collects source-level debug records, follows them through linking and compression, and writes
 * them as a text debug file and, when that output is open, as COFF. read_debug_record files each
 * record under the current file, function or struct in lk.debug, so the order of the input decides
 * ownership. Addresses start as section offsets; resolve_debug_addresses makes them absolute, and
 * mark_deleted_lines then tests them against the old text block. write_debug_file moves them to
 * their new places just before output, so the marking must be done by then.
 */
#include "link/debug.h"

#include <algorithm>
#include <cctype>

#include "link/coff.h"
#include "link/compressor/codeblock.h"
#include "link/link.h"
#include "link/scanner.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "debug";

bool is_blank(int ch) { return ch == ' ' || ch == '\t'; }

// Blanks, then the characters up to the next blank, which is taken too.
std::string read_word(Scanner& s) {
    // A 0 from the scanner also ends the word, so at the end of the text the result may be short
    // or empty.
    std::string word;
    int ch = s.get_nonblank();
    while (ch != 0 && !is_blank(ch)) {
        word.push_back(static_cast<char>(ch));
        ch = s.get_char();
    }
    return word;
}

std::string read_type(Scanner& s) {
    std::string type = read_word(s);
    // The whole word is consumed before it is cut, so the next read starts after it and not in its
    // tail.
    if (type.size() > MAX_DEBUG_TYPE) type.resize(MAX_DEBUG_TYPE);
    return type;
}

// Gives one file one spelling: src/a.c and src\a.c find the same entry, and later searches for the
// last backslash can split off the directory.
std::string slashes_to_backslashes(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Reads all four parts before deciding whether to keep them. The address is stored as an offset
// into current_section until resolve_debug_addresses adds the section's base.
void read_function(Link& lk, Scanner& s, AreaSection* current_section) {
    DebugInfo& debug = lk.debug;
    char kind = static_cast<char>(s.get_nonblank());
    std::string name = read_word(s);
    uint32_t address = s.read_number();
    std::string type = read_type(s);
    // Without an A record before it the offset belongs to no section.
    if (!debug.current_file || !current_section) {
        debug.current_function = nullptr;  // its line records belong to no function
        return;
    }
    DebugFunction& f = debug.current_file->functions.emplace_back();
    f.kind = kind;
    f.name = std::move(name);
    f.address = address;
    f.type = std::move(type);
    f.section = current_section;
    debug.current_function = &f;
}

void read_line_record(Link& lk, Scanner& s) {
    DebugInfo& debug = lk.debug;
    uint32_t line = s.read_number();
    uint32_t address = s.read_number();
    if (!debug.current_function) return;
    // The cast makes a number such as 0xFFFFFFFF into -1. Positive values are source lines; the
    // rest act as markers and are never dropped as deleted.
    debug.current_function->lines.push_back(DebugLine{static_cast<int32_t>(line), address, false});
    // The record is stored before the function is closed, so it stays the last one, and its
    // address gives the function's size in write_debug_functions.
    if (line == 0) debug.current_function = nullptr;
}

void read_symbol(Link& lk, Scanner& s, AreaSection* current_section) {
    DebugInfo& debug = lk.debug;
    DebugSymbol sym;
    sym.kind = static_cast<char>(s.get_nonblank());
    sym.name = read_word(s);
    sym.value = s.read_number();
    sym.type = read_type(s);
    // Locals and register variables get no section, and their values are never relocated. A symbol
    // whose scope is not open, or whose kind is none of these four, is dropped.
    if ((sym.kind == 'l' || sym.kind == 'r') && debug.current_function) {
        debug.current_function->locals.push_back(std::move(sym));
    } else if ((sym.kind == 's' || sym.kind == 'e') && debug.current_file && current_section) {
        // resolve_debug_addresses dereferences the section untested, so a file-level symbol is
        // kept only when it has one.
        sym.section = current_section;
        debug.current_file->symbols.push_back(std::move(sym));
    }
}

void read_struct(Link& lk, Scanner& s, bool is_struct) {
    DebugInfo& debug = lk.debug;
    // The innermost open scope takes the struct: the function if there is one, else the file.
    std::deque<DebugStruct>* list = debug.current_function ? &debug.current_function->structs
                                    : debug.current_file  ? &debug.current_file->structs
                                                          : nullptr;
    if (!list) return;
    DebugStruct& st = list->emplace_back();
    st.is_struct = is_struct;
    st.text = s.rest();
    // The tag is the last word: "12 point" gives "point", and a text without blanks is the tag as
    // a whole.
    size_t blank = st.text.find_last_of(" \t");
    st.tag = blank == std::string::npos ? st.text : st.text.substr(blank + 1);
    // The pointer stays good as more structs are added, since growing a deque at its end does not
    // move its elements.
    debug.current_struct = &st;
}

}  // namespace

// Paths are compared exactly, so callers pass them with backslashes already in place. A file named
// again continues its old entry.
DebugFile& find_or_add_debug_file(DebugInfo& debug, const std::string& path) {
    for (DebugFile& f : debug.files)
        if (f.path == path) return f;
    DebugFile& f = debug.files.emplace_back();
    // The size already counts the new entry, so the third distinct path gets number 2.
    f.number = static_cast<int>(debug.files.size()) - 1;
    f.path = path;
    return f;
}

void read_debug_record(Link& lk, Scanner& s, AreaSection* current_section) {
    DebugInfo& debug = lk.debug;
    s.get_char();  // the character between the letter and the keyword
    std::string keyword;
    for (int ch = s.get_char(); ch != 0 && !is_blank(ch); ch = s.get_char()) keyword.push_back(static_cast<char>(ch));

    if (keyword == "file") {
        // Skips the leading blanks and puts the first real character back, so the path starts
        // there and may itself contain blanks.
        s.unget_char(s.get_nonblank());
        debug.current_file = &find_or_add_debug_file(debug, slashes_to_backslashes(s.rest()));
        // Closes the last function, so structs before the next function record go to the file and
        // stray line records are ignored.
        debug.current_function = nullptr;
    } else if (keyword == "func") {
        read_function(lk, s, current_section);
    } else if (keyword == "line") {
        read_line_record(lk, s);
    } else if (keyword == "sym") {
        read_symbol(lk, s, current_section);
    } else if (keyword == "struct" || keyword == "union") {
        read_struct(lk, s, keyword == "struct");
    } else if (keyword == "field") {
        if (debug.current_struct) debug.current_struct->fields.emplace_back(s.rest());
    }
    // "stack" and any other keyword carry nothing the linker uses.
}

// Gives a static name a place in the global symbol table by prefixing its file: count in
// src\main.c becomes main.c:count, and if that is already defined, main.c:count:1, then
// main.c:count:2. The offset must be relative to the section, which is stored beside it.
void define_static_symbol(Link& lk, const DebugFile& file, const std::string& name, AreaSection* section,
                          uint32_t offset) {
    size_t slash = file.path.rfind('\\');
    std::string base = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    std::string candidate = base + ":" + name;
    // A candidate too long to keep whole would be found again on every try.
    for (int n = 1; candidate.size() <= MAX_SYMBOL_NAME; ++n) {
        Symbol* existing = symbol_lookup(lk, candidate, false);
        // A name that exists but is not yet defined is free to take; only a defined one forces
        // another number.
        if (!existing || !(existing->flags & SYM_DEFINED)) break;
        candidate = strprintf("%s:%s:%d", base.c_str(), name.c_str(), n);
    }
    Symbol* symbol = symbol_lookup(lk, candidate, true);
    symbol->section = section;
    symbol->value = offset;
    // Assigned rather than added, so flags from an earlier undefined entry are dropped.
    symbol->flags = SYM_DEFINED;
    symbol->marks = 0;
}

// Adds section bases in place, so it must run exactly once, after the sections have their
// addresses.
void resolve_debug_addresses(Link& lk) {
    for (DebugFile& file : lk.debug.files) {
        for (DebugFunction& f : file.functions) {
            // Must come before the base is added. With offset 0x20 in a section at 0x4400 the
            // symbol keeps 0x20 with its section, while the function record becomes 0x4420.
            if (f.kind == 's') define_static_symbol(lk, file, f.name, f.section, f.address);
            uint32_t base = f.section->address;
            f.address += base;
            for (DebugLine& line : f.lines) line.address += base;
        }
        for (DebugSymbol& sym : file.symbols) {
            if (sym.kind == 's') define_static_symbol(lk, file, sym.name, sym.section, sym.value);
            sym.value += sym.section->address;
        }
    }
}

// Looks addresses up in the old text block, so it needs them absolute but not yet remapped. Lines
// outside the block are left as they are.
void mark_deleted_lines(DebugInfo& debug, const CodeBlock& text_block) {
    for (DebugFile& file : debug.files)
        for (DebugFunction& f : file.functions)
            for (DebugLine& line : f.lines) {
                if (!text_block.contains(line.address)) continue;
                // A line's code is gone when its bytes were deleted, and also
                // when the call that replaced a repeat now covers its first
                // byte: the instruction lives on in the created procedure.
                const ByteInfo& info = text_block.info[line.address - text_block.start_pc];
                if (info.deleted || info.continuation) line.deleted = true;
            }
}

namespace {

// A record without a section, or a section without an area, counts as lying in no area.
bool in_area(const AreaSection* section, const std::string& name) {
    return section && section->area && section->area->name == name;
}

// Deleted source lines are left out of both files; every marker is kept and
// moves, so blocks, function ends and sizes stay right.
bool written(const DebugLine& line) { return !(line.deleted && line.line > 0); }

}  // namespace

// Rewrites the stored addresses in place; a second run would translate addresses that have already
// moved.
void remap_debug_addresses(Link& lk, const AddressTranslator& translate) {
    const LinkOptions& o = lk.options;
    auto moves = [&](const AreaSection* section) {
        // The text area is always subject to moving, the second area only when COMPRESS_ELIM is
        // on. The record's section decides this, not its address.
        return in_area(section, "text") || ((o.compress & COMPRESS_ELIM) && in_area(section, o.elim_area));
    };
    // The record says its code is in the area, yet nothing the compressor
    // moved is there: whatever lies at the address stayed where it was.
    auto move = [&](uint32_t& address, auto&& record) {
        // The description comes as a callable, so its string is built only when a warning is
        // really given.
        if (std::optional<uint32_t> moved = translate(address))
            address = *moved;
        else
            diag_warning(lk.diag, "%s at %#x lies outside the code Trimwise moved; its address is left as it is",
                         record().c_str(), address);
    };
    for (DebugFile& file : lk.debug.files) {
        for (DebugFunction& f : file.functions) {
            if (!moves(f.section)) continue;
            move(f.address,
                 [&] { return strprintf("debug function '%s' of %s", f.name.c_str(), file.path.c_str()); });
            // A block end is written with the record after its marker, kept
            // or not.
            bool after_block_end = false;
            for (DebugLine& line : f.lines) {
                // A deleted line that is not printed keeps its old address, and skipping it avoids
                // a warning about code that is gone.
                if (written(line) || after_block_end)
                    move(line.address, [&] {
                        return strprintf("debug line %d of function '%s' of %s", static_cast<int>(line.line),
                                         f.name.c_str(), file.path.c_str());
                    });
                // Set after the test above, so the flag always tells about the record before the
                // current one.
                after_block_end = line.line == DEBUG_BLOCK_END;
            }
        }
        for (DebugSymbol& sym : file.symbols)
            if (moves(sym.section))
                move(sym.value,
                     [&] { return strprintf("debug symbol '%s' of %s", sym.name.c_str(), file.path.c_str()); });
    }
}

namespace {

struct DebugWalk {
    Link& lk;
    std::ostream& out;
    bool coff;
    // Empty until the first DIR record is written, so the first directory always gets one.
    std::optional<std::string> last_dir;
};

void write_debug_structs(DebugWalk& w, std::deque<DebugStruct>& list, int level, const std::string& owner) {
    // The scope holds a pointer to the list, not a copy, so the list must stay in place until the
    // scope is replaced or cleared.
    w.lk.debug.scopes[level] = StructScope{&list, owner};
    for (DebugStruct& st : list) {
        const char* word = st.is_struct ? "STRUCT" : "UNION";
        oprintf(w.out, "%s %s\n", word, st.text.c_str());
        for (const std::string& field : st.fields) oprintf(w.out, "FIELD %s\n", field.c_str());
        oprintf(w.out, "%sEND\n", word);
        if (w.coff) coff_add_struct(w.lk, st);
    }
}

// Values of locals and registers print as signed decimals, so 0xFFFFFFFC appears as -4; the others
// are addresses in hex. The level is used for COFF only.
void write_debug_symbols(DebugWalk& w, const std::vector<DebugSymbol>& list, int level) {
    for (const DebugSymbol& sym : list) {
        if (sym.kind == 'l')
            oprintf(w.out, "DEFLOCAL %s %d %s\n", sym.name.c_str(), static_cast<int32_t>(sym.value), sym.type.c_str());
        else if (sym.kind == 'r')
            oprintf(w.out, "DEFREG %s %d %s\n", sym.name.c_str(), static_cast<int32_t>(sym.value), sym.type.c_str());
        else
            oprintf(w.out, "DEF%s %s %X %s\n", sym.kind == 'e' ? "GLOBAL" : "STATIC", sym.name.c_str(), sym.value,
                    sym.type.c_str());
        if (w.coff) coff_add_symbol(w.lk, sym.name, sym.kind, sym.value, sym.type, level);
    }
}

// Must not return: start_record goes on to read the records this has just found wrong.
[[noreturn]] void incorrect_function(Link& lk, const DebugFile& file, const DebugFunction& f) {
    diag_error(lk.diag, "incorrect debug information file: \"%s\" function: \"%s\"", file.path.c_str(), f.name.c_str());
    consistency_failure("0", kModule, __LINE__);
}

// The record a function's lines are counted from: the first one of code
// outside any function, the one after the start marker of a named one.
const DebugLine* start_record(Link& lk, const DebugFile& file, const DebugFunction& f) {
    if (f.name == "?") return f.lines.empty() ? nullptr : &f.lines.front();
    if (f.lines.empty() || f.lines.front().line != DEBUG_FUNCTION_START) incorrect_function(lk, file, f);
    LODEX_CHECK_TEXT(kModule, "dbfunc->dbline_head->next", f.lines.size() >= 2);
    // Points into f.lines, because write_debug_functions turns it back into an index by
    // subtraction.
    return &f.lines[1];
}

// Starts at the record start_record chose, so a named function's start marker is not visited
// again.
void write_line_records(DebugWalk& w, const DebugFunction& f, size_t first) {
    int32_t base = f.lines[first].line;
    int32_t last = base;
    for (size_t i = first; i < f.lines.size(); ++i) {
        const DebugLine& line = f.lines[i];
        if (!written(line)) continue;
        if (line.line > 0) {
            oprintf(w.out, "LINE %d %X\n", line.line, line.address);
            if (w.coff) coff_add_line(w.lk, static_cast<int64_t>(line.line) - base + 1, line.address);
            last = line.line;
        } else if (line.line == DEBUG_BLOCK_END) {
            LODEX_CHECK_TEXT(kModule, "dbline->next", i + 1 < f.lines.size());
            // The marker carries no line of its own, so number and address come from the next
            // record. The loop still visits that record afterwards and writes its LINE if it was
            // kept.
            const DebugLine& end = f.lines[i + 1];
            oprintf(w.out, "BLOCKEND %d %X\n", end.line, end.address);
            if (w.coff) coff_block(w.lk, "}", end.line, end.address);
        } else if (line.line == DEBUG_FUNCTION_END) {
            oprintf(w.out, "FUNCEND %X\n", line.address);
            // Passes the last source line really written, so deleted lines at the end do not
            // count.
            if (w.coff) coff_end_function(w.lk, last);
        }
    }
}

void write_debug_functions(DebugWalk& w, DebugFile& file) {
    for (DebugFunction& f : file.functions) {
        const DebugLine* start = start_record(w.lk, file, f);
        // Code the compressor deleted from its first line on is gone.
        if (start && start->deleted) continue;
        bool named = f.name != "?";
        // Distance from the function's address to its last record, taken after remapping: 0x4400
        // with a last record at 0x4436 gives 0x36. Without records the size is 0.
        uint32_t size = f.lines.empty() ? 0 : f.lines.back().address - f.address;
        if (named) {
            oprintf(w.out, "FUNC %s %X %s\n", f.name.c_str(), f.address, f.type.c_str());
            oprintf(w.out, "BLOCK %d %X\n", start->line, start->address);
            if (w.coff) {
                coff_begin_function(w.lk, f.name, start->line, f.address, f.type, size);
                coff_block(w.lk, "{", start->line, start->address);
            }
        } else if (w.coff && start) {
            // Code outside any function gets no FUNC or BLOCK record in the text file and no
            // opening block; only COFF is told that it begins.
            coff_begin_function(w.lk, f.name, start->line, f.address, f.type, size);
        }
        write_debug_structs(w, f.structs, SCOPE_FUNCTION, f.name);
        write_debug_symbols(w, f.locals, -1);
        // The difference is 1 for a named function, past its start marker, and 0 for code outside
        // functions.
        if (start) write_line_records(w, f, static_cast<size_t>(start - f.lines.data()));
    }
    // The scope still points at the last function's structs; clearing it keeps them from applying
    // to the file's symbols, which are written next.
    w.lk.debug.scopes[SCOPE_FUNCTION] = StructScope{};
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    // Equal sizes keep the second range from being overrun, and the unsigned char casts matter
    // because tolower is undefined for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void write_debug_records(DebugWalk& w) {
    for (DebugFile& file : w.lk.debug.files) {
        // A file that contributed nothing gets no FILE record and does not change the current
        // directory either.
        if (file.structs.empty() && file.functions.empty() && file.symbols.empty()) continue;
        size_t slash = file.path.rfind('\\');
        std::string base = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
        if (slash != std::string::npos) {
            std::string dir = file.path.substr(0, slash + 1);
            if (!w.last_dir || !same_ignoring_case(dir, *w.last_dir)) {
                oprintf(w.out, "DIR %s\n", dir.c_str());
                w.last_dir = dir;
            }
        }
        oprintf(w.out, "FILE %s\n", base.c_str());
        if (w.coff) coff_begin_file(w.lk, base);
        // Structs go out before the functions and symbols of the file, and file symbols come last,
        // once the function scope is cleared.
        write_debug_structs(w, file.structs, SCOPE_FILE, file.path);
        write_debug_functions(w, file);
        write_debug_symbols(w, file.symbols, 2);
        if (w.coff) coff_end_file(w.lk);
    }
}

}  // namespace

void write_debug_file(Link& lk) {
    lk.outputs.debug = create_output_file(lk, lk.options.base_name, "dbg", false);
    std::ostream& out = *lk.outputs.debug;
    out << "BRIGHTLOOM DEBUG FORMAT\n" << "VERSION 1.2" << "\n";
    oprintf(out, "CPU %s\n", "MSP430");
    oprintf(out, "FRAMEPOINTER %s\n", "R1");
    // Done before the walk, so the text file and COFF both get the moved addresses. Without a
    // translator the addresses stay as resolved.
    if (lk.debug.translate) remap_debug_addresses(lk, lk.debug.translate);
    // COFF needs both the option and an open stream; the walk tests this one flag before each COFF
    // call.
    DebugWalk walk{lk, out, (lk.options.output_format & FORMAT_COFF) != 0 && lk.outputs.coff != nullptr, {}};
    write_debug_records(walk);
    // The lookup does not create the symbol, so a program without __start simply gets no START
    // record.
    if (Symbol* start = symbol_lookup(lk, "__start", false)) oprintf(out, "START %04X\n", symbol_value(lk, *start));
    close_output_file(lk, lk.outputs.debug);
}

}  // namespace lodex
