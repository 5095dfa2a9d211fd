#include "link/elfout.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/bytewriter.h"
#include "link/code_addresses.h"
#include "link/compressor/optimize.h"
#include "link/dwarf.h"
#include "link/link.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "elfout";

constexpr uint32_t kHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;

// Areas whose ELF sections have a conventional name; every other area's
// sections are named after the area itself.
struct SectionName {
    const char* area;
    const char* section;
};
constexpr SectionName kSectionNames[] = {
    {"text", ".text"},
    {"lit", ".rodata"},
    {"data", ".data"},
    {"bss", ".bss"},
};

std::string section_name(const std::string& area) {
    for (const SectionName& n : kSectionNames)
        if (area == n.area) return n.section;
    return area;
}

// A stretch [lo, hi) of target addresses; 64 bits, so that a stretch
// ending at the top of the 32-bit space does not wrap.
struct Span {
    uint64_t lo = 0;
    uint64_t hi = 0;
};

std::vector<Span> merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.lo <= out.back().hi)
            out.back().hi = std::max(out.back().hi, s.hi);
        else
            out.push_back(s);
    }
    return out;
}

// A PT_LOAD segment. Its bytes lie in the image at paddr; vaddr differs only
// for initialised data, which runs in RAM and is loaded with the ROM.
struct Segment {
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t size = 0;
    uint32_t flags = PF_R;
    uint64_t offset = 0;
};

struct Section {
    std::string name;
    uint32_t type = SHT_PROGBITS;
    uint32_t flags = 0;
    uint32_t address = 0;       // run address
    uint32_t load_address = 0;  // where its bytes lie in the image
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t align = 1;
    uint32_t entry_size = 0;
    std::vector<uint8_t> contents;  // the tables; allocated sections take their bytes from the image
    uint64_t offset = 0;
    uint32_t name_offset = 0;
};

struct ElfSymbol {
    std::string name;
    std::string file;  // a file-local symbol's source file
    uint8_t bind = STB_GLOBAL;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = STT_NOTYPE;
    uint16_t section = SHN_ABS;
};

// The bytes of the image that the file carries: map 0 up to its end (the
// end the link without a compressor option would have), every byte with -F.
class LoadedImage {
public:
    LoadedImage(const Image& map, uint32_t end, bool fill_all) : map_(map), end_(end), fill_all_(fill_all) {}

    bool loaded(uint64_t a) const { return a < end_ && (fill_all_ || map_.written[a]); }
    uint32_t end() const { return end_; }
    const uint8_t* bytes(uint32_t a) const { return map_.bytes.data() + a; }

    std::vector<Span> runs() const {
        if (fill_all_) return end_ ? std::vector<Span>{{0, end_}} : std::vector<Span>{};
        std::vector<Span> runs;
        const uint8_t* first = map_.written.data();
        const uint8_t* last = first + end_;
        // The written flags are 0 or 1, so memchr finds each edge.
        auto next = [last](const uint8_t* from, int flag) {
            const void* at = from < last ? std::memchr(from, flag, static_cast<size_t>(last - from)) : nullptr;
            return at ? static_cast<const uint8_t*>(at) : last;
        };
        for (const uint8_t* a = next(first, 1); a != last;) {
            const uint8_t* b = next(a, 0);
            runs.push_back({static_cast<uint64_t>(a - first), static_cast<uint64_t>(b - first)});
            a = next(b, 1);
        }
        return runs;
    }

private:
    const Image& map_;
    uint32_t end_;
    bool fill_all_;
};

// Initialised data: the "data" area runs in RAM and the start-up code copies
// its values from the "idata" area in ROM. ELF says this with one .data
// section whose run address is in RAM and whose bytes load at idata.
struct DataImage {
    const Area* data = nullptr;
    const Area* idata = nullptr;
    uint32_t run_address = 0;
    uint32_t load_address = 0;
    uint32_t size = 0;
};

// Everything the file holds, gathered before a byte is written.
struct ElfPlan {
    std::vector<Segment> segments;
    std::vector<Section> sections;  // index 0 is the null section
    std::vector<ElfSymbol> symbols;
    uint32_t entry = 0;
};

// ---- Where the areas lie: each area's stretches of target addresses ----

using AreaSpans = std::map<const Area*, std::vector<Span>>;

