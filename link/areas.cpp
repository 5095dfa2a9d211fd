#include "link/areas.h"

#include <algorithm>

#include "link/link.h"
#include "link/scanner.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

// The fourth failed allocation ends the run: by then the layout is hopeless
// and further messages would only repeat the range dump.
constexpr int kMaxAllocationFailures = 3;

// Areas whose sections must all come from one range: the initialised data
// and its RAM copy are moved by the start-up code as one block, and it
// calls the constructor table word by word from its start to its end.
bool must_be_contiguous(const std::string& name) {
    return name == "idata" || name == "data" || name == CONSTRUCTOR_AREA;
}

RangeList& own_range_list(Link& lk, Area& area) {
    if (!area.address_range) area.address_range = lk.areas.new_range_list();
    return *area.address_range;
}

void dump_ranges(Link& lk, const char* label, const Area& area) {
    std::ostream& err = lk.diag.err;
    err << strprintf(label, area.name.c_str());
    print_ranges(err, area.address_range);
    err << "\n";
    err.flush();
}

// Takes over the list of the area laid out before, starting on an even
// address, or the whole address space for the first relocatable area.
void give_default_ranges(Link& lk, Area& area, Area* last_ap) {
    if (!last_ap) {
        set_range(lk, area, 0, lk.areas.max_address);
        return;
    }
    LODEX_CHECK_TEXT("lkarea", "last_ap->address_range", last_ap->address_range != nullptr);
    area.address_range = last_ap->address_range;
    for (AddressRange& r : area.address_range->ranges)
        if (r.lo & 1) r.lo += 1;
    if (!area.address_range->ranges.empty()) area.address = area.address_range->ranges.front().lo;
}

// The zero-size section at the head of an area whose address is the area's
// end; the end symbol is defined in it.
void define_end_symbol(Link& lk, Area& area, uint32_t end) {
    AreaSection* end_section = lk.areas.new_section();
    end_section->area = &area;
    end_section->module = area.sections.empty() ? nullptr : area.sections.front()->module;
    end_section->size = 0;
    end_section->address = end;
    area.sections.insert(area.sections.begin(), end_section);

    Symbol* symbol = symbol_lookup(lk, strprintf("__%s_end", area.name.c_str()), true);
    symbol->value = 0;
    symbol->section = end_section;
    symbol->flags = SYM_DEFINED;
    symbol->marks = 0;
}

// The bounds of the constructor table, for a start-up module that refers
// to them and does not define them: the constructor area from its first
// module's section to its end (whose symbol every relocatable area has),
// or an empty table when no module has the area.
void define_constructor_bounds(Link& lk) {
    const Area* area = lk.areas.find(CONSTRUCTOR_AREA);
    // Behind the end section at the head, the first module's section.
    AreaSection* first = area && !(area->flags & A_ABS) && area->sections.size() > 1 ? area->sections[1] : nullptr;
    for (const char* name : {CONSTRUCTORS_START, CONSTRUCTORS_END}) {
        Symbol* symbol = symbol_lookup(lk, name, false);
        if (!symbol || (symbol->flags & SYM_DEFINED)) continue;
        symbol->value = 0;
        symbol->marks = 0;
        symbol->section = first;
        symbol->flags = first ? SYM_DEFINED : SYM_DEFINED | SYM_ABSOLUTE;
    }
}

// The largest stretch still free in the list: what a section that does
// not fit lacks is its size less this.
uint64_t largest_free(const RangeList& list) {
    uint64_t best = 0;
    for (const AddressRange& r : list.ranges)
        if (r.hi >= r.lo) best = std::max<uint64_t>(best, uint64_t{r.hi} - r.lo + 1);
    return best;
}

const char* module_name(const Module* module) { return module ? module->name.c_str() : "?"; }

void report_no_fit(Link& lk, const RangeList& list, uint32_t size, const std::string& name, const Module* module) {
    diag_error(lk.diag, "area '%s' not large enough. Want size: %d", name.c_str(), size);
    for (const AddressRange& r : list.ranges)
        oprintf(lk.diag.err, "lo %d hi %d size %d\n", r.lo, r.hi, r.hi - r.lo + 1);
    const uint64_t overflow = size - largest_free(list);
    oprintf(lk.diag.err, "area '%s' (section of module '%s') overflows its address range by %llu byte%s\n",
            name.c_str(), module_name(module), static_cast<unsigned long long>(overflow), overflow == 1 ? "" : "s");
    lk.diag.err.flush();
    if (++lk.areas.alloc_failures > kMaxAllocationFailures) throw RunExit(1);
}

