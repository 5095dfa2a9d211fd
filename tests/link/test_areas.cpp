/*
 * Runs the linker's area layout on small object texts and checks the addresses, leftover ranges,
 * end symbols and messages that come out. Most tests build records with module_text, feed them
 * through the first pass, add placements as option text, then call lay_out_areas; placements have
 * to be in before that call because the layout consumes the ranges. Other tests call set_range,
 * allocate_space, area_totals or print_ranges directly on a Link or RangeList, and the last one
 * runs whole links through the driver. Numbers in a text are decimal unless it starts with an XL
 * line, which makes them hexadecimal for all modules that follow in it.
 */
#include "link/areas.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/link.h"
#include "link/driver.h"
#include "support/object_text.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::dispatch_first_pass;
using testing::lay_out_areas;

using Span = std::pair<uint32_t, uint32_t>;  // lo, hi or address, size

// Copies the bounds into pairs because vectors of pairs compare with == and print readably when an
// expectation fails.
std::vector<Span> spans(const std::vector<AddressRange>& ranges) {
    std::vector<Span> v;
    for (const AddressRange& r : ranges) v.emplace_back(r.lo, r.hi);
    return v;
}

// One module's text: its H and M records, then the given A and S records.
std::string module_text(const std::string& name, const std::vector<std::string>& records) {
    // The H record comes first and announces how many areas and symbols follow, since A records
    // beyond the announced count are fatal. Anything not starting with 'A' counts as a symbol. The
    // counts are written in decimal; the callers here stay below ten records, so the digits mean
    // the same after an XL line.
    int areas = 0, symbols = 0;
    for (const std::string& r : records) (r[0] == 'A' ? areas : symbols) += 1;
    std::string text = "H " + std::to_string(areas) + " areas " + std::to_string(symbols) + " global symbols\n";
    text += "M " + name + "\n";
    for (const std::string& r : records) text += r + "\n";
    return text;
}

// Gives each test a fresh Link with captured output. The usual order is read, place,
// lay_out_areas, then the lookups below. Table-driven tests build a local Link per case instead
// and leave lk_ alone, because areas and error counts would otherwise carry over from one case to
// the next.
class Layout : public ::testing::Test {
protected:
    void read(const std::string& text) { dispatch_first_pass(lk_, text); }
    // Takes the text of a placement such as "x:0x100.0x10F:0x200.0x2FF": the area name, then one
    // or more lo.hi ranges with both ends included.
    void place(const std::string& option_text) { parse_placement(lk_, option_text, PLACE_AREA); }

    // Throws on an unknown name, so a misspelt area fails the test with a message instead of
    // dereferencing null.
    Area& area(const std::string& name) {
        Area* a = lk_.areas.find(name);
        if (!a) throw std::runtime_error("no area " + name);
        return *a;
    }

    // Address and size of every section of an area, in list order (after
    // allocation the end section comes first).
    std::vector<Span> sections(const std::string& name) {
        std::vector<Span> v;
        for (const AreaSection* s : area(name).sections) v.emplace_back(s->address, s->size);
        return v;
    }

    // After layout this is what is left over, not what was placed: allocation moves the low end of
    // a range up past the bytes it hands out. An area without a list gives an empty vector.
    std::vector<Span> ranges(const std::string& name) {
        const RangeList* list = area(name).address_range;
        return list ? spans(list->ranges) : std::vector<Span>{};
    }

    // Final address of a symbol, including the __<area>_end symbols that the layout defines
    // itself.
    uint32_t value_of(const std::string& symbol) {
        uint32_t v = 0;
        if (!symbol_find_value(lk_, symbol, v)) throw std::runtime_error("no symbol " + symbol);
        return v;
    }

    std::string err() const { return err_.str(); }

    // The streams are declared before lk_ because members are constructed in that order and lk_ is
    // given references to both.
    std::ostringstream out_, err_;
    Link lk_{out_, err_};
};