// Trimwise moves code without moving sections: the text area (and, with
// -elim:<area>, that area before it) now holds its size from its start,
// which for text is "__text_start".
void take_compressed_spans(Link& lk, AreaSpans& spans) {
    const LinkOptions& o = lk.options;
    Area* text = lk.areas.find("text");
    if (!text) return;
    const Area* elim = nullptr;
    if ((o.compress & COMPRESS_ELIM) && o.elim_area != "text") elim = lk.areas.find(o.elim_area);
    uint32_t start;
    if (elim)
        start = text->address;
    else if (!symbol_find_value(lk, "__text_start", start))
        start = spans[text].empty() ? text->address : static_cast<uint32_t>(spans[text].front().lo);
    spans[text] = text->size ? std::vector<Span>{{start, uint64_t{start} + text->size}} : std::vector<Span>{};
    if (elim && !(elim->flags & A_ABS))
        spans[elim] = elim->size ? std::vector<Span>{{elim->address, uint64_t{elim->address} + elim->size}}
                                 : std::vector<Span>{};
}

// A relocatable area covers its sections; an absolute area's sections
// carry no addresses, so it covers the stretches of the absolute map
// that it wrote: each goes to the absolute area placed nearest below it.
AreaSpans area_spans(Link& lk, const LoadedImage& image) {
    AreaSpans spans;
    std::vector<const Area*> absolute;
    for (const Area* area : lk.areas.list) {
        if (area->flags & A_ABS) {
            absolute.push_back(area);
            continue;
        }
        std::vector<Span> own;
        for (const AreaSection* s : area->sections)
            if (s->size != 0) own.push_back({s->address, uint64_t{s->address} + s->size});
        spans[area] = merged(std::move(own));
    }
    if (lk.compressor.compressed || (lk.options.compress & COMPRESS_ELIM)) take_compressed_spans(lk, spans);
    if (absolute.empty()) return spans;
    std::stable_sort(absolute.begin(), absolute.end(),
                     [](const Area* a, const Area* b) { return a->address < b->address; });
    const Image& map2 = find_memory_map(lk, 2);
    LoadedImage written2(map2, std::min(map2.size, image.end()), false);
    for (const Span& run : written2.runs()) {
        const Area* owner = absolute.front();
        for (const Area* area : absolute)
            if (area->address <= run.lo) owner = area;
        spans[owner].push_back(run);
    }
    return spans;
}

bool all_loaded(const LoadedImage& image, const Span& s, bool loaded) {
    for (uint64_t a = s.lo; a < s.hi; ++a)
        if (image.loaded(a) != loaded) return false;
    return true;
}

// The initialised data, when its run and load stretches are one each, of
// one size, the first not loaded and the second loaded.
std::optional<DataImage> find_data_image(Link& lk, const LoadedImage& image, AreaSpans& spans) {
    const Area* data = lk.areas.find("data");
    const Area* idata = lk.areas.find("idata");
    if (!data || !idata || ((data->flags | idata->flags) & A_ABS)) return std::nullopt;
    const std::vector<Span>& run = spans[data];
    const std::vector<Span>& load = spans[idata];
    if (run.size() != 1 || load.size() != 1 || run[0].hi - run[0].lo != load[0].hi - load[0].lo) return std::nullopt;
    if (!all_loaded(image, run[0], false) || !all_loaded(image, load[0], true)) return std::nullopt;
    return DataImage{data, idata, static_cast<uint32_t>(run[0].lo), static_cast<uint32_t>(load[0].lo),
                     static_cast<uint32_t>(run[0].hi - run[0].lo)};
}

// ---- Segments: the loaded bytes ----

// One segment per run of loaded bytes, cut where the initialised data
// begins and ends, since those bytes run at another address.
std::vector<Segment> plan_segments(const LoadedImage& image, const std::optional<DataImage>& data) {
    std::vector<Segment> segments;
    for (const Span& run : image.runs()) {
        std::vector<uint64_t> cuts = {run.lo, run.hi};
        if (data) {
            for (uint64_t c : {uint64_t{data->load_address}, uint64_t{data->load_address} + data->size})
                if (c > run.lo && c < run.hi) cuts.push_back(c);
        }
        std::sort(cuts.begin(), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            Segment seg;
            seg.paddr = static_cast<uint32_t>(cuts[i]);
            seg.vaddr = seg.paddr;
            seg.size = static_cast<uint32_t>(cuts[i + 1] - cuts[i]);
            if (data && seg.paddr >= data->load_address && seg.paddr < data->load_address + data->size)
                seg.vaddr = data->run_address + (seg.paddr - data->load_address);
            segments.push_back(seg);
        }
    }
    return segments;
}

