// Areas merged over all modules, their sections, the address ranges they are
// allocated from, and the allocation that gives every section its address.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lodex {

struct Module;
struct Link;
struct Scanner;

inline constexpr uint8_t AREA_PLACED = 0x01;
inline constexpr uint8_t AREA_LISTED = 0x02;

inline constexpr uint8_t A_OVR = 0x04;
inline constexpr uint8_t A_ABS = 0x08;
inline constexpr uint8_t A_PAG = 0x10;
inline constexpr uint8_t A_RAM = 0x20;

inline constexpr size_t MAX_AREA_NAME = 127;

// The table of constructors the start-up code calls before main, in order:
// the area and the symbols that bound it.
inline constexpr const char* CONSTRUCTOR_AREA = "init_array";
inline constexpr const char* CONSTRUCTORS_START = "__init_array_start";
inline constexpr const char* CONSTRUCTORS_END = "__init_array_end";

// An inclusive range; during allocation lo is the next free address, and
// the range is exhausted when lo > hi.
struct AddressRange {
    uint32_t lo = 0;
    uint32_t hi = 0;
};

// A list of ranges that one or more areas allocate from. Areas laid out one
// after the other share the same list object.
struct RangeList {
    std::vector<AddressRange> ranges;
};

struct Area;

struct AreaSection {
    Area* area = nullptr;
    Module* module = nullptr;
    uint32_t address = 0;
    uint32_t size = 0;
};

struct Area {
    std::vector<AreaSection*> sections;  // reading order; end section at the head after allocation
    uint32_t address = 0;
    RangeList* address_range = nullptr;
    uint32_t size = 0;
    uint8_t state = 0;
    uint8_t flags = 0;
    std::string name;
};

struct AreaTable {
    std::vector<Area*> list;  // order of first mention
    std::deque<Area> area_storage;
    std::deque<AreaSection> section_storage;
    std::deque<RangeList> range_storage;

    // Layout globals shared with placements, the image and the driver.
    uint32_t max_address = 0x1FFFF;
    uint32_t text_start = 0xFFFFFFFF;  // not yet known

    // allocate_space's memory between calls: the area of its last success
    // and, for "idata" and "data", the range that call used, named by its
    // list and its position there (a pointer into the vector would not
    // survive the list growing).
    std::optional<std::string> last_alloc_area;
    const RangeList* last_alloc_list = nullptr;  // none: no range remembered
    size_t last_alloc_index = 0;
    int alloc_failures = 0;
    std::set<std::string> discontiguous_areas;  // reported "must be contiguous"

private:
    // Views the names of the listed areas, which never change once listed.
    mutable std::unordered_map<std::string_view, Area*> by_name_;
    mutable size_t indexed_ = 0;  // how many of `list` are in by_name_
public:

    // By name through an index of the list; areas put into the list
    // directly (tests do) are indexed on the next search.
    Area* find(std::string_view name) const;
    RangeList* new_range_list();
    AreaSection* new_section();
};

AreaSection* read_area_record(Link& lk, Scanner& sc, Module* module);
AreaSection* find_or_add_area(Link& lk, std::string_view name, Module* module);
void allocate_areas(Link& lk);
uint32_t lay_out_area(Link& lk, Area& area);
// module: the module whose section asks, named by the messages.
uint32_t allocate_space(Link& lk, RangeList* ranges, uint32_t size, const std::string& area_name,
                        const Module* module = nullptr);
void place_absolute_area(Link& lk, Area& area);
void set_range(Link& lk, Area& area, uint32_t lo, uint32_t hi);
// Reports every area whose address lies beyond the 20-bit address space.
void check_area_addresses(Link& lk);
void print_ranges(std::ostream& stream, const RangeList* ranges);
void print_ranges(std::ostream& stream, const std::vector<AddressRange>& ranges);
// Summed sizes of relocatable ROM areas; adds relocatable RAM sizes to ram_total.
uint32_t area_totals(Link& lk, uint32_t& ram_total);

}  // namespace lodex