// Sizes are decimal here. text takes 0 to 2 and ends at 3; lit is moved up to the even address 4
// and ends at 9; idata starts at 10 and ends at 12; data needs no padding and runs from 12 to 14.
// The zero-sized end section sits directly behind the last byte, without rounding.
TEST_F(Layout, UnplacedAreasShareTheDefaultRangesAndStartEven) {
    read(module_text("a", {"A text size 3 flags 0", "A lit size 5 flags 0", "A idata size 2 flags 0",
                           "A data size 2 flags 32"}));
    lay_out_areas(lk_);

    EXPECT_EQ(sections("text"), (std::vector<Span>{{3, 0}, {0, 3}}));
    EXPECT_EQ(sections("lit"), (std::vector<Span>{{9, 0}, {4, 5}}));
    EXPECT_EQ(sections("idata"), (std::vector<Span>{{12, 0}, {10, 2}}));
    EXPECT_EQ(sections("data"), (std::vector<Span>{{14, 0}, {12, 2}}));
    EXPECT_EQ(area("lit").address, 4u);
    EXPECT_EQ(area("data").address, 12u);

    // Pointers are compared, not contents: the areas use one and the same list, so space taken by
    // one is gone for the next. That is why text, laid out first, also shows 14 as the first free
    // address at the end.
    const RangeList* shared = area("text").address_range;
    for (const char* name : {"lit", "idata", "data"}) EXPECT_EQ(area(name).address_range, shared) << name;
    EXPECT_EQ(ranges("text"), (std::vector<Span>{{14, 0xFFFF}, {0x10000, 0x1FFFF}}));

    EXPECT_EQ(value_of("__text_end"), 3u);
    EXPECT_EQ(value_of("__lit_end"), 9u);
    EXPECT_EQ(value_of("__data_end"), 14u);
    // The end symbol is relocatable: its flags are SYM_DEFINED alone, without SYM_ABSOLUTE. It
    // hangs on the end section at the front of the list, and that section borrows its module from
    // the area's first real section, here at index 1.
    const Symbol* end = symbol_lookup(lk_, "__lit_end", false);
    EXPECT_EQ(end->flags, SYM_DEFINED);
    EXPECT_EQ(end->section, area("lit").sections.front());
    EXPECT_EQ(end->section->module, area("lit").sections[1]->module);
    EXPECT_EQ(err(), "");
}

// The ceiling for bss is 0xFFDF, the top of the placed text range, and not the 0x1FFFF seen when
// nothing is placed. bss takes four bytes from 0, which leaves 4 to 0xFFDF.
TEST_F(Layout, TheFirstUnplacedAreaGetsEverythingUpToTheMaximumAddress) {
    read(module_text("a", {"A bss size 4 flags 32", "A text size 6 flags 0", "A lit size 2 flags 0"}));
    place("text:0x4000.0xFFDF");
    lay_out_areas(lk_);
    // bss comes first in the area list, so it cannot continue a list; lit
    // continues the placed text.
    EXPECT_EQ(ranges("bss"), (std::vector<Span>{{4, 0xFFDF}}));
    EXPECT_EQ(sections("text"), (std::vector<Span>{{0x4006, 0}, {0x4000, 6}}));
    EXPECT_EQ(sections("lit"), (std::vector<Span>{{0x4008, 0}, {0x4006, 2}}));
    EXPECT_EQ(area("lit").address_range, area("text").address_range);
}

// The message order is the layout order. text has no placement and gets the default ranges, x has
// its own, and lit inherits what x left: 16 decimal bytes move the start from 0x100 to 0x110, and
// one more byte moves it to 0x111.
TEST_F(Layout, DumpLevelTwoShowsTheRangesBeforeAndAfterEachArea) {
    read(module_text("a", {"A text size 3 flags 0", "A x size 16 flags 0", "A lit size 1 flags 0"}));
    place("x:0x100.0x1FF");
    lk_.options.dump_level = 2;
    lay_out_areas(lk_);
    EXPECT_EQ(err(),
              "NO inited text::0.0xffff:0x10000.0x1ffff\n"
              "after allocation text::0x3.0xffff:0x10000.0x1ffff\n"
              "INITed x::0x100.0x1ff\n"
              "after allocation x::0x110.0x1ff\n"
              "NO inited lit::0x110.0x1ff\n"
              "after allocation lit::0x111.0x1ff\n");
}