// The segment whose bytes hold image address a, if any; segments lie in
// address order.
template <class Segments>
auto segment_at(Segments& segments, uint64_t a) -> decltype(segments.data()) {
    auto it = std::upper_bound(segments.begin(), segments.end(), a,
                               [](uint64_t x, const Segment& s) { return x < s.paddr; });
    if (it == segments.begin()) return nullptr;
    --it;
    return a < uint64_t{it->paddr} + it->size ? &*it : nullptr;
}

// A segment is executable or writable when a section with bytes in it is.
void mark_segment_flags(std::vector<Segment>& segments, const std::vector<Section>& sections) {
    for (const Section& s : sections) {
        if (s.type != SHT_PROGBITS || !(s.flags & SHF_ALLOC)) continue;
        Segment* seg = segment_at(segments, s.load_address);
        if (!seg) continue;
        if (s.flags & SHF_EXECINSTR) seg->flags |= PF_X;
        if (s.flags & SHF_WRITE) seg->flags |= PF_W;
    }
}

// ---- Sections: the areas' bytes, named ----

// The sections, and the indexes of each area's sections, in address order.
struct SectionPlan {
    std::vector<Section> sections;  // index 0 is the null section
    std::map<const Area*, std::vector<size_t>> of_area;
};

class SectionPlanner {
public:
    SectionPlanner(Link& lk, const LoadedImage& image, AreaSpans& spans, const std::optional<DataImage>& data,
                   const std::vector<Segment>& segments)
        : lk_(lk), image_(image), spans_(spans), data_(data), segments_(segments) {}

    SectionPlan plan() {
        find_code_areas();
        plan_.sections.emplace_back().type = SHT_NULL;
        for (const Area* area : lk_.areas.list) plan_area_sections(*area);
        plan_fill_sections();
        return std::move(plan_);
    }

private:
    // Areas that hold a function marker hold code.
    void find_code_areas() {
        lk_.symbols.for_each([&](const Symbol& s) {
            if ((s.marks & MARK_SB) && (s.flags & SYM_DEFINED) && s.section && s.section->area)
                code_areas_.insert(s.section->area);
        });
    }

    uint32_t area_flags(const Area& area) const {
        uint32_t flags = SHF_ALLOC;
        if (area.flags & A_RAM) flags |= SHF_WRITE;
        if (area.name == "text" || code_areas_.count(&area)) flags |= SHF_EXECINSTR;
        return flags;
    }

    void add_section(const Area& area, const std::string& name, uint32_t type, uint32_t flags, uint32_t address,
                     uint32_t load_address, uint32_t size) {
        Section s;
        s.name = name;
        s.type = type;
        s.flags = flags;
        s.address = address;
        s.load_address = load_address;
        s.size = size;
        plan_.of_area[&area].push_back(plan_.sections.size());
        plan_.sections.push_back(std::move(s));
    }

    // An area's stretches become sections, cut where the image stops
    // carrying bytes (the rest of a RAM area is NOBITS) and at segment ends,
    // so that every section with bytes lies inside one segment.
    void plan_area_sections(const Area& area) {
        if (data_ && &area == data_->idata) return;
        const std::string name = section_name(area.name);
        const uint32_t flags = area_flags(area);
        if (data_ && &area == data_->data) {
            add_section(area, name, SHT_PROGBITS, flags, data_->run_address, data_->load_address, data_->size);
            return;
        }
        for (const Span& span : spans_[&area]) {
            uint64_t a = span.lo;
            while (a < span.hi) {
                uint64_t b = a;
                uint32_t type;
                if (const Segment* seg = segment_at(segments_, a)) {
                    type = SHT_PROGBITS;
                    b = std::min<uint64_t>(span.hi, uint64_t{seg->paddr} + seg->size);
                } else {
                    type = SHT_NOBITS;
                    while (b < span.hi && !image_.loaded(b)) ++b;
                }
                // Unwritten ROM is erased flash, not memory the program
                // clears: it has no section.
                if (type == SHT_PROGBITS || (area.flags & A_RAM))
                    add_section(area, name, type, flags, static_cast<uint32_t>(a), static_cast<uint32_t>(a),
                                static_cast<uint32_t>(b - a));
                a = b;
            }
        }
    }

