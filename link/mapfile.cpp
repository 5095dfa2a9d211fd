/*
 * Prints the link's present state as a text listing and supplies the time stamp that heads it.
 * write_map_listing opens the stream and stores it in lk.outputs.map before anything else, because
 * the area blocks write through that field rather than through a parameter. It groups the global
 * symbols by area in one walk, prints a block per area in list order, then the modules by input,
 * the definitions, the placements and the undefined symbols. Stream errors are looked at once,
 * after the last section. Writing has one side effect on the areas: those named in the placement
 * section are marked as listed.
 */
#include "link/mapfile.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>
#include <vector>

#include "link/code_addresses.h"
#include "link/files.h"
#include "link/link.h"
#include "link/scanner.h"
#include "util/format.h"

namespace lodex {

namespace {

constexpr const char* kCompilerName = "430";
constexpr const char* kCompilerVersion = "7.12B";
// Compared with the summed lengths of the module names on a line. Brackets and separators are not
// counted, so a printed line can be wider than this.
constexpr size_t kModuleLineWidth = 80;
constexpr int kMapNameLength = 128;

// One of these flags, or one of the marks below, is enough to keep a symbol out of the listing
// while the dump level is 0. A -D option raises the level and brings such symbols back.
constexpr uint8_t kHiddenFlags = SYM_CODE_BEGIN | SYM_CODE_END | SYM_ELIMINATED;
constexpr uint8_t kHiddenMarks = MARK_SB | MARK_SE | MARK_LB | MARK_LE | MARK_KEEP;

// The build version of -nv gets a line of its own under the build number;
// without it the header is the usual five lines.
void write_header(Link& lk, std::ostream& map) {
    const LinkOptions& o = lk.options;
    oprintf(map, "Project:      %s\nBuild Number: %d\n", o.base_name.c_str(), o.build_number);
    if (o.build_version) oprintf(map, "Build Version: %s\n", o.build_version->c_str());
    // The calendar text carries its own line end, which is why the format has no \n between the
    // date and "Compiler:".
    oprintf(map, "Date:         %sCompiler:     VRC%s\nVersion:      %s\n\n", calendar_text(link_time(lk)).c_str(),
            kCompilerName, kCompilerVersion);
}

// A paged area has to start on a 256-byte page and fit in one. The two checks are independent and
// share the word "Error": address 0x0210 with size 300 gives "Boundary / Length Error", while
// 0x0200 with size 256 adds nothing. Areas without A_PAG return before the checks.
void write_attributes(std::ostream& map, const Area& area) {
    map << ((area.flags & A_ABS) ? "(abs" : "(rel");
    map << ((area.flags & A_OVR) ? ",ovr" : ",con");
    if (area.flags & A_PAG) map << ",pag";
    map << ((area.flags & A_RAM) ? ",ram" : ",rom");
    map << ")";
    if (!(area.flags & A_PAG)) return;
    bool boundary = (area.address & 0xFF) != 0;
    bool length = area.size > 256;
    if (!boundary && !length) return;
    map << "  ";
    if (boundary) map << " Boundary";
    if (boundary && length) map << " /";
    if (length) map << " Length";
    map << " Error";
}

bool hidden_at_dump_level_0(const Symbol& s) {
    return (s.flags & kHiddenFlags) || (s.marks & kHiddenMarks) || is_code_address_record(s.name);
}

// "\n       %04X  %.*s" (address, kMapNameLength, name), appended to the
// block's text: a listing has a line per global symbol.
void append_symbol_line(std::string& text, uint32_t address, const std::string& name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char hex[8];
    int digits = 0;
    // Digits come out lowest first and are pushed in reverse below. The digits < 4 test pads short
    // addresses: 0x1F is stored as F, 1, 0, 0 and printed as 001F. A larger address such as
    // 0x12345 keeps its five digits, and a 32-bit value needs at most eight, the size of the
    // buffer.
    for (uint32_t a = address; a != 0 || digits < 4; a >>= 4) hex[digits++] = kDigits[a & 0xF];
    text.append("\n       ");
    while (digits > 0) text.push_back(hex[--digits]);
    text.append("  ");
    text.append(name, 0, kMapNameLength);
}

void write_files_linked(Link& lk, std::ostream& map) {
    map << "\nFiles Linked      [ module(s) ]\n\n";
    // One module iterator runs across all inputs and is not reset per file. This relies on
    // lk.modules holding each file's modules together and in the order of lk.inputs; a module
    // whose file is not the current input stops the inner loop until its file comes up.
    auto module = lk.modules.begin();
    for (const InputFile& file : lk.inputs) {
        oprintf(map, "%s\t", file.shown_name());
        size_t running = 0;
        for (; module != lk.modules.end() && module->file == &file; ++module) {
            map << (running != 0 ? ", " : "[ ") << module->name;
            running += module->name.size();
            // The line is closed once the count reaches the limit, and setting the count to 0
            // makes the next name open a new bracket. It also keeps the code after the loop from
            // closing the same bracket twice.
            if (running >= kModuleLineWidth) {
                map << " ]\n";
                running = 0;
            }
        }
        if (running != 0) map << " ]";
        map << "\n";
    }
}

void write_user_definitions(Link& lk, std::ostream& map) {
    const std::vector<std::string>& definitions = lk.options.global_definitions;
    if (definitions.empty()) return;
    map << "\nUser Global Definitions\n\n";
    Scanner sc;
    for (const std::string& text : definitions) {
        sc.point_at(text.c_str());
        // The definition's text supplies just the name here. The printed value is read from the
        // symbol itself, so the expression is not evaluated again.
        std::string name = sc.read_name(-1);
        Symbol* symbol = symbol_lookup(lk, name, true);
        oprintf(map, "%s = 0x%x\n", name.c_str(), symbol->value);
    }
}

// Each file the -T and -mmcu options read, with the symbols it defined in
// this link (a PROVIDE that nothing referred to defined none).
void write_script_definitions(Link& lk, std::ostream& map) {
    const LinkerScripts& scripts = lk.scripts;
    if (scripts.empty()) return;
    map << "\nLinker Script Definitions\n";
    std::vector<std::string_view> listed;
    for (const std::string& file : scripts.files) {
        // A script named twice is shown once. The views in listed point into scripts.files, which
        // does not change during the loop.
        if (std::find(listed.begin(), listed.end(), file) != listed.end()) continue;
        listed.push_back(file);
        size_t count = 0;
        for (size_t i : scripts.defined) count += scripts.symbols[i].file == file;
        oprintf(map, "\n%s: %zu symbol%s\n", file.c_str(), count, count == 1 ? "" : "s");
        for (size_t i : scripts.defined) {
            const ScriptSymbol& s = scripts.symbols[i];
            if (s.file == file) oprintf(map, "%s = 0x%x\n", s.name.c_str(), s.value);
        }
    }
}

void write_holes(std::ostream& map, const char* option, const std::vector<PlacementSpec>& holes) {
    for (const PlacementSpec& spec : holes) {
        map << option;
        // A hole given without an area name is stored under FAKE_HOLE_NAME, and that placeholder
        // must not show up in the listing.
        if (spec.name != FAKE_HOLE_NAME) oprintf(map, ":%s", spec.name.c_str());
        print_ranges(map, spec.ranges);
        map << "\n";
    }
}

// Each -b area is listed once per run: a listing written before compression
// leaves none for the final one.
void write_area_definitions(Link& lk, std::ostream& map) {
    map << "\nArea Definitions\n\n";
    for (const PlacementSpec& spec : lk.placements.areas) {
        Area* area = lk.areas.find(spec.name);
        if (!area || (area->state & AREA_LISTED)) continue;
        area->state |= AREA_LISTED;
        oprintf(map, "-b%s", spec.name.c_str());
        print_ranges(map, spec.ranges);
        if (!spec.region.empty()) oprintf(map, "   (memory region %s of %s)", spec.region.c_str(), spec.region_file.c_str());
        map << "\n";
    }
    write_holes(map, "-roh", lk.placements.rom_holes);
    write_holes(map, "-rwh", lk.placements.ram_holes);
    map << "\n";
}

// Accepts the text only if the number takes up all of it. from_chars skips no white space and
// takes no plus sign, so " 12", "+12" and "12s" are refused, as are an empty text, a value too
// large for long long and a negative one.
std::optional<std::time_t> parse_epoch(const std::string& text) {
    long long seconds = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc() || stop != end || seconds < 0) return std::nullopt;
    return static_cast<std::time_t>(seconds);
}

}  // namespace