// Sizes are hexadecimal. m1 needs 0x300 and skips the 0x100-byte first range for 0x2000. m2 needs
// 0x80 and still goes to 0x1000. m3 needs 0x100, but only 0x80 bytes remain there, so it follows
// m1 at 0x2300. The end symbol follows the last section read, and the area size is the plain sum,
// 0x480.
TEST_F(Layout, SectionsTakeTheFirstRangeThatFitsInReadingOrder) {
    read("XL\n" + module_text("m1", {"A text size 300 flags 0"}) + module_text("m2", {"A text size 80 flags 0"}) +
         module_text("m3", {"A text size 100 flags 0"}));
    place("text:0x1000.0x10FF:0x2000.0x2FFF");
    lay_out_areas(lk_);
    EXPECT_EQ(sections("text"), (std::vector<Span>{{0x2400, 0}, {0x2000, 0x300}, {0x1000, 0x80}, {0x2300, 0x100}}));
    EXPECT_EQ(area("text").address, 0x1000u);  // allocation leaves it as placed
    EXPECT_EQ(area("text").size, 0x480u);
    EXPECT_EQ(value_of("__text_end"), 0x2400u);
    EXPECT_EQ(lk_.modules[1].areas[0]->address, 0x1000u);
}

// The first section fills 0x100 to 0x10F exactly. The empty section of m2 could sit at 0x110, yet
// it goes to 0x200 because another range still has space; the end section follows it there.
TEST_F(Layout, AFullRangeIsSkippedEvenForAnEmptySection) {
    read("XL\n" + module_text("m1", {"A x size 10 flags 0"}) + module_text("m2", {"A x size 0 flags 0"}));
    place("x:0x100.0x10F:0x200.0x2FF");
    lay_out_areas(lk_);
    EXPECT_EQ(sections("x"), (std::vector<Span>{{0x200, 0}, {0x100, 0x10}, {0x200, 0}}));
}

// A range never crosses a 64 KiB page after splitting, so a section allocated from one range stays
// within one page. The last case covers the top page of the 32-bit space, where stepping to the
// next page would wrap round to 0.
TEST(SetRange, SplitsAtEvery64KiBBoundary) {
    struct Case {
        uint32_t lo, hi;
        std::vector<Span> ranges;
    } cases[] = {
        {0xF000, 0x1FFFF, {{0xF000, 0xFFFF}, {0x10000, 0x1FFFF}}},
        {0x100, 0x1FF, {{0x100, 0x1FF}}},
        {0xFFFF0, 0x30005, {}},  // pages in descending order: nothing
        {0x1FFF0, 0x30005, {{0x1FFF0, 0x1FFFF}, {0x20000, 0x2FFFF}, {0x30000, 0x30005}}},
        {0x4000, 0x3000, {{0x4000, 0x3000}}},  // same page, kept as written
        {0xFFFF0000, 0xFFFFFFFF, {{0xFFFF0000, 0xFFFFFFFF}}},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        // The area is made directly in storage without reading an A record, so it starts with no
        // range list and without AREA_PLACED; set_range has to supply both.
        Area& a = lk.areas.area_storage.emplace_back();
        set_range(lk, a, c.lo, c.hi);
        ASSERT_NE(a.address_range, nullptr);
        EXPECT_EQ(spans(a.address_range->ranges), c.ranges) << std::hex << c.lo << "." << c.hi;
        EXPECT_TRUE(a.state & AREA_PLACED);
    }
}

// The second call adds behind the first and is split on its own: 0xFFF0 to 0x10010 becomes one
// piece up to 0xFFFF and one from 0x10000. Order matters because allocation tries ranges from the
// front.
TEST(SetRange, AppendsToTheRangesAlreadyThere) {
    std::ostringstream out, err;
    Link lk(out, err);
    Area& a = lk.areas.area_storage.emplace_back();
    set_range(lk, a, 0x200, 0x2FF);
    set_range(lk, a, 0xFFF0, 0x10010);
    EXPECT_EQ(spans(a.address_range->ranges), (std::vector<Span>{{0x200, 0x2FF}, {0xFFF0, 0xFFFF}, {0x10000, 0x10010}}));
}