    // Loaded bytes that no area holds (the fill of -F) get sections too:
    // loaders and objcopy take the bytes of sections, not of segments.
    void plan_fill_sections() {
        std::vector<Span> held;
        for (const Section& s : plan_.sections)
            if (s.type == SHT_PROGBITS && (s.flags & SHF_ALLOC))
                held.push_back({s.load_address, uint64_t{s.load_address} + s.size});
        held = merged(std::move(held));
        std::vector<Section> fills;
        for (const Segment& seg : segments_) {
            uint64_t a = seg.paddr, end = uint64_t{seg.paddr} + seg.size;
            auto it = std::upper_bound(held.begin(), held.end(), a, [](uint64_t x, const Span& h) { return x < h.hi; });
            while (a < end) {
                uint64_t b = it == held.end() ? end : std::min(end, it->lo);
                if (b > a) {
                    Section s;
                    s.name = ".fill";
                    s.flags = SHF_ALLOC;
                    s.load_address = static_cast<uint32_t>(a);
                    s.address = seg.vaddr + static_cast<uint32_t>(a - seg.paddr);
                    s.size = static_cast<uint32_t>(b - a);
                    fills.push_back(std::move(s));
                }
                if (it == held.end()) break;
                a = std::max(a, it->hi);
                ++it;
            }
        }
        for (Section& s : fills) plan_.sections.push_back(std::move(s));
    }

    Link& lk_;
    const LoadedImage& image_;
    AreaSpans& spans_;
    const std::optional<DataImage>& data_;
    const std::vector<Segment>& segments_;
    std::set<const Area*> code_areas_;
    SectionPlan plan_;
};

// ---- Symbols: the defined symbols, in the sections that hold them ----

class SymbolPlanner {
public:
    SymbolPlanner(Link& lk, const SectionPlan& sections) : lk_(lk), sections_(sections) {}

    // Every defined symbol but the compiler's markers and the symbols of
    // code that -elim deleted. The debug records' file-local functions and
    // statics, "file:name" (or "file:name:n" for another of that name), are
    // local symbols of their file and come first, by file, after the created
    // procedures; then the globals, each group in address order.
    std::vector<ElfSymbol> plan() {
        lk_.symbols.for_each([&](const Symbol& s) {
            if (!(s.flags & SYM_DEFINED) || (s.flags & SYM_ELIMINATED) || is_marker(s)) return;
            ElfSymbol e;
            e.name = s.name;
            size_t colon = s.name.find(':');
            if (colon != std::string::npos) {
                e.bind = STB_LOCAL;
                e.file = s.name.substr(0, colon);
                e.name = s.name.substr(colon + 1, s.name.find(':', colon + 1) - colon - 1);
            }
            e.value = symbol_value(lk_, s);
            e.section = symbol_section(s, e.value);
            type_function(e);
            type_object(e);
            symbols_.push_back(std::move(e));
        });
        add_created_procedures();
        std::sort(symbols_.begin(), symbols_.end(), [](const ElfSymbol& a, const ElfSymbol& b) {
            if (a.bind != b.bind) return a.bind == STB_LOCAL;
            if (a.file != b.file) return a.file < b.file;
            return a.value != b.value ? a.value < b.value : a.name < b.name;
        });
        return std::move(symbols_);
    }

private:
    static bool is_marker(const Symbol& s) {
        return s.marks != 0 || (s.flags & (SYM_CODE_BEGIN | SYM_CODE_END)) || is_code_address_record(s.name);
    }

    // The ELF section of a symbol: a section of its own area that holds its
    // address, else one that ends there (an area's end symbol), else none.
    uint16_t symbol_section(const Symbol& s, uint32_t value) const {
        if (!s.section || !s.section->area) return SHN_ABS;
        return area_section(s.section->area, value);
    }

