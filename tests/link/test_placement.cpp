/*
 * Checks how address placements are read and then applied to areas. parse_placement turns option
 * text into entries of lk.placements, cut_holes takes the addresses of holes out of a range list,
 * and apply_placements gives the areas their ranges and sets the text start and maximum address of
 * the link. Most tests read small object texts first, since an area has to exist before a
 * placement can reach it. Ranges include both ends, and the tests compare them as pairs. The last
 * test runs the whole linker and looks up the resulting addresses in its map.
 */
#include "link/placement.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/link.h"
#include "support/object_text.h"

namespace lodex {
namespace {

using testing::dispatch_first_pass;

using Span = std::pair<uint32_t, uint32_t>;

std::vector<Span> spans(const std::vector<AddressRange>& ranges) {
    std::vector<Span> v;
    for (const AddressRange& r : ranges) v.emplace_back(r.lo, r.hi);
    return v;
}

std::vector<AddressRange> ranges_of(const std::vector<Span>& v) {
    std::vector<AddressRange> r;
    for (const Span& s : v) r.push_back(AddressRange{s.first, s.second});
    return r;
}

using AreaList = std::vector<std::pair<std::string, int>>;  // name, flags

// One module declaring the given areas, all empty.
std::string areas_text(const AreaList& areas) {
    // The count in the H line is taken from the list, so the two agree. The tables give flags in
    // decimal: 32 is 0x20, the bit that marks RAM.
    std::string text = "H " + std::to_string(areas.size()) + " areas 0 global symbols\nM m\n";
    for (const auto& [name, flags] : areas) text += "A " + name + " size 0 flags " + std::to_string(flags) + "\n";
    return text;
}

// Bad text still leaves an entry: "text" alone gives one without ranges, and an inverted range is
// reported but stored. Ends may be expressions, so 0x10+0x20.0x100*2 gives 0x30 to 0x200. A range
// without an end runs to 0x1FFFF. A range may start on the last address of the one before it,
// 0x1FF, but not below that, as 0x180 does.
TEST(ParsePlacement, RangesAndTheirMessages) {
    struct Case {
        const char* text;
        const char* name;
        std::vector<Span> ranges;
        const char* errors;
    } cases[] = {
        {"text:0x4000.0xFFDF", "text", {{0x4000, 0xFFDF}}, ""},
        {"data:0x200.0x9FF:0x1100.0x30FF", "data", {{0x200, 0x9FF}, {0x1100, 0x30FF}}, ""},
        {"data:0x200", "data", {{0x200, 0x1FFFF}}, ""},
        {"data=0x200.0x2FF", "data", {{0x200, 0x2FF}}, ""},
        {"x:0x10+0x20.0x100*2", "x", {{0x30, 0x200}}, ""},
        {"x : 0x100.0x1FF", "x", {{0x100, 0x1FF}}, ""},
        {"text:0x4000.0x3000", "text", {{0x4000, 0x3000}},
         "!ERROR {linker} invalid address range:0x4000.0x3000\n"},
        {"x:0x100.0x1FF:0x180", "x", {{0x100, 0x1FF}, {0x180, 0x1FFFF}},
         "!ERROR {linker} address ranges \"x:0x100.0x1FF:0x180\" must be in increasing non-overlapping order\n"},
        {"x:0x100.0x1FF:0x1FF", "x", {{0x100, 0x1FF}, {0x1FF, 0x1FFFF}}, ""},
        // Without a hi the range reaches the maximum address, past the next one.
        {"x:0x100:0x200.0x300", "x", {{0x100, 0x1FFFF}, {0x200, 0x300}},
         "!ERROR {linker} address ranges \"x:0x100:0x200.0x300\" must be in increasing non-overlapping order\n"},
        {"x 0x100", "x", {},
         "!ERROR {linker} No '=' or ':' in expression \"x 0x100\"\n"
         "!ERROR {linker} Unrecognized input: x 0{??x100}\n"},
        {"x:0x100;", "x", {{0x100, 0x1FFFF}}, "!ERROR {linker} Unrecognized input: x:0x100;{??}\n"},
        // The expression takes the blanks after it, so the offending
        // character is the first one after them, as in "x 0x100" above.
        {"x:0x100 0x200", "x", {{0x100, 0x1FFFF}}, "!ERROR {linker} Unrecognized input: x:0x100 0{??x200}\n"},
        {"x:0x100 .0x1FF", "x", {{0x100, 0x1FF}}, ""},
        {"x:0x100.0x1FF :0x200.0x2FF", "x", {{0x100, 0x1FF}, {0x200, 0x2FF}}, ""},
        // A malformed shift and a missing ")" use up the character found.
        {"x:5>3", "x", {{5, 0x1FFFF}}, "!E (command input(0): {linker} invalid expression\n"},
        {"x:(1.0x200", "x", {{1, 0x1FFFF}},
         "!E (command input)(0): {linker} missing delimiter\n"
         "!E (command input)(0): {linker} Unrecognized input: x:(1.0{??x200}\n"},
        {"text", "text", {}, "!ERROR {linker} No '=' or ':' in expression \"text\"\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        parse_placement(lk, c.text, PLACE_AREA);
        ASSERT_EQ(lk.placements.areas.size(), 1u) << c.text;
        EXPECT_EQ(lk.placements.areas[0].name, c.name) << c.text;
        EXPECT_EQ(spans(lk.placements.areas[0].ranges), c.ranges) << c.text;
        EXPECT_EQ(err.str(), c.errors) << c.text;
    }
}

TEST(ParsePlacement, AnOpenRangeEndsAtTheMaximumAddressOfItsTime) {
    std::ostringstream out, err;
    Link lk(out, err);
    lk.areas.max_address = 0xFFFF;
    // The open end is filled in while the text is parsed, so raising the maximum afterwards leaves
    // the range at 0xFFFF.
    parse_placement(lk, "data:0x200", PLACE_AREA);
    lk.areas.max_address = 0x1FFFF;
    EXPECT_EQ(spans(lk.placements.areas[0].ranges), (std::vector<Span>{{0x200, 0xFFFF}}));
}

TEST(ParsePlacement, ALaterOptionForTheSameAreaReplacesTheRanges) {
    std::ostringstream out, err;
    Link lk(out, err);
    parse_placement(lk, "text:0x100.0x1FF", PLACE_AREA);
    parse_placement(lk, "data:0x200", PLACE_AREA);
    // The new ranges replace the old ones and are not joined to them. The entry keeps its index,
    // which matters because the effect of text and lit placements depends on their order in the
    // list.
    parse_placement(lk, "text:0x300.0x3FF:0x500.0x5FF", PLACE_AREA);
    ASSERT_EQ(lk.placements.areas.size(), 2u);
    EXPECT_EQ(lk.placements.areas[0].name, "text");  // keeps its place in the list
    EXPECT_EQ(spans(lk.placements.areas[0].ranges), (std::vector<Span>{{0x300, 0x3FF}, {0x500, 0x5FF}}));
    EXPECT_EQ(lk.placements.areas[1].name, "data");
    EXPECT_EQ(err.str(), "");
}

TEST(ParsePlacement, HolesAreNamedOnlyWhenAnAreaNameLeads) {
    std::ostringstream out, err;
    Link lk(out, err);
    // Text that opens with ':' has no area name, so the hole gets the placeholder name. ROM and
    // RAM holes share that name but sit in separate lists.
    parse_placement(lk, ":0x1000.0x10FF", PLACE_ROM_HOLE);
    parse_placement(lk, "info:0x1800.0x18FF", PLACE_ROM_HOLE);
    parse_placement(lk, ":0x200.0x27F", PLACE_RAM_HOLE);
    parse_placement(lk, "_stack:0x300.0x3FF", PLACE_RAM_HOLE);
    EXPECT_EQ(err.str(), "");

    ASSERT_EQ(lk.placements.rom_holes.size(), 2u);
    EXPECT_EQ(lk.placements.rom_holes[0].name, FAKE_HOLE_NAME);
    EXPECT_EQ(spans(lk.placements.rom_holes[0].ranges), (std::vector<Span>{{0x1000, 0x10FF}}));
    EXPECT_EQ(lk.placements.rom_holes[1].name, "info");
    ASSERT_EQ(lk.placements.ram_holes.size(), 2u);
    EXPECT_EQ(lk.placements.ram_holes[0].name, FAKE_HOLE_NAME);
    EXPECT_EQ(lk.placements.ram_holes[1].name, "_stack");

    // A named hole also places its area there.
    ASSERT_EQ(lk.placements.areas.size(), 2u);
    EXPECT_EQ(lk.placements.areas[0].name, "info");
    EXPECT_EQ(spans(lk.placements.areas[0].ranges), (std::vector<Span>{{0x1800, 0x18FF}}));
    EXPECT_EQ(lk.placements.areas[1].name, "_stack");

    // Unnamed holes of one kind share one placement entry: the later replaces.
    parse_placement(lk, ":0x2000.0x20FF", PLACE_ROM_HOLE);
    EXPECT_EQ(lk.placements.rom_holes.size(), 2u);
    EXPECT_EQ(spans(lk.placements.rom_holes[0].ranges), (std::vector<Span>{{0x2000, 0x20FF}}));
}

// A hole takes its first through last address: 0x1000-0x10FF leaves 0-0x0FFF and 0x1100-0xFFFF.
// Tiny leftovers are dropped, such as the five addresses above 0xFFFA, or in "remove" the five
// below the hole and the seven above it. A hole that ends at 0xFFFFFFFF needs its own case, since
// the address after it wraps to 0.
TEST(CutHoles, SplitTrimRemoveOrLeave) {
    struct Case {
        const char* what;
        std::vector<Span> ranges;
        std::vector<Span> holes;
        std::vector<Span> result;
    } cases[] = {
        // A cut range ends at the address before its hole.
        {"split", {{0, 0xFFFF}}, {{0x1000, 0x10FF}}, {{0, 0x0FFF}, {0x1100, 0xFFFF}}},
        {"trim the end", {{0, 0xFFFF}}, {{0xFFF0, 0xFFFA}}, {{0, 0xFFEF}}},
        {"a hole at the range start", {{0, 0xFFFF}}, {{0, 0xFF}}, {{0x100, 0xFFFF}}},
        {"a hole at the start of a later range", {{0, 0xFF}, {0x1000, 0x1FFF}}, {{0x1000, 0x10FF}, {0x1100, 0x11FF}},
         {{0, 0xFF}, {0x1200, 0x1FFF}}},
        {"remove", {{0, 0xFFFF}}, {{0x0005, 0xFFF8}}, {}},
        {"starts below the range", {{0x100, 0x1FF}}, {{0x50, 0x150}}, {{0x100, 0x1FF}}},
        {"above the range", {{0, 0xFFFF}}, {{0x20000, 0x200FF}}, {{0, 0xFFFF}}},
        {"two holes in one range", {{0, 0xFFFF}}, {{0x1000, 0x10FF}, {0x2000, 0x20FF}},
         {{0, 0x0FFF}, {0x1100, 0x1FFF}, {0x2100, 0xFFFF}}},
        {"holes across ranges", {{0, 0xFFFF}, {0x10000, 0x1FFFF}}, {{0x8000, 0x80FF}, {0x18000, 0x180FF}},
         {{0, 0x7FFF}, {0x8100, 0xFFFF}, {0x10000, 0x17FFF}, {0x18100, 0x1FFFF}}},
        {"remove one of two", {{0x200, 0x2FF}, {0x1000, 0x1FFF}}, {{0x200, 0x2FF}}, {{0x1000, 0x1FFF}}},
        {"inverted hole is skipped", {{0, 0xFFFF}}, {{0x2000, 0x1000}, {0x3000, 0x30FF}},
         {{0, 0x2FFF}, {0x3100, 0xFFFF}}},
        {"end of the 32-bit space", {{0xFFFF0000, 0xFFFFFFFF}}, {{0xFFFFFFF8, 0xFFFFFFFF}},
         {{0xFFFF0000, 0xFFFFFFF7}}},
        {"start of a range near the top", {{0xFFFFFFF0, 0xFFFFFFFF}}, {{0xFFFFFFF2, 0xFFFFFFFF}}, {}},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        Area& area = lk.areas.area_storage.emplace_back();
        area.address_range = lk.areas.new_range_list();
        area.address_range->ranges = ranges_of(c.ranges);
        PlacementSpec holes;
        holes.ranges = ranges_of(c.holes);
        // The holes are taken in order, and the next one works on what the one before left:
        // 0x1000-0x10FF moves the start of the range to 0x1100, and 0x1100-0x11FF then moves it to
        // 0x1200.
        cut_holes(lk, "roh", area, holes);
        EXPECT_EQ(spans(area.address_range->ranges), c.result) << c.what;
    }
}

// The tests read the areas, add the options in the order a command line would give them, and then
// call apply_placements, which needs both. Link state can be changed by hand in between.
class Placing : public ::testing::Test {
protected:
    void read_areas(const AreaList& areas) { dispatch_first_pass(lk_, areas_text(areas)); }
    void option(const std::string& text, PlacementKind kind = PLACE_AREA) { parse_placement(lk_, text, kind); }

    std::vector<Span> ranges(const std::string& name) {
        const Area* a = lk_.areas.find(name);
        // An unknown name and an area without a range list both give an empty result, so an
        // expected empty list does not prove that the area exists.
        if (!a || !a->address_range) return {};
        return spans(a->address_range->ranges);
    }

    std::ostringstream out_, err_;
    Link lk_{out_, err_};
};

// One placement feeds two places: the link, where the ends of the range become the text start and
// the maximum address, and the area, which gets the ranges, its address and the placed mark.
TEST_F(Placing, TheTextPlacementSetsTheTextRegion) {
    read_areas({{"text", 0}});
    option("text:0x4000.0xFFDF");
    apply_placements(lk_);
    EXPECT_EQ(lk_.areas.text_start, 0x4000u);
    EXPECT_EQ(lk_.areas.max_address, 0xFFDFu);
    EXPECT_EQ(ranges("text"), (std::vector<Span>{{0x4000, 0xFFDF}}));
    const Area* text = lk_.areas.find("text");
    EXPECT_EQ(text->address, 0x4000u);
    EXPECT_TRUE(text->state & AREA_PLACED);
}

// In the first row the placement names an absent area, so the start and maximum keep their initial
// 0xFFFFFFFF and 0x1FFFF; lit sets them even without an area. With both given, the earlier one
// supplies the start, so lit before text leaves 0x8000 although text begins lower. With several
// ranges the start comes from the first and the maximum from the last.
TEST_F(Placing, TextCountsOnlyWhenItExistsAndLitAlways) {
    struct Case {
        const char* what;
        AreaList areas;
        std::vector<std::string> options;
        uint32_t text_start, max_address;
    } cases[] = {
        {"no text area", {{"data", 32}}, {"text:0x4000.0xFFDF"}, 0xFFFFFFFF, 0x1FFFF},
        {"lit without an area", {{"data", 32}}, {"lit:0x3000.0xEFFF"}, 0x3000, 0xEFFF},
        {"lit after text keeps the text start", {{"text", 0}, {"lit", 0}},
         {"text:0x4000.0x7FFF", "lit:0x8000.0xFFDF"}, 0x4000, 0xFFDF},
        {"text after lit changes nothing", {{"text", 0}, {"lit", 0}},
         {"lit:0x8000.0xFFDF", "text:0x4000.0x7FFF"}, 0x8000, 0xFFDF},
        {"the last range gives the maximum", {{"text", 0}}, {"text:0x1100.0x1FFF:0x4000.0xFFBF"}, 0x1100, 0xFFBF},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        dispatch_first_pass(lk, areas_text(c.areas));
        for (const std::string& o : c.options) parse_placement(lk, o, PLACE_AREA);
        apply_placements(lk);
        EXPECT_EQ(lk.areas.text_start, c.text_start) << c.what;
        EXPECT_EQ(lk.areas.max_address, c.max_address) << c.what;
    }
}

TEST_F(Placing, APlacementWithoutRangesIsSkipped) {
    read_areas({{"text", 0}});
    option("text");
    apply_placements(lk_);
    const Area* text = lk_.areas.find("text");
    EXPECT_FALSE(text->state & AREA_PLACED);
    EXPECT_EQ(text->address_range, nullptr);
    EXPECT_EQ(lk_.areas.text_start, 0xFFFFFFFFu);
    EXPECT_EQ(lk_.diag.error_count, 1);  // only the parse error
}

// 0x8000-0x17FFF crosses 0x10000 and becomes two ranges. 0x20000-0x2FFFF fills one block of 64 KiB
// exactly and stays whole, although it lies past the default maximum of 0x1FFFF.
TEST_F(Placing, EveryRangeIsSplitAt64KiB) {
    read_areas({{"far", 0}});
    option("far:0x8000.0x17FFF:0x20000.0x2FFFF");
    apply_placements(lk_);
    EXPECT_EQ(ranges("far"), (std::vector<Span>{{0x8000, 0xFFFF}, {0x10000, 0x17FFF}, {0x20000, 0x2FFFF}}));
}

// The space covered is the ROM end plus half of it, rounded down. For 0x8000 that is 0xC000
// addresses, so lit ends at 0xBFFF; for 0x8001 it is 0x8001 + 0x4000 = 0xC001, so lit ends at
// 0xC000. The result is split at 64 KiB like other ranges.
TEST(PlacingLit, WithTheCompressorTheLitRangeCoversTheGrownImage) {
    struct Case {
        const char* what;
        uint32_t rom_end;
        const char* option;
        std::vector<Span> ranges;
    } cases[] = {
        // max_address 0xFFDF rounds up to a ROM end of 0x10000; the images
        // then hold 0x18000 addresses.
        {"derived ROM end", 0, "lit:0x8000.0xFFDF", {{0x8000, 0xFFFF}, {0x10000, 0x17FFF}}},
        // Only the first range's start is used.
        {"given ROM end", 0x8000, "lit:0x4000.0x5FFF:0x6000.0x7FFF", {{0x4000, 0xBFFF}}},
        {"odd ROM end", 0x8001, "lit:0x4000.0x7FFF", {{0x4000, 0xC000}}},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        Link lk(out, err);
        dispatch_first_pass(lk, areas_text({{"lit", 0}}));
        // These options decide how the lit range is computed, so they are set before
        // apply_placements runs; compress is what selects the larger range.
        lk.options.compress = COMPRESS_CODE;
        lk.options.rom_end = c.rom_end;
        parse_placement(lk, c.option, PLACE_AREA);
        apply_placements(lk);
        EXPECT_EQ(spans(lk.areas.find("lit")->address_range->ranges), c.ranges) << c.what;
    }
}

TEST_F(Placing, WithoutTheCompressorLitGetsItsOwnRanges) {
    read_areas({{"lit", 0}});
    option("lit:0x8000.0xBFFF:0xC100.0xFFDF");
    apply_placements(lk_);
    EXPECT_EQ(ranges("lit"), (std::vector<Span>{{0x8000, 0xBFFF}, {0xC100, 0xFFDF}}));
    EXPECT_EQ(lk_.areas.max_address, 0xFFDFu);
}

TEST_F(Placing, ANamedHoleHoldsItsAreaAndIsCutFromTheOtherRomAreas) {
    read_areas({{"text", 0}, {"info", 0}, {"lit", 0}, {"data", 32}, {"bss", 32}});
    option("text:0x0.0xFFFF");
    // This range shows cutting and splitting together: 0-0x1FFFF loses the hole and is also
    // divided at 0x10000, which gives three ranges.
    option("lit:0x0.0x1FFFF");
    option("data:0x1000.0x1FFF");
    option("info:0x1000.0x10FF", PLACE_ROM_HOLE);
    apply_placements(lk_);
    EXPECT_EQ(ranges("info"), (std::vector<Span>{{0x1000, 0x10FF}}));
    // The hole's first address belongs to info alone.
    EXPECT_EQ(ranges("text"), (std::vector<Span>{{0, 0x0FFF}, {0x1100, 0xFFFF}}));
    EXPECT_EQ(ranges("lit"), (std::vector<Span>{{0, 0x0FFF}, {0x1100, 0xFFFF}, {0x10000, 0x1FFFF}}));
    EXPECT_EQ(ranges("data"), (std::vector<Span>{{0x1000, 0x1FFF}}));  // RAM keeps the ROM hole
    EXPECT_EQ(ranges("bss"), (std::vector<Span>{}));                   // no placement, nothing to cut
    EXPECT_EQ(err_.str(), "");
}

// The second ROM option does not cut, so 0x6000-0x60FF stays inside text. The kinds are counted
// separately, which is why the RAM hole still cuts data although two ROM holes come before it.
TEST_F(Placing, OnlyTheFirstHoleOptionOfAKindCuts) {
    read_areas({{"text", 0}, {"data", 32}});
    option("text:0x4000.0xFFFF");
    option("data:0x200.0x9FF");
    option(":0x5000.0x50FF", PLACE_ROM_HOLE);
    option("boot:0x6000.0x60FF", PLACE_ROM_HOLE);
    option(":0x300.0x37F", PLACE_RAM_HOLE);
    apply_placements(lk_);
    EXPECT_EQ(ranges("text"), (std::vector<Span>{{0x4000, 0x4FFF}, {0x5100, 0xFFFF}}));
    EXPECT_EQ(ranges("data"), (std::vector<Span>{{0x200, 0x2FF}, {0x380, 0x9FF}}));
    EXPECT_EQ(lk_.placements.rom_holes.size(), 2u);  // both stay listed
}

// An address fixed before the placements are applied wins over the start of the range, here 0x1234
// over 0x2000, but the ranges are still attached to the area.
TEST_F(Placing, AnAreaKeepsItsAddressWhenAlreadyPlaced) {
    read_areas({{"x", 0}});
    Area* x = lk_.areas.find("x");
    x->state |= AREA_PLACED;
    x->address = 0x1234;
    option("x:0x2000.0x2FFF");
    apply_placements(lk_);
    EXPECT_EQ(x->address, 0x1234u);
    EXPECT_EQ(ranges("x"), (std::vector<Span>{{0x2000, 0x2FFF}}));
}

TEST(PlacementOptions, ThroughTheCommandLine) {
    // Both symbols sit at offset 0, so their addresses show where the areas begin. With the
    // unnamed hole, text moves to 0x4100 and info follows its 6 bytes at 0x4106; with the named
    // one, info fills the hole at 0x4000 instead.
    const std::string object =
        "XL\nH 2 areas 2 global symbols\nM main\nA text size 6 flags 0\nS start Def0\n"
        "A info size 2 flags 0\nS info_start Def0\n";
    struct Case {
        std::vector<std::string> options;
        int status;
        std::vector<std::string> messages;
        std::vector<std::string> map_lines;  // symbol addresses, as the map lists them
    } cases[] = {
        {{"-bx 0x100"}, 1,
         {"!ERROR {linker} No '=' or ':' in expression \"x 0x100\"\n"
          "!ERROR {linker} Unrecognized input: x 0{??x100}\n"}, {}},
        {{"-btext:0x4000.0x3000"}, 1, {"!ERROR {linker} invalid address range:0x4000.0x3000\n"}, {}},
        // The named hole holds info; text, cut around it, moves behind it.
        {{"-btext:0x4000.0xFFDF", "-roh:info:0x4000.0x40FF"}, 0, {}, {"4100  start\n", "4000  info_start\n"}},
        {{"-btext:0x4000.0xFFDF", "-roh:0x4000.0x40FF"}, 0, {}, {"4100  start\n", "4106  info_start\n"}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::LinkResult r = testing::link_objects(dir, c.options, {object});
        EXPECT_EQ(r.status, c.status) << c.options[0] << "\n" << r.err;
        for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        // Rows that expect an error list no map lines, and out.mp is not opened for them.
        if (c.map_lines.empty()) continue;
        std::string map = testing::read_file(dir.file("out.mp"));
        for (const std::string& m : c.map_lines) EXPECT_NE(map.find(m), std::string::npos) << m << "\n" << map;
    }
}

}  // namespace
}  // namespace lodex