// A start-up module that refers to the bounds of the constructor table
// gets them from the linker when no module defines them: the area from its
// first module's section to its end, or an empty table without the area.
TEST(ConstructorTable, BoundsAreDefinedWhenAStartUpModuleRefersToThem) {
    const std::string refs = module_text("crt", {"A text size 4 flags 0", "S __init_array_start Ref 0",
                                                 "S __init_array_end Ref 0"});
    // In the second case text fills 0 to 3, the table of a takes 4 to 7 and that of b takes 8 and
    // 9, giving bounds 4 and 10. In the third, the empty section of crt comes first at 4, so its
    // own start symbol has the same value the linker would have given, and only the end is
    // supplied.
    struct Case {
        const char* what;
        std::string text;
        uint32_t start, end;
        bool absolute;
    } cases[] = {
        {"no module has the area", "XL\n" + refs, 0, 0, true},
        {"two modules' tables after text", "XL\n" + refs + module_text("a", {"A init_array size 4 flags 0"}) +
                                               module_text("b", {"A init_array size 2 flags 0"}),
         4, 10, false},
        {"a start-up module that defines the start", "XL\n" +
             module_text("crt", {"A text size 4 flags 0", "A init_array size 0 flags 0",
                                 "S __init_array_start Def 0", "S __init_array_end Ref 0"}) +
             module_text("a", {"A init_array size 6 flags 0"}),
         4, 10, false},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        dispatch_first_pass(lk, c.text);
        lay_out_areas(lk);
        // 99 is no expected value, so a lookup that left its output untouched would show up.
        uint32_t start = 99, end = 99;
        EXPECT_TRUE(symbol_find_value(lk, "__init_array_start", start)) << c.what;
        EXPECT_TRUE(symbol_find_value(lk, "__init_array_end", end)) << c.what;
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
        const Symbol* s = symbol_lookup(lk, "__init_array_start", false);
        EXPECT_TRUE(s->flags & SYM_DEFINED) << c.what;
        // Without the area there is no section to attach the symbol to, so it is defined as
        // absolute zero; with the area it stays relative to a section.
        EXPECT_EQ((s->flags & SYM_ABSOLUTE) != 0, c.absolute) << c.what;
        EXPECT_EQ(err.str(), "") << c.what;
    }
    // Nothing refers to them: nothing is defined.
    std::ostringstream out, err;
    Link lk(out, err);
    dispatch_first_pass(lk, "XL\n" + module_text("m", {"A text size 2 flags 0"}));
    lay_out_areas(lk);
    EXPECT_EQ(symbol_lookup(lk, "__init_array_start", false), nullptr);
}

// m1's 0x10 bytes fill 0x200 to 0x20F exactly, so m2 is pushed to 0x300 and m3 follows at 0x304.
// That break matters for areas that are copied or walked as one block, while bss may be scattered
// and gives no message.
TEST_F(Layout, InitialisedDataMustStayInOneRange) {
    struct Case {
        const char* area;
        const char* partner;  // the other half of idata/data, sized to match
        bool contiguous_message;
    } cases[] = {
        {"data", "idata", true},
        {"idata", "data", true},
        // The start-up code calls the constructor table word by word.
        {"init_array", nullptr, true},
        {"bss", nullptr, false},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        std::string name = c.area;
        std::string text = "XL\n";
        // The partner's 0x18 bytes equal 0x10 + 4 + 4. Unequal idata and data sizes would end the
        // run before the addresses could be checked.
        if (c.partner) text += module_text("p", {std::string("A ") + c.partner + " size 18 flags 20"});
        text += module_text("m1", {"A " + name + " size 10 flags 20"});
        text += module_text("m2", {"A " + name + " size 4 flags 20"});
        text += module_text("m3", {"A " + name + " size 4 flags 20"});
        dispatch_first_pass(lk, text);
        parse_placement(lk, name + ":0x200.0x20F:0x300.0x3FF", PLACE_AREA);
        lay_out_areas(lk);
        const Area* a = lk.areas.find(name);
        // Index 0 is the end section, so the modules' sections are at 1 to 3.
        EXPECT_EQ(a->sections[1]->address, 0x200u) << name;
        EXPECT_EQ(a->sections[2]->address, 0x300u) << name;  // the allocation still proceeds
        EXPECT_EQ(a->sections[3]->address, 0x304u) << name;
        // Once for the area, whatever the number of sections that follow,
        // with what to do, naming the module where the area breaks.
        std::string expected = c.contiguous_message
                                   ? "!ERROR {linker} area '" + name + "' must be contiguous\narea '" + name +
                                         "' does not fit in one address range from module 'm2' on: give it a range "
                                         "of its own that holds it whole, with -b" + name + ":<lo>.<hi>\n"
                                   : "";
        EXPECT_EQ(err.str(), expected) << name;
        // The advice line after the !ERROR line belongs to the same error and is not counted
        // separately.
        EXPECT_EQ(lk.diag.error_count, c.contiguous_message ? 1 : 0) << name;
    }
}