LinkTime link_time(Link& lk) {
    if (lk.env.source_date_epoch) {
        if (std::optional<std::time_t> seconds = parse_epoch(*lk.env.source_date_epoch))
            return LinkTime{*seconds, true};
        diag_warning(lk.diag, "SOURCE_DATE_EPOCH '%s' is not a number of seconds; the clock is used",
                     lk.env.source_date_epoch->c_str());
    }
    return LinkTime{std::time(nullptr), false};
}

std::string calendar_text(const LinkTime& time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    bool converted = time.from_environment ? gmtime_r(&time.seconds, &t) != nullptr
                                           : localtime_r(&time.seconds, &t) != nullptr;
    if (!converted || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
        // A time that cannot be converted is shown as the start of 1970. Filling the structure
        // afresh also keeps the weekday and month inside the two name tables indexed below.
        t = std::tm{};
        t.tm_wday = 4;  // the epoch, a Thursday
        t.tm_mday = 1;
        t.tm_year = 70;
    }
    // The day is padded with a blank and the clock fields with zeros, which keeps the columns
    // fixed: day 1 gives "Jan  1", two blanks in all.
    return strprintf("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, 1900 + t.tm_year);
}

namespace {

// A symbol of an area block, with its key in the symbol table's order.
struct ListedSymbol {
    uint64_t table_order;
    const Symbol* symbol;
};

// The global symbols of every area, in one sequential walk of the symbols.
// Consecutive symbols mostly share an area, so the group last used is kept.
std::unordered_map<const Area*, std::vector<ListedSymbol>> symbols_by_area(Link& lk) {
    std::unordered_map<const Area*, std::vector<ListedSymbol>> groups;
    const Area* last_area = nullptr;
    std::vector<ListedSymbol>* last_group = nullptr;
    lk.symbols.for_each_created([&](const Symbol& s, uint64_t table_order) {
        if (!s.section) return;
        // The group is looked up again only when the area changes. Keeping a pointer to it is
        // sound because an unordered_map does not move its elements when it grows. Symbols without
        // a section have no area and are left out above.
        if (!last_group || s.section->area != last_area) {
            last_area = s.section->area;
            last_group = &groups[last_area];
        }
        last_group->push_back(ListedSymbol{table_order, &s});
    });
    return groups;
}

void write_area_block(Link& lk, Area& area, const std::vector<ListedSymbol>& symbols) {
    std::ostream& map = *lk.outputs.map;
    bool absolute = (area.flags & A_ABS) != 0;
    // An empty area gets no block, except an absolute one that has sections: its symbols can
    // matter although it takes up no bytes.
    if (area.size == 0 && !(absolute && !area.sections.empty())) return;

    map << "\nArea                               "
        << (absolute ? "Start  End    Decimal Bytes (Attributes)\n" : "Addr   Size   Decimal Bytes (Attributes)\n");
    map << "--------------------------------   ----   ----   ------- ----- ------------\n";
    oprintf(map, "%*s   %04X   %04X = %6u. bytes ", 32, area.name.c_str(), area.address, area.size, area.size);
    write_attributes(map, area);

    if (symbols.empty()) {
        map << "\n";
        return;
    }
    // By address, and symbols at one address in the table's order, so that
    // the listing is the same from run to run. The address a symbol is
    // sorted by is its section's, whatever the compressor fixed.
    struct Line {
        uint32_t sort_address;
        uint64_t table_order;
        const Symbol* symbol;
    };
    std::vector<Line> lines;
    lines.reserve(symbols.size());
    for (const ListedSymbol& l : symbols)
        lines.push_back(Line{l.symbol->value + l.symbol->section->address, l.table_order, l.symbol});
    // std::sort may reorder equal elements, so the table order has to be part of the comparison.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.sort_address != b.sort_address ? a.sort_address < b.sort_address : a.table_order < b.table_order;
    });

    std::string text = "\n\n       Addr  Global Symbol\n      -----  --------------------------------";
    const std::string created = "<created procedures>";
    // After compression the text area also shows where the created procedures begin. That line is
    // tied to the __text_end symbol and is printed just before it, so it appears only if
    // __text_end is listed itself.
    bool marks_end_of_created_code = area.name == "text" && lk.compressor.compressed;
    for (const Line& line : lines) {
        const Symbol* s = line.symbol;
        if (lk.options.dump_level == 0 && hidden_at_dump_level_0(*s)) continue;
        if (marks_end_of_created_code && s->name == "__text_end")
            append_symbol_line(text, lk.compressor.procs_address, created);
        // The printed address comes from symbol_value, whereas the sort used the section address
        // plus the symbol's offset. Where the two differ, the printed column need not be
        // ascending.
        append_symbol_line(text, symbol_value(lk, *s), s->name);
    }
    text.push_back('\n');
    map.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void write_map_listing(Link& lk, const std::string& extension) {
    lk.outputs.map = create_output_file(lk, lk.options.base_name, extension.c_str(), false);
    std::ostream& map = *lk.outputs.map;

    write_header(lk, map);
    auto groups = symbols_by_area(lk);
    for (Area* area : lk.areas.list) {
        auto group = groups.find(area);
        write_area_block(lk, *area, group == groups.end() ? std::vector<ListedSymbol>{} : group->second);
    }
    write_files_linked(lk, map);
    write_user_definitions(lk, map);
    write_script_definitions(lk, map);
    write_area_definitions(lk, map);
    report_undefined_symbols(lk, map);
    map.flush();
    // A failed write leaves the stream's error state set, so this one test after the flush also
    // covers the sections written earlier.
    if (!map.good()) diag_fatal(lk.diag, "cannot %s '%s'", "write", lk.outputs.map->name.c_str());
}

}  // namespace lodex
