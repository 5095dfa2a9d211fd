#include "link/placement.h"

#include <cctype>

#include "link/expr.h"
#include "link/link.h"
#include "link/scanner.h"

namespace lodex {

namespace {

// A hole that starts within this many bytes of a range's start, or ends
// within this many bytes of its end, takes the whole end with it: a sliver
// that small is not worth allocating from.
constexpr uint64_t kHoleSlack = 10;

std::vector<PlacementSpec>& list_of(Placements& p, PlacementKind kind) {
    switch (kind) {
        case PLACE_ROM_HOLE: return p.rom_holes;
        case PLACE_RAM_HOLE: return p.ram_holes;
        case PLACE_AREA: break;
    }
    return p.areas;
}

bool starts_area_name(int ch) { return ch == '_' || (ch < 128 && std::isalpha(ch)); }

std::string read_placement_name(Scanner& sc, PlacementKind kind) {
    std::string name;
    if (kind == PLACE_AREA) {
        name = sc.read_name(-1);
    } else {
        int ch = sc.get_char();
        if (!starts_area_name(ch)) {
            sc.unget_char(ch);
            return FAKE_HOLE_NAME;
        }
        name = sc.read_name(ch);
    }
    if (name.size() > MAX_AREA_NAME) name.resize(MAX_AREA_NAME);
    return name;
}

// The placement of this name in the list, emptied, or a new one at the
// end of the list: a later option for the same name replaces the earlier.
PlacementSpec& fresh_spec(std::vector<PlacementSpec>& list, const std::string& name) {
    for (PlacementSpec& spec : list) {
        if (spec.name == name) {
            spec.ranges.clear();
            return spec;
        }
    }
    PlacementSpec& spec = list.emplace_back();
    spec.name = name;
    return spec;
}

// A range beyond the 20-bit space is reported and dropped, so that it
// never sizes the memory maps.
bool beyond_address_space(Link& lk, const std::string& text, const AddressRange& r) {
    uint32_t address = r.lo > ADDRESS_LIMIT ? r.lo : r.hi;
    if (address <= ADDRESS_LIMIT) return false;
    diag_error(lk.diag, "address %#x in \"%s\" is beyond the 20-bit address space (at most %#x)", address, text.c_str(),
               ADDRESS_LIMIT);
    return true;
}

// Reads "=lo[.hi]" or ":lo[.hi]" items; gives the first character after them.
int read_ranges(Link& lk, Scanner& sc, const std::string& text, PlacementSpec& spec) {
    int ch = sc.get_nonblank();
    if (ch != '=' && ch != ':') {
        diag_error(lk.diag, "No '=' or ':' in expression \"%s\"", text.c_str());
        return ch;
    }
    while (ch == '=' || ch == ':') {
        AddressRange r;
        r.lo = eval_expression(lk, sc, 0);
        ch = sc.get_char();
        if (ch == '.') {
            r.hi = eval_expression(lk, sc, 0);
            if (r.hi < r.lo) diag_error(lk.diag, "invalid address range:%#x.%#x", r.lo, r.hi);
        } else {
            sc.unget_char(ch);
            r.hi = lk.areas.max_address;
        }
        if (beyond_address_space(lk, text, r)) {
            ch = sc.get_char();
            continue;
        }
        if (!spec.ranges.empty() && spec.ranges.back().hi > r.lo)
            diag_error(lk.diag, "address ranges \"%s\" must be in increasing non-overlapping order", text.c_str());
        spec.ranges.push_back(r);
        ch = sc.get_char();
    }
    return ch;
}

// The top of the "lit" range when the compressor may grow the code: the
// memory maps are then half as large again as the ROM end, and the range
// ends at their last address.
uint64_t compressed_lit_limit(const Link& lk) {
    uint64_t top = lk.options.rom_end != 0 ? uint64_t{lk.options.rom_end}
                                           : (uint64_t{lk.areas.max_address} + 0x3FF) & ~uint64_t{0x3FF};
    return top + top / 2;
}

void place_area(Link& lk, const PlacementSpec& spec) {
    AreaTable& t = lk.areas;
    Area* area = t.find(spec.name);
    const AddressRange& first = spec.ranges.front();
    const bool lit = spec.name == "lit";
    if (lit || (t.text_start == 0xFFFFFFFF && area && spec.name == "text")) {
        if (t.text_start == 0xFFFFFFFF) t.text_start = first.lo;
        t.max_address = spec.ranges.back().hi;
    }
    if (!area) return;
    if (!(area->state & AREA_PLACED)) area->address = first.lo;
    if (lit && lk.options.compress != 0) {
        uint64_t limit = compressed_lit_limit(lk);
        if (limit == 0) {
            // Nothing to place it in; allocation reports every section.
            area->state |= AREA_PLACED;
            if (!area->address_range) area->address_range = t.new_range_list();
            return;
        }
        uint64_t hi = limit - 1;
        set_range(lk, *area, first.lo, hi > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(hi));
        return;
    }
    for (const AddressRange& r : spec.ranges) set_range(lk, *area, r.lo, r.hi);
}

void cut_holes_of_kind(Link& lk, const char* option_name, const std::vector<PlacementSpec>& holes, bool ram) {
    if (holes.empty()) return;
    const PlacementSpec& spec = holes.front();
    for (Area* area : lk.areas.list)
        if (bool(area->flags & A_RAM) == ram && area->name != spec.name) cut_holes(lk, option_name, *area, spec);
}

enum class HoleAction { none, keep, remove, trim, split };

// What hole h does to range r.
HoleAction hole_action(const AddressRange& r, const AddressRange& h) {
    if (h.hi < h.lo) return HoleAction::none;  // an invalid range, already reported
    if (h.lo > r.hi) return HoleAction::keep;
    if (r.lo <= h.lo && h.lo <= uint64_t{r.lo} + kHoleSlack && uint64_t{h.hi} + kHoleSlack >= r.hi)
        return HoleAction::remove;
    if (h.lo < r.lo || h.lo >= r.hi) return HoleAction::none;
    if (uint64_t{h.hi} + kHoleSlack > r.hi) return HoleAction::trim;
    return HoleAction::split;
}

// The areas a memory map places when no -b option does, and the regions
// that hold them: the alias the device files give, else the region's
// usual name.
struct DefaultPlacement {
    const char* area;
    const char* alias;
    const char* region;
};

constexpr DefaultPlacement kDefaultPlacements[] = {
    {"text", "REGION_TEXT", "rom"},
    {"data", "REGION_DATA", "ram"},
};

// Text and data go in their regions of the scripts' memory map unless a -b
// option places them; the areas after each follow it there (bss after
// data) as they follow a -b placement.
// The region of the memory map that holds d's area, and the name it was
// found by (the alias, or the region's own name); nullptr without one.
const MemoryRegion* region_for(const LinkerScripts& scripts, const DefaultPlacement& d, const char*& found_by) {
    found_by = d.alias;
    if (const MemoryRegion* region = scripts.find_region(d.alias)) return region;
    found_by = d.region;
    return scripts.find_region(d.region);
}

const DefaultPlacement& data_placement() { return kDefaultPlacements[1]; }

void add_default_placements(Link& lk) {
    const LinkerScripts& scripts = lk.scripts;
    if (scripts.regions.empty()) return;
    for (const DefaultPlacement& d : kDefaultPlacements) {
        bool placed = false;
        for (const PlacementSpec& spec : lk.placements.areas) placed = placed || spec.name == d.area;
        if (placed) continue;
        const char* region_name = nullptr;
        const MemoryRegion* region = region_for(scripts, d, region_name);
        if (!region || region->length == 0) continue;
        if (region->last() > ADDRESS_LIMIT) {
            diag_error(lk.diag, "memory region %s of %s ends at %#x, beyond the 20-bit address space (at most %#x)",
                       region->name.c_str(), region->file.c_str(), region->last(), ADDRESS_LIMIT);
            continue;
        }
        PlacementSpec& spec = lk.placements.areas.emplace_back();
        spec.name = d.area;
        spec.ranges.push_back(AddressRange{region->origin, region->last()});
        spec.region = region_name == region->name ? region->name : std::string(region_name) + " = " + region->name;
        spec.region_file = region->file;
    }
}

}  // namespace

void parse_placement(Link& lk, const std::string& text, PlacementKind kind) {
    Scanner sc;
    sc.point_at(text.c_str());
    std::string name = read_placement_name(sc, kind);
    PlacementSpec& spec = fresh_spec(list_of(lk.placements, kind), name);
    int ch = read_ranges(lk, sc, text, spec);
    if (ch != 0)
        diag_error(lk.diag, "Unrecognized input: %.*s{??%s}", static_cast<int>(sc.position()), text.c_str(), sc.rest());
    if (kind != PLACE_AREA && name != FAKE_HOLE_NAME) parse_placement(lk, text, PLACE_AREA);
}

void apply_placements(Link& lk) {
    add_default_placements(lk);
    for (const PlacementSpec& spec : lk.placements.areas)
        if (!spec.ranges.empty()) place_area(lk, spec);
    cut_holes_of_kind(lk, "roh", lk.placements.rom_holes, false);
    cut_holes_of_kind(lk, "rwh", lk.placements.ram_holes, true);
}

void define_stack_top(Link& lk) {
    Symbol* stack = symbol_lookup(lk, STACK_SYMBOL, false);
    if (!stack || (stack->flags & SYM_DEFINED)) return;
    uint32_t top = DEFAULT_STACK_TOP;
    const char* found_by = nullptr;
    const MemoryRegion* ram = region_for(lk.scripts, data_placement(), found_by);
    if (ram && ram->length != 0 && ram->last() < ADDRESS_LIMIT) top = ram->last() + 1;
    stack->value = top;
    stack->flags |= SYM_DEFINED | SYM_ABSOLUTE;
}

void cut_holes(Link& /*lk*/, const char* /*option_name*/, Area& area, const PlacementSpec& holes) {
    if (!area.address_range) return;
    std::vector<AddressRange>& list = area.address_range->ranges;
    size_t i = 0;
    while (i < list.size()) {
        HoleAction action = HoleAction::none;
        const AddressRange* hole = nullptr;
        for (const AddressRange& h : holes.ranges) {
            action = hole_action(list[i], h);
            if (action != HoleAction::none) {
                hole = &h;
                break;
            }
        }
        switch (action) {
            case HoleAction::remove:
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            // A cut range ends before the hole: no byte of the hole is
            // placed. Here the hole starts inside the range, so lo > 0.
            case HoleAction::trim:
                list[i].hi = hole->lo - 1;
                break;
            case HoleAction::split: {
                AddressRange rest{hole->hi + 1, list[i].hi};
                if (hole->lo == list[i].lo) {
                    // Nothing is left before the hole; the rest is tried again.
                    list[i] = rest;
                    continue;
                }
                list[i].hi = hole->lo - 1;
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(i + 1), rest);
                break;
            }
            case HoleAction::none:
            case HoleAction::keep:
                break;
        }
        ++i;
    }
}

}  // namespace lodex