// Flag 4 marks the overlay: its sections all start at the same address, and the size is the
// maximum of 4, 10 and 6 rather than their sum.
TEST_F(Layout, AnOverlaidAreaIsAsLargeAsItsLargestSectionAndTakesItsSpace) {
    read(module_text("m1", {"A ovr size 4 flags 4"}) + module_text("m2", {"A ovr size 10 flags 4"}) +
         module_text("m3", {"A ovr size 6 flags 4", "A text size 2 flags 0"}));
    lay_out_areas(lk_);
    EXPECT_EQ(area("ovr").size, 10u);
    EXPECT_EQ(sections("ovr"), (std::vector<Span>{{10, 0}, {0, 4}, {0, 10}, {0, 6}}));
    EXPECT_EQ(value_of("__ovr_end"), 10u);
    // The next area sharing the list starts behind the overlay, not on it.
    EXPECT_EQ(sections("text"), (std::vector<Span>{{12, 0}, {10, 2}}));
}

// The overlay is placed as one block of 0x20 bytes. The first section's 8 bytes would fit at
// 0x100, but the sections must share a start, so both go to 0x200 and the first range is left
// whole.
TEST_F(Layout, AnOverlaidAreaLandsInTheFirstRangeThatHoldsItsLargestSection) {
    read("XL\n" + module_text("m1", {"A ovr size 8 flags 4"}) + module_text("m2", {"A ovr size 20 flags 4"}));
    place("ovr:0x100.0x10F:0x200.0x2FF");
    lay_out_areas(lk_);
    EXPECT_EQ(area("ovr").address, 0x200u);
    EXPECT_EQ(sections("ovr"), (std::vector<Span>{{0x220, 0}, {0x200, 8}, {0x200, 0x20}}));
    EXPECT_EQ(ranges("ovr"), (std::vector<Span>{{0x100, 0x10F}, {0x220, 0x2FF}}));
}

// The smallest of 0x1234, 0x1200 and 0x1300 becomes the area address, although it is neither the
// first nor the last symbol read. The section itself keeps address 0, and the area gets no range
// list.
TEST_F(Layout, AnAbsoluteAreaTakesItsAddressFromItsSmallestSymbol) {
    read("XL\n" + module_text("m1", {"A ovr size 4 flags 4", "A .ABS. size 0 flags C", "S a Def1234",
                                     "S b Def1200", "S c Def1300", "A text size 2 flags 0"}));
    lay_out_areas(lk_);
    const Area& abs = area(".ABS.");
    EXPECT_EQ(abs.address, 0x1200u);
    EXPECT_TRUE(abs.state & AREA_PLACED);
    EXPECT_EQ(abs.address_range, nullptr);
    EXPECT_EQ(sections(".ABS."), (std::vector<Span>{{0, 0}}));  // no end section
    EXPECT_EQ(symbol_lookup(lk_, "__.ABS._end", false), nullptr);
    // The absolute area neither uses the shared list nor ends it.
    EXPECT_EQ(sections("text"), (std::vector<Span>{{6, 0}, {4, 2}}));
}