    uint16_t area_section(const Area* area, uint32_t value) const {
        auto found = sections_.of_area.find(area);
        if (found == sections_.of_area.end()) return SHN_ABS;
        for (size_t i : found->second) {
            const Section& sec = sections_.sections[i];
            if (value >= sec.address && value - sec.address < sec.size) return static_cast<uint16_t>(i);
        }
        for (size_t i : found->second) {
            const Section& sec = sections_.sections[i];
            if (uint64_t{value} == uint64_t{sec.address} + sec.size) return static_cast<uint16_t>(i);
        }
        return SHN_ABS;
    }

    // A function's compiler markers, $sb$name at its first byte and $se$name
    // just past its last, give its type and size.
    void type_function(ElfSymbol& e) const {
        const Symbol* begin = symbol_lookup(lk_, "$sb$" + e.name, false);
        const Symbol* end = symbol_lookup(lk_, "$se$" + e.name, false);
        if (!begin || !end || !(begin->flags & SYM_DEFINED) || !(end->flags & SYM_DEFINED)) return;
        if (!(begin->marks & MARK_SB) || !(end->marks & MARK_SE)) return;
        uint32_t lo = symbol_value(lk_, *begin), hi = symbol_value(lk_, *end);
        if (lo != e.value || hi < lo) return;
        e.type = STT_FUNC;
        e.size = function_end(lk_, lo, hi) - lo;
    }

    // A symbol inside a section of data (not an area's end, which lies just
    // past it) names an object, so that tools show its name for its bytes.
    void type_object(ElfSymbol& e) const {
        if (e.type != STT_NOTYPE || e.section == SHN_ABS || e.section == SHN_UNDEF) return;
        const Section& sec = sections_.sections[e.section];
        if (!(sec.flags & SHF_ALLOC) || (sec.flags & SHF_EXECINSTR)) return;
        if (e.value >= sec.address && e.value - sec.address < sec.size) e.type = STT_OBJECT;
    }

    // Trimwise's created procedures, from where they start to the end of
    // text, are one local function named as the map listing names them.
    void add_created_procedures() {
        uint32_t end;
        const Area* text = lk_.areas.find("text");
        if (!is_compressed(lk_) || !text || !symbol_find_value(lk_, "__text_end", end)) return;
        ElfSymbol e;
        e.name = "<created procedures>";
        e.bind = STB_LOCAL;
        e.type = STT_FUNC;
        e.value = created_procedures_address(lk_);
        e.size = end > e.value ? end - e.value : 0;
        e.section = area_section(text, e.value);
        symbols_.push_back(std::move(e));
    }

    Link& lk_;
    const SectionPlan& sections_;
    std::vector<ElfSymbol> symbols_;
};

// The plan in the order each part needs the last: where the areas lie,
// the segments of the loaded bytes, the sections inside them, the symbols
// in the sections.
ElfPlan plan_elf(Link& lk, const LoadedImage& image) {
    ElfPlan plan;
    AreaSpans spans = area_spans(lk, image);
    std::optional<DataImage> data = find_data_image(lk, image, spans);
    plan.segments = plan_segments(image, data);
    SectionPlan sections = SectionPlanner(lk, image, spans, data, plan.segments).plan();
    mark_segment_flags(plan.segments, sections.sections);
    plan.symbols = SymbolPlanner(lk, sections).plan();
    plan.sections = std::move(sections.sections);
    uint32_t start;
    if (symbol_find_value(lk, "__start", start)) plan.entry = start;
    return plan;
}

// A string table: a leading NUL, each distinct name once.
class StringTable {
public:
    uint32_t add(const std::string& name) {
        if (name.empty()) return 0;
        auto [it, added] = offsets_.try_emplace(name, static_cast<uint32_t>(text_.size()));
        if (added) {
            text_ += name;
            text_.push_back('\0');
        }
        return it->second;
    }
    std::vector<uint8_t> bytes() const { return {text_.begin(), text_.end()}; }

private:
    std::string text_ = std::string(1, '\0');
    std::map<std::string, uint32_t> offsets_;
};