// Reported once an area: every later section of a large area would repeat it.
void note_contiguity(Link& lk, const RangeList& list, size_t index, const std::string& name, const Module* module) {
    AreaTable& t = lk.areas;
    if (t.last_alloc_area != name) {
        t.last_alloc_area = name;
        t.last_alloc_list = must_be_contiguous(name) ? &list : nullptr;
        t.last_alloc_index = index;
        return;
    }
    if (!t.last_alloc_list || (t.last_alloc_list == &list && t.last_alloc_index == index)) return;
    if (!t.discontiguous_areas.insert(name).second) return;
    diag_error(lk.diag, "area '%s' must be contiguous", name.c_str());
    oprintf(lk.diag.err,
            "area '%s' does not fit in one address range from module '%s' on: give it a range of its own "
            "that holds it whole, with -b%s:<lo>.<hi>\n",
            name.c_str(), module_name(module), name.c_str());
    lk.diag.err.flush();
}

}  // namespace

Area* AreaTable::find(std::string_view name) const {
    if (indexed_ > list.size()) {  // the list was cleared or cut
        by_name_.clear();
        indexed_ = 0;
    }
    for (; indexed_ < list.size(); ++indexed_) by_name_.try_emplace(list[indexed_]->name, list[indexed_]);
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

RangeList* AreaTable::new_range_list() { return &range_storage.emplace_back(); }

AreaSection* AreaTable::new_section() { return &section_storage.emplace_back(); }

AreaSection* find_or_add_area(Link& lk, std::string_view name, Module* module) {
    if (name.size() > MAX_AREA_NAME) {
        diag_error(lk.diag, "Area \"%.*s\" name too long", static_cast<int>(name.size()), name.data());
        name = name.substr(0, MAX_AREA_NAME);
    }
    AreaTable& t = lk.areas;
    AreaSection* section = t.new_section();
    section->module = module;
    Area* area = t.find(name);
    if (!area) {
        area = &t.area_storage.emplace_back();
        area->name = std::string(name);
        t.list.push_back(area);
    }
    section->area = area;
    area->sections.push_back(section);
    return section;
}

AreaSection* read_area_record(Link& lk, Scanner& sc, Module* module) {
    std::string name = sc.read_name(-1);
    sc.skip_word(-1);
    uint32_t size = sc.read_number();
    sc.skip_word(-1);
    uint8_t flags = static_cast<uint8_t>(sc.read_number());

    AreaSection* section = find_or_add_area(lk, name, module);
    section->size = size;
    Area& area = *section->area;
    if (area.sections.size() == 1) {
        area.flags = flags;
    } else if (flags != 0 && flags != area.flags) {
        diag_error(lk.diag, "conflicting flags in area '%s': old %#x new %#x", area.name.c_str(), area.flags, flags);
    }

    if (!module) diag_fatal(lk.diag, "no header defined");
    if (!module->add_section(section)) diag_fatal(lk.diag, "header area list overflow");
    return section;
}

void set_range(Link& lk, Area& area, uint32_t lo, uint32_t hi) {
    area.state |= AREA_PLACED;
    RangeList& list = own_range_list(lk, area);
    const uint32_t first_page = lo >> 16;
    const uint32_t last_page = hi >> 16;
    for (uint32_t p = first_page; p <= last_page; ++p) {
        AddressRange r;
        r.lo = p == first_page ? lo : p << 16;
        r.hi = p == last_page ? hi : (p << 16) | 0xFFFF;
        list.ranges.push_back(r);
    }
}

uint32_t allocate_space(Link& lk, RangeList* ranges, uint32_t size, const std::string& area_name,
                        const Module* module) {
    if (!ranges || ranges->ranges.empty()) {
        diag_error(lk.diag, "no space left in section '%s'", area_name.c_str());
        return 0;
    }
    auto& list = ranges->ranges;
    // In 64 bits, so that a range spanning all 32-bit addresses has room.
    auto fits = [size](const AddressRange& r) {
        return r.hi >= r.lo && uint64_t{r.hi} - r.lo + 1 >= size;
    };
    auto chosen = std::find_if(list.begin(), list.end(), fits);
    // An empty section takes no byte: with every range filled to its last
    // byte it lies where the last range ends.
    if (chosen == list.end() && size == 0) return list.back().lo;
    if (chosen == list.end()) {
        report_no_fit(lk, *ranges, size, area_name, module);
        return 0;
    }
    note_contiguity(lk, *ranges, static_cast<size_t>(chosen - list.begin()), area_name, module);
    uint32_t start = chosen->lo;
    chosen->lo += size;
    return start;
}

uint32_t lay_out_area(Link& lk, Area& area) {
    const bool overlaid = area.flags & A_OVR;
    uint32_t total = 0;
    if (overlaid)
        for (const AreaSection* s : area.sections) total = std::max(total, s->size);
    // A relocatable overlay takes its largest section once from its ranges,
    // so that the next area sharing them starts behind it.
    if (overlaid && !(area.flags & A_ABS))
        area.address = allocate_space(lk, area.address_range, total, area.name,
                                      area.sections.empty() ? nullptr : area.sections.front()->module);

    const uint32_t base = area.address;
    if ((area.flags & A_PAG) && (base & 0xFF) != 0)
        diag_error(lk.diag, "paged area '%s' boundary error", area.name.c_str());
    uint32_t end = 0;
    if (overlaid) {
        for (AreaSection* s : area.sections) s->address = base;
        end = base + total;
    } else {
        for (AreaSection* s : area.sections) {
            s->address = allocate_space(lk, area.address_range, s->size, area.name, s->module);
            total += s->size;
            end = std::max(end, s->address + s->size);
        }
    }
    area.size = total;
    if ((area.flags & A_PAG) && total > 256) diag_error(lk.diag, "paged area '%s' length error", area.name.c_str());
    return end;
}

// The smallest value wins whatever the order the symbols come in, so they
// are taken in creation order, a sequential walk.
void place_absolute_area(Link& lk, Area& area) {
    lk.symbols.for_each_created([&area](const Symbol& s, uint64_t) {
        if (!s.section || s.section->area != &area) return;
        if ((area.address == 0 && !(area.state & AREA_PLACED)) || s.value < area.address) area.address = s.value;
        area.state |= AREA_PLACED;
    });
}

void allocate_areas(Link& lk) {
    Area* last_ap = nullptr;
    uint32_t idata_size = 0;
    uint32_t data_size = 0;
    const bool dump = lk.options.dump_level >= 2;
    for (Area* area : lk.areas.list) {
        if (area->flags & A_ABS) {
            lay_out_area(lk, *area);
            place_absolute_area(lk, *area);
        } else {
            const bool placed = area->state & AREA_PLACED;
            if (!placed) give_default_ranges(lk, *area, last_ap);
            if (dump) dump_ranges(lk, placed ? "INITed %s:" : "NO inited %s:", *area);
            uint32_t end = lay_out_area(lk, *area);
            if (dump) dump_ranges(lk, "after allocation %s:", *area);
            last_ap = area;
            define_end_symbol(lk, *area, end);
        }
        if (area->name == "idata") idata_size = area->size;
        else if (area->name == "data") data_size = area->size;
    }
    if (idata_size != data_size)
        diag_fatal(lk.diag, "idata area %d bytes not the same size as data area %d bytes!", idata_size, data_size);
    define_constructor_bounds(lk);
}

void check_area_addresses(Link& lk) {
    for (const Area* area : lk.areas.list)
        if (area->address > ADDRESS_LIMIT)
            diag_error(lk.diag, "area '%s' at %#x is beyond the 20-bit address space (at most %#x)", area->name.c_str(),
                       area->address, ADDRESS_LIMIT);
}

void print_ranges(std::ostream& stream, const std::vector<AddressRange>& ranges) {
    for (const AddressRange& r : ranges) oprintf(stream, ":%#x.%#x", r.lo, r.hi);
}

void print_ranges(std::ostream& stream, const RangeList* ranges) {
    if (ranges) print_ranges(stream, ranges->ranges);
}

uint32_t area_totals(Link& lk, uint32_t& ram_total) {
    uint32_t rom_total = 0;
    for (const Area* a : lk.areas.list) {
        if (a->flags & A_ABS) continue;
        if (a->flags & A_RAM) ram_total += a->size;
        else rom_total += a->size;
    }
    return rom_total;
}

}  // namespace lodex