// A paged area should start on a multiple of 0x100 and hold at most 0x100 bytes. The two checks
// are independent, so 0x2F0 with size 0x200 reports both, boundary first. These are ordinary
// errors and the section still gets the requested address.
TEST_F(Layout, PagedAreasAreCheckedButStillLaidOut) {
    struct Case {
        const char* placement;
        const char* size;
        uint32_t address;
        const char* errors;
    } cases[] = {
        {"pg:0x100", "100", 0x100, ""},
        {"pg:0x180", "10", 0x180, "!ERROR {linker} paged area 'pg' boundary error\n"},
        {"pg:0x200", "101", 0x200, "!ERROR {linker} paged area 'pg' length error\n"},
        {"pg:0x2F0", "200", 0x2F0,
         "!ERROR {linker} paged area 'pg' boundary error\n!ERROR {linker} paged area 'pg' length error\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        dispatch_first_pass(lk, "XL\n" + module_text("m", {std::string("A pg size ") + c.size + " flags 10"}));
        parse_placement(lk, c.placement, PLACE_AREA);
        lay_out_areas(lk);
        EXPECT_EQ(lk.areas.find("pg")->sections[1]->address, c.address) << c.placement;
        EXPECT_EQ(err.str(), c.errors) << c.placement;
    }
}

// data is filled from idata, so a difference of 10 to 12 bytes is fatal: it leaves lay_out_areas
// as a RunExit with status -1 rather than being counted as an ordinary error.
TEST_F(Layout, InitialisedDataAndItsCopyMustBeTheSameSize) {
    read(module_text("m", {"A idata size 10 flags 0", "A data size 12 flags 32"}));
    try {
        lay_out_areas(lk_);
        FAIL() << "the size mismatch must end the run";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(err(), "!E {linker} idata area 10 bytes not the same size as data area 12 bytes!\n");
}

// 0x20 bytes fit neither the 16-byte nor the 4-byte range. The report lists both in decimal and
// measures the overflow against the larger one: 32 - 16 = 16. The module shows as '?' because no
// section is passed. Three failures return 0 and let the link go on, so that several problems can
// be reported in one run.
TEST(AllocateSpace, FailuresAreReportedAndTheFourthEndsTheRun) {
    std::ostringstream out, err;
    Link lk(out, err);
    RangeList list;
    list.ranges = {{0x100, 0x10F}, {0x200, 0x203}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(allocate_space(lk, &list, 0x20, "x"), 0u);
    const std::string failure =
        "!ERROR {linker} area 'x' not large enough. Want size: 32\n"
        "lo 256 hi 271 size 16\n"
        "lo 512 hi 515 size 4\n"
        "area 'x' (section of module '?') overflows its address range by 16 bytes\n";
    EXPECT_EQ(err.str(), failure + failure + failure);
    EXPECT_EQ(lk.diag.error_count, 3);

    // A missing list is reported but is not one of the failures counted.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(allocate_space(lk, nullptr, 1, "y"), 0u);
    RangeList empty;
    EXPECT_EQ(allocate_space(lk, &empty, 1, "y"), 0u);
    EXPECT_EQ(lk.areas.alloc_failures, 3);

    // Empties the captured text so that the comparison at the end sees the fourth report alone. It
    // is still written in full before the exit.
    err.str("");
    try {
        allocate_space(lk, &list, 0x20, "x");
        FAIL() << "the fourth failure must end the run";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(err.str(), failure);
}

// Having no list at all gives a different message from having ranges that are too small: there are
// no ranges to list.
TEST(AllocateSpace, NoRangesIsNoSpaceLeft) {
    std::ostringstream out, err;
    Link lk(out, err);
    EXPECT_EQ(allocate_space(lk, nullptr, 4, "text"), 0u);
    EXPECT_EQ(err.str(), "!ERROR {linker} no space left in section 'text'\n");
}

// A failed allocation takes nothing from the list. x stays at 0 and its end is 0x20, still derived
// from address plus size, while y shares the same list and starts at 0x100. The area size includes
// the section that did not fit.
TEST_F(Layout, ASectionThatDoesNotFitGetsAddressZero) {
    read("XL\n" + module_text("m", {"A x size 20 flags 0", "A y size 2 flags 0"}));
    place("x:0x100.0x10F");
    lay_out_areas(lk_);
    EXPECT_EQ(sections("x"), (std::vector<Span>{{0x20, 0}, {0, 0x20}}));
    EXPECT_EQ(area("x").size, 0x20u);
    EXPECT_EQ(sections("y"), (std::vector<Span>{{0x102, 0}, {0x100, 2}}));  // the range is still free
    EXPECT_EQ(err(),
              "!ERROR {linker} area 'x' not large enough. Want size: 32\nlo 256 hi 271 size 16\n"
              "area 'x' (section of module 'm') overflows its address range by 16 bytes\n");
}

// 0x10 bytes use up 0x4000 to 0x400F. With no other range to move on to, zero-sized sections are
// given 0x4010, one past the last byte, instead of being counted as allocation failures.
TEST_F(Layout, EmptyAreasFitBehindARangeFilledToItsLastByte) {
    // The text range is full; the empty areas after it (sharing its list)
    // and an empty section of a later module still have their place.
    read("XL\n" + module_text("m", {"A text size 10 flags 0", "A func_lit size 0 flags 0", "A idata size 0 flags 0"}) +
         module_text("n", {"A text size 0 flags 0"}));
    place("text:0x4000.0x400F");
    lay_out_areas(lk_);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(lk_.diag.error_count, 0);
    EXPECT_EQ(sections("text"), (std::vector<Span>{{0x4010, 0}, {0x4000, 0x10}, {0x4010, 0}}));
    EXPECT_EQ(value_of("__func_lit_end"), 0x4010u);
    EXPECT_EQ(value_of("__idata_end"), 0x4010u);
}

TEST_F(Layout, LayoutMessagesNameTheAreaAndModuleNotTheLastLineRead) {
    read("XL\n" + module_text("m", {"A x size 20 flags 0"}));
    diag_set_source(lk_.diag, std::string("<library>"));
    lk_.diag.line_number = 313;
    place("x:0x100.0x10F");
    lay_out_areas(lk_);
    EXPECT_EQ(err(),
              "!ERROR {linker} area 'x' not large enough. Want size: 32\nlo 256 hi 271 size 16\n"
              "area 'x' (section of module 'm') overflows its address range by 16 bytes\n");
}

// The flags of the first section win. A later section may repeat them or give 0, but new bits
// against an old 0 are an error, which is counted while the section is still added. 0x120 is cut
// to 0x20 before the comparison and therefore matches.
TEST_F(Layout, LaterSectionsMayNotChangeTheAreaFlags) {
    struct Case {
        const char* first;
        const char* later;
        uint8_t flags;
        const char* errors;
    } cases[] = {
        {"0", "20", 0, "!ERROR {linker} conflicting flags in area 'text': old 0 new 0x20\n"},
        {"20", "0", 0x20, ""},
        {"24", "24", 0x24, ""},
        {"20", "120", 0x20, ""},  // the flags are a byte
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        dispatch_first_pass(lk, "XL\n" + module_text("m1", {std::string("A text size 2 flags ") + c.first}) +
                                    module_text("m2", {std::string("A text size 2 flags ") + c.later}));
        EXPECT_EQ(lk.areas.find("text")->flags, c.flags) << c.first << "/" << c.later;
        EXPECT_EQ(err.str(), c.errors) << c.first << "/" << c.later;
        EXPECT_EQ(lk.areas.find("text")->sections.size(), 2u);
    }
}

// The header fixes how many section slots a module has. An A record with no header, a second one
// after "H 1", or a first one after "H 0" has nowhere to go, and the run ends with status -1.
TEST(AreaRecord, NeedsAHeaderWithRoomForTheSection) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"A text size 2 flags 0\n", "!E {linker} no header defined\n"},
        {"H 1 areas 0 global symbols\nA text size 2 flags 0\nA lit size 2 flags 0\n",
         "!E {linker} header area list overflow\n"},
        {"H 0 areas 0 global symbols\nA text size 2 flags 0\n", "!E {linker} header area list overflow\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        try {
            dispatch_first_pass(lk, c.text);
            ADD_FAILURE() << "no fatal error for " << c.text;
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, -1);
        }
        EXPECT_EQ(err.str(), c.message) << c.text;
    }
}