void add_symbol_tables(ElfPlan& plan) {
    StringTable names;
    std::vector<uint8_t> table(kSymbolSize, 0);  // the null symbol
    ByteWriter w(table);
    auto add = [&](const std::string& name, uint32_t value, uint32_t size, uint8_t bind, uint8_t type,
                   uint16_t section) {
        w.u32(names.add(name));
        w.u32(value);
        w.u32(size);
        w.u8(ELF32_ST_INFO(bind, type));
        w.u8(STV_DEFAULT);
        w.u16(section);
    };
    uint32_t locals = 1;
    const std::string* file = nullptr;
    for (const ElfSymbol& s : plan.symbols) {
        if (s.bind == STB_LOCAL && !s.file.empty() && (!file || *file != s.file)) {
            add(s.file, 0, 0, STB_LOCAL, STT_FILE, SHN_ABS);
            file = &s.file;
            ++locals;
        }
        add(s.name, s.value, s.size, s.bind, s.type, s.section);
        if (s.bind == STB_LOCAL) ++locals;
    }
    uint32_t symtab = static_cast<uint32_t>(plan.sections.size());
    Section sym;
    sym.name = ".symtab";
    sym.type = SHT_SYMTAB;
    sym.contents = std::move(table);
    sym.link = symtab + 1;
    sym.info = locals;  // the first global
    sym.align = 4;
    sym.entry_size = kSymbolSize;
    plan.sections.push_back(std::move(sym));
    Section str;
    str.name = ".strtab";
    str.type = SHT_STRTAB;
    str.contents = names.bytes();
    plan.sections.push_back(std::move(str));
}

// With -g, the line table and the compile units of the source files.
void add_debug_sections(Link& lk, ElfPlan& plan) {
    if (lk.options.debug_level <= 0) return;
    DwarfSections dwarf = build_dwarf(lk);
    for (auto [name, bytes] : {std::pair{".debug_abbrev", &dwarf.abbrev}, std::pair{".debug_info", &dwarf.info},
                               std::pair{".debug_line", &dwarf.line}, std::pair{".debug_ranges", &dwarf.ranges}}) {
        if (bytes->empty()) continue;
        Section s;
        s.name = name;
        s.contents = std::move(*bytes);
        plan.sections.push_back(std::move(s));
    }
}

// The section header names, last of the sections.
uint32_t add_section_names(ElfPlan& plan) {
    StringTable names;
    for (Section& s : plan.sections) s.name_offset = names.add(s.name);
    Section shstr;
    shstr.name = ".shstrtab";
    shstr.name_offset = names.add(shstr.name);
    shstr.type = SHT_STRTAB;
    shstr.contents = names.bytes();
    plan.sections.push_back(std::move(shstr));
    return static_cast<uint32_t>(plan.sections.size() - 1);
}

// Reports a count or an offset that its ELF field cannot hold.
bool fits(Link& lk, const std::string& file, const char* what, uint64_t value, uint64_t limit) {
    if (value <= limit) return true;
    diag_set_source(lk.diag, std::nullopt);
    diag_error(lk.diag, "cannot write '%s': %s %llu is more than its ELF field holds (%llu)", file.c_str(), what,
               static_cast<unsigned long long>(value), static_cast<unsigned long long>(limit));
    return false;
}

// Lays out the file: header, program headers, the segments' bytes, the
// tables, the section headers. Gives false, having reported it, when a
// value does not fit its field.
bool lay_out_file(Link& lk, const std::string& file, ElfPlan& plan, uint64_t& section_headers) {
    bool ok = fits(lk, file, "program header count", plan.segments.size(), PN_XNUM - 1);
    ok = fits(lk, file, "section count", plan.sections.size(), SHN_LORESERVE - 1) && ok;
    uint64_t offset = kHeaderSize + uint64_t{kProgramHeaderSize} * plan.segments.size();
    for (Segment& seg : plan.segments) {
        seg.offset = offset;
        offset += seg.size;
    }
    for (Section& s : plan.sections) {
        if (!(s.flags & SHF_ALLOC)) continue;
        s.offset = offset;  // a NOBITS section takes no bytes
        if (s.type == SHT_NOBITS) continue;
        auto seg = std::upper_bound(plan.segments.begin(), plan.segments.end(), s.load_address,
                                    [](uint32_t a, const Segment& g) { return a < g.paddr; });
        LK_CHECK(kModule, seg != plan.segments.begin());
        --seg;
        LK_CHECK(kModule, s.load_address - seg->paddr < seg->size);
        s.offset = seg->offset + (s.load_address - seg->paddr);
    }
    for (size_t i = 1; i < plan.sections.size(); ++i) {
        Section& s = plan.sections[i];
        if (s.flags & SHF_ALLOC) continue;
        offset = (offset + s.align - 1) / s.align * s.align;
        s.offset = offset;
        s.size = static_cast<uint32_t>(s.contents.size());
        ok = fits(lk, file, "table size", s.contents.size(), UINT32_MAX) && ok;
        offset += s.contents.size();
    }
    section_headers = (offset + 3) / 4 * 4;
    uint64_t file_size = section_headers + uint64_t{kSectionHeaderSize} * plan.sections.size();
    return fits(lk, file, "file size", file_size, UINT32_MAX) && ok;
}