TEST(AreaRecord, SectionsFillTheModuleSlotsInOrder) {
    std::ostringstream out, err;
    Link lk(out, err);
    // The pass state is kept by the test, unlike in the shorter call used elsewhere, so that the
    // dispatcher's current section can be inspected after reading. It must be the last A record's
    // section, since that is the one following records refer to.
    PassState pass = start_pass(lk, 0);
    dispatch_first_pass(lk, pass, "H 2 areas 0 global symbols\nA text size 6 flags 0\nA data size 4 flags 32\n");
    const Module& m = lk.modules.at(0);
    ASSERT_EQ(m.area_count(), 2u);
    EXPECT_EQ(m.areas[0]->area->name, "text");
    EXPECT_EQ(m.areas[0]->size, 6u);
    EXPECT_EQ(m.areas[1]->area->name, "data");
    EXPECT_EQ(m.areas[1]->area->flags, A_RAM);
    EXPECT_EQ(m.areas[1]->module, &m);
    EXPECT_EQ(pass.dispatcher.current_section, m.areas[1]);
}

// The names have 130 and 131 characters and differ only at the end, beyond the 127 that are kept,
// so the second becomes another section of the same area. The report quotes 128 characters, one
// more than the stored name.
TEST(AreaRecord, ALongNameKeeps127CharactersAndIsReported) {
    std::ostringstream out, err;
    Link lk(out, err);
    std::string name(130, 'a');
    dispatch_first_pass(lk, module_text("m", {"A " + name + " size 2 flags 0", "A " + name + "b size 4 flags 0"}));
    ASSERT_EQ(lk.areas.list.size(), 1u);  // both names are the same in their first 127 characters
    EXPECT_EQ(lk.areas.list[0]->name, std::string(127, 'a'));
    EXPECT_EQ(lk.areas.list[0]->sections.size(), 2u);
    std::string report = "!ERROR {linker} Area \"" + std::string(128, 'a') + "\" name too long\n";
    EXPECT_EQ(err.str(), report + report);
    EXPECT_EQ(lk.diag.error_count, 2);
}