std::vector<uint8_t> serialize(const ElfPlan& plan, const LoadedImage& image, uint64_t section_headers,
                               uint32_t shstrndx) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    const uint8_t ident[EI_NIDENT] = {ELFMAG0,    ELFMAG1,     ELFMAG2,    ELFMAG3,
                                      ELFCLASS32, ELFDATA2LSB, EV_CURRENT, ELFOSABI_STANDALONE};
    w.bytes(ident, EI_NIDENT);
    w.u16(ET_EXEC);
    w.u16(EM_MSP430);
    w.u32(EV_CURRENT);
    w.u32(plan.entry);
    w.u32(plan.segments.empty() ? 0 : kHeaderSize);
    w.u32(section_headers);
    w.u32(0);  // flags
    w.u16(kHeaderSize);
    w.u16(kProgramHeaderSize);
    w.u16(static_cast<uint32_t>(plan.segments.size()));
    w.u16(kSectionHeaderSize);
    w.u16(static_cast<uint32_t>(plan.sections.size()));
    w.u16(shstrndx);

    for (const Segment& seg : plan.segments) {
        w.u32(PT_LOAD);
        w.u32(seg.offset);
        w.u32(seg.vaddr);
        w.u32(seg.paddr);
        w.u32(seg.size);
        w.u32(seg.size);
        w.u32(seg.flags);
        w.u32(1);  // the target loads bytes at any address
    }
    for (const Segment& seg : plan.segments) w.bytes(image.bytes(seg.paddr), seg.size);
    for (size_t i = 1; i < plan.sections.size(); ++i) {
        const Section& s = plan.sections[i];
        if (s.flags & SHF_ALLOC) continue;
        while (w.size() < s.offset) w.u8(0);
        w.bytes(s.contents.data(), s.contents.size());
    }
    w.align(4);
    for (const Section& s : plan.sections) {
        w.u32(s.name_offset);
        w.u32(s.type);
        w.u32(s.flags);
        w.u32(s.address);
        w.u32(s.type == SHT_NULL ? 0 : s.offset);
        w.u32(s.size);
        w.u32(s.link);
        w.u32(s.info);
        w.u32(s.type == SHT_NULL ? 0 : s.align);
        w.u32(s.entry_size);
    }
    return out;
}

// The end of map 0 that the file carries: a map made larger for a
// compressor option ends where the link without one would end, whether or
// not the compressor changed anything.
uint32_t image_end(Link& lk, const Image& map) {
    const uint32_t end = output_end(lk.images, map);
    for (uint32_t a = end; a < map.size; ++a) {
        if (!map.written[a]) continue;
        diag_set_source(lk.diag, std::nullopt);
        diag_error(lk.diag,
                   "Code address %#x lies at or above the end %#x of the linked image and is not written to the ELF "
                   "file",
                   a, end);
        break;
    }
    return end;
}

}  // namespace

void write_elf(Link& lk) {
    LK_CHECK(kModule, lk.outputs.elf != nullptr);
    OutputFile& file = *lk.outputs.elf;
    const Image& map = find_memory_map(lk, 0);
    LoadedImage image(map, image_end(lk, map), lk.options.fill_image);

    ElfPlan plan = plan_elf(lk, image);
    add_symbol_tables(plan);
    add_debug_sections(lk, plan);
    uint32_t shstrndx = add_section_names(plan);

    uint64_t section_headers = 0;
    if (!lay_out_file(lk, file.name, plan, section_headers)) return;
    std::vector<uint8_t> bytes = serialize(plan, image, section_headers, shstrndx);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lodex