TEST_F(Layout, TotalsCountRelocatableAreasOnly) {
    read(module_text("m", {"A text size 10 flags 0", "A lit size 4 flags 0", "A idata size 6 flags 0",
                           "A data size 6 flags 32",
                           "A .ABS. size 100 flags 12", "A regs size 8 flags 44"}));
    lay_out_areas(lk_);
    // The RAM total is added to the caller's value, not assigned: 5 + 6 bytes of data = 11. The
    // return value is the ROM part, text 10 + lit 4 + idata 6 = 20; .ABS. and regs are left out of
    // both.
    uint32_t ram = 5;
    EXPECT_EQ(area_totals(lk_, ram), 20u);
    EXPECT_EQ(ram, 11u);
}

// Each range starts with its own colon, which is what lets the output follow an area name
// directly. Zero is written without the 0x prefix, and a null list prints nothing.
TEST(PrintRanges, WritesEveryRangeWithoutSeparators) {
    std::ostringstream s;
    RangeList list;
    list.ranges = {{0, 0xFF}, {0x100, 0x1FFFF}};
    print_ranges(s, &list);
    print_ranges(s, nullptr);
    EXPECT_EQ(s.str(), ":0.0xff:0x100.0x1ffff");
}

// Whole links: the layout as the driver runs it, seen in the exit status,
// the messages and the ROM/RAM summary.
TEST(LinkLayout, StatusesAndMessagesOfTheLayout) {
    const std::string main_object = "XL\n" + module_text("main", {"A text size 6 flags 0", "S main Def0",
                                                                  "A idata size 2 flags 0", "A data size 2 flags 20"});
    const std::string second_object = "XL\n" + module_text("second", {"A text size 4 flags 0", "A data size 2 flags 20"});
    // ROM is text 6 + idata 2 = 8 and RAM is the 2 bytes of data. In the last case both text
    // sections fail in the 2-byte range, then idata and the first data section in 1-byte ranges.
    // That is the fourth failure, so the run ends with status 1 before the idata/data size
    // mismatch could end it with -1.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string second;  // a second object, or empty
        int status;
        std::vector<std::string> messages;
        int not_large_enough;  // how many allocation failures are reported
    } cases[] = {
        {"placed", {"-btext:0x4000.0xFFDF", "-bdata:0x200.0x9FF"}, "", 0,
         {"  ROM 1% full. 8 out of 49152 bytes used.\n  RAM 2 bytes used (does not include stack usage).\n"}, 0},
        {"unplaced areas follow each other", {}, "", 0,
         {"  ROM 1% full. 8 out of ", "  RAM 2 bytes used"}, 0},
        {"data larger than idata", {"-btext:0x4000.0xFFDF"}, second_object, -1,
         {"!E {linker} idata area 2 bytes not the same size as data area 4 bytes!\n"}, 0},
        {"text does not fit", {"-btext:0x4000.0x4003"}, "", 1, {}, 1},
        {"four failures end the run", {"-btext:0x4000.0x4001", "-bidata:0x4004.0x4004", "-bdata:0x200.0x200"},
         second_object, 1, {"lo 16384 hi 16385 size 2\n"}, 4},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        std::vector<std::string> objects{main_object};
        if (!c.second.empty()) objects.push_back(c.second);
        testing::LinkResult r = testing::link_objects(dir, c.options, objects);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        // Messages are searched for as substrings, so a case can leave out parts such as the ROM
        // capacity when nothing is placed.
        for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << c.what << "\n" << r.err;
        int failures = 0;
        // Counts the reports by stepping one character past each match; without the step, find
        // would return the same position forever.
        for (size_t at = 0; (at = r.err.find("not large enough", at)) != std::string::npos; ++at) ++failures;
        EXPECT_EQ(failures, c.not_large_enough) << c.what << "\n" << r.err;
        // A link that failed must not print the memory summary, whether it ended early or only
        // collected errors.
        if (c.status != 0) {
            EXPECT_EQ(r.err.find("ROM"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace lodex
