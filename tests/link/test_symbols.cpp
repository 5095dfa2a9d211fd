/*
 * Drives the symbol table of a Link and the reader of S records directly, with hand-made modules,
 * sections and payload strings in place of object files. A payload goes through a scanner into
 * read_symbol_record, which enters the symbol in the Link's table and in the module's list; the
 * tests then look at the symbol's fields, at the order in which the table gives it, or at the
 * error text. An error that lets the link go on is written and counted in diag, while a fatal one
 * writes its message and throws RunExit. Cases that must not see each other's symbols or modules
 * build a Link of their own.
 */
#include "link/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/scanner.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

class Symbols : public ::testing::Test {
protected:
    // An area with one section at an address, built as allocation leaves it.
    AreaSection* make_section(const std::string& area_name, uint32_t address, bool placed) {
        // The area list, the section's area and the returned pointer all refer into the two
        // storages, and tests keep such pointers across later calls, so a storage must not move
        // its elements when it grows.
        Area& a = lk_.areas.area_storage.emplace_back();
        a.name = area_name;
        // The state matters only while command-line options are evaluated: without AREA_PLACED the
        // address then counts as unknown. Otherwise the address is used as it stands.
        a.state = placed ? AREA_PLACED : 0;
        AreaSection& s = lk_.areas.section_storage.emplace_back();
        s.area = &a;
        s.address = address;
        a.sections.push_back(&s);
        // Order of calls matters here: the area made first heads the list, and the
        // undefined-symbol report takes its section for symbols that have none.
        lk_.areas.list.push_back(&a);
        return &s;
    }

    // The symbols argument is the number of slots the module announces. Each S record read into it
    // takes one, even a repeated name, and a record beyond the last slot is fatal, so a test must
    // announce at least as many as it reads.
    Module& make_module(const std::string& name, uint32_t symbols = 16) {
        Module& m = lk_.modules.emplace_back();
        m.index = lk_.modules.size() - 1;
        m.name = name;
        m.announced_symbols = symbols;
        return m;
    }

    // Reads one S record payload (the text after the letter).
    Symbol* read_s(const char* payload, Module* module, AreaSection* section = nullptr) {
        // Pointing the scanner at a new payload keeps its radix, so a test may set scanner_.radix
        // once and then read several records with it.
        scanner_.point_at(payload);
        return read_symbol_record(lk_, scanner_, module, section);
    }

    // Gives the names as for_each walks them: buckets by rising hash, and within one bucket the
    // newest symbol first.
    std::vector<std::string> names_in_order() {
        std::vector<std::string> names;
        lk_.symbols.for_each([&](const Symbol& s) { names.push_back(s.name); });
        return names;
    }

    // The streams stand before lk_ because members are built in order of declaration and destroyed
    // in reverse: the Link is constructed from them and must not outlive them.
    std::ostringstream out_, err_;
    Scanner scanner_;
    Link lk_{out_, err_};
};

// The byte 0xFF shows that characters count as unsigned: as a signed -1 it would land in bucket
// 511, not 255. In the last two cases 122 * 128 = 15616 gives 256; if the trailing "abc" (294)
// counted too, the bucket would be 38.
TEST_F(Symbols, HashIsTheUnsignedByteSumOfTheFirst128CharactersMod512) {
    struct Case {
        std::string name;
        unsigned bucket;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 195},
        {"ba", 195},
        {"zzzzz", (122 * 5) & 511},
        {"\xff", 255},
        {"\x80\x80\x80\x80", 0},
        {std::string(128, 'z'), (122 * 128) & 511},
        {std::string(128, 'z') + "abc", (122 * 128) & 511},
    };
    for (const auto& c : cases) EXPECT_EQ(symbol_hash(c.name), c.bucket) << c.name;
}

// The last argument of symbol_lookup chooses between creating a missing name and returning null.
// "ab" and "ba" have equal sums, so only the comparison of the names keeps them apart.
TEST_F(Symbols, LookupComparesExactlyAndIteratesBucketsNewestFirst) {
    EXPECT_EQ(symbol_lookup(lk_, "ab", false), nullptr);
    Symbol* ab = symbol_lookup(lk_, "ab", true);
    Symbol* b = symbol_lookup(lk_, "b", true);
    Symbol* ba = symbol_lookup(lk_, "ba", true);
    Symbol* a = symbol_lookup(lk_, "a", true);
    Symbol* upper = symbol_lookup(lk_, "AB", true);
    EXPECT_NE(ab, ba);
    EXPECT_NE(ab, upper);
    EXPECT_EQ(symbol_lookup(lk_, "ab", true), ab);
    EXPECT_EQ(symbol_lookup(lk_, "ba", false), ba);
    EXPECT_EQ(symbol_lookup(lk_, "a", false), a);
    EXPECT_EQ(symbol_lookup(lk_, "b", false), b);
    EXPECT_EQ(symbol_lookup(lk_, "abc", false), nullptr);
    // Five names were created; the repeated and the failed lookups added nothing.
    EXPECT_EQ(lk_.symbols.storage.size(), 5u);
    // a = 97, b = 98, AB = 131, ab and ba = 195 (ba newer).
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"a", "b", "AB", "ba", "ab"}));
    EXPECT_EQ(err_.str(), "");
}

// Names whose letters pair up to the same sum all share one chain; the
// name index must still find each one, through every growth of its table.
TEST_F(Symbols, ManyNamesInOneBucketAreFoundAndIterateNewestFirst) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        std::string half;
        // Writes i as three base-26 digits, lowest first, so i = 1 gives "baa". 26^3 = 17576
        // exceeds 5000, so no name repeats.
        for (int n = i, k = 0; k < 3; ++k, n /= 26) half += static_cast<char>('a' + n % 26);
        std::string name = half;
        // Mirrors each letter, a to z and b to y, so "baa" becomes "baayzz". Each letter and its
        // mirror add up to 219; three pairs make 657, which is bucket 145 for all the names.
        for (char c : half) name += static_cast<char>('a' + 'z' - c);
        names.push_back(name);
    }
    // Longer names in the same chain: "ffffh" adds 512 to the sum.
    names.push_back(names[1] + "ffffh");
    // Both long names begin with the whole of names[1], so a comparison that stopped at the
    // shorter length would confuse the three.
    names.push_back(names[1] + "ffffhffffh");
    const unsigned bucket = symbol_hash(names[0]);
    std::vector<Symbol*> made;
    for (const std::string& name : names) {
        ASSERT_EQ(symbol_hash(name), bucket) << name;
        ASSERT_EQ(symbol_lookup(lk_, name, false), nullptr) << name;
        made.push_back(symbol_lookup(lk_, name, true));
    }
    // Looks everything up again only after the last insertion, so a symbol that was lost or moved
    // while the table grew shows up as a different pointer.
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(symbol_lookup(lk_, names[i], false), made[i]) << names[i];
        ASSERT_EQ(made[i]->name, names[i]);
    }
    // names[0] is "aaazzz": neither its first five letters nor the same name with a capital may
    // match it.
    EXPECT_EQ(symbol_lookup(lk_, names[0].substr(0, 5), false), nullptr);
    EXPECT_EQ(symbol_lookup(lk_, "Aaazzz", false), nullptr);
    std::vector<std::string> newest_first(names.rbegin(), names.rend());
    EXPECT_EQ(names_in_order(), newest_first);
    EXPECT_EQ(lk_.symbols.storage.size(), names.size());
}

// The sequential walk visits symbols as they were made; its keys sort them
// into the chains' order, across buckets and within a shared one.
TEST_F(Symbols, TheCreationWalkKeysSortIntoTheIterationOrder) {
    // Two buckets are shared: "ab" and "ba" are in 195, "ab." and "ba." in 241. The second "zz"
    // finds the first one, so the walk gives nine symbols for ten names.
    const std::vector<std::string> made = {"ab", "zz", "b", "ba", "a", "AB", "ab.", "$", "ba.", "zz"};
    for (const std::string& name : made) symbol_lookup(lk_, name, true);
    std::vector<std::pair<uint64_t, std::string>> walked;
    lk_.symbols.for_each_created([&](const Symbol& s, uint64_t key) { walked.emplace_back(key, s.name); });
    std::vector<std::string> creation;
    for (const auto& w : walked) creation.push_back(w.second);
    EXPECT_EQ(creation, (std::vector<std::string>{"ab", "zz", "b", "ba", "a", "AB", "ab.", "$", "ba."}));
    // Pairs sort by key first and by name only when keys are equal. Equal keys within a bucket
    // would put "ab" before "ba", the reverse of the chain's order, and the comparison below would
    // fail.
    std::sort(walked.begin(), walked.end());
    std::vector<std::string> sorted;
    for (const auto& w : walked) sorted.push_back(w.second);
    EXPECT_EQ(sorted, names_in_order());
}

// The limit is 127 characters: a longer name is cut to that when its symbol is made, but the
// message quotes it in full. The cut changes the hash, from 128 for 128 q's to 15 for 127, so both
// forms reach one symbol only if lookup allows for the cut.
TEST_F(Symbols, ATooLongNameIsAnErrorAndKnownByIts127Characters) {
    std::string long_name(128, 'q');
    Symbol* s = symbol_lookup(lk_, long_name + "rest", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, std::string(127, 'q'));
    EXPECT_EQ(err_.str(), "!ERROR {linker} Symbol \"" + long_name + "rest\" name too long\n");
    EXPECT_EQ(lk_.diag.error_count, 1);

    // Later mentions, long or already cut, find the same symbol silently.
    EXPECT_EQ(symbol_lookup(lk_, long_name, true), s);
    EXPECT_EQ(symbol_lookup(lk_, s->name, false), s);
    EXPECT_EQ(lk_.diag.error_count, 1);
    EXPECT_EQ(symbol_lookup(lk_, std::string(127, 'q'), true), s);
    EXPECT_EQ(lk_.symbols.storage.size(), 1u);
}

// Only the first letter of the type word counts, and the next two characters are skipped whatever
// they are: in "x D12 7" the value is 7. A missing value reads as 0. A reference never sets a
// value or section, and on a conflicting definition the later one wins after the error. Only an
// absolute symbol repeated with the same value passes silently.
TEST_F(Symbols, SymbolRecordTypes) {
    struct Case {
        const char* name;
        std::vector<const char*> payloads;  // read in order into one module
        uint8_t flags;
        uint32_t value;
        bool in_section;
        std::string errors;
    } cases[] = {
        {"reference", {"x Ref0000"}, 0, 0, false, ""},
        {"non-zero reference", {"x Ref0005"}, 0, 0, false, "!ERROR {linker} non zero S_REF\n"},
        {"definition", {"x Def0012"}, SYM_DEFINED, 12, true, ""},
        {"reference then definition", {"x Ref0", "x Def7"}, SYM_DEFINED, 7, true, ""},
        {"second definition wins", {"x Def1", "x Def2"}, SYM_DEFINED, 2, true,
         "!ERROR {linker} multiple define: 'x'\n"},
        {"absolute", {"x Equ0300"}, SYM_DEFINED | SYM_ABSOLUTE, 300, true, ""},
        {"absolute repeated with the same value", {"x Equ5", "x Equ5"}, SYM_DEFINED | SYM_ABSOLUTE, 5, true, ""},
        {"absolute with another value", {"x Equ5", "x Equ6"}, SYM_DEFINED | SYM_ABSOLUTE, 6, true,
         "!ERROR {linker} multiple define: 'x'\n"},
        {"absolute after a definition", {"x Def5", "x Equ6"}, SYM_DEFINED | SYM_ABSOLUTE, 6, true,
         "!ERROR {linker} multiple define: 'x'\n"},
        {"blanks before the value", {"  x \t Def \t 44"}, SYM_DEFINED, 44, true, ""},
        {"one-letter type word", {"x D 9"}, SYM_DEFINED, 9, true, ""},
        {"type word at the line end", {"x D"}, SYM_DEFINED, 0, true, ""},
        {"two-letter type word at the line end", {"x De"}, SYM_DEFINED, 0, true, ""},
        {"two characters after the type letter are skipped unread", {"x D12 7"}, SYM_DEFINED, 7, true, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        // Each case names its symbol "x", so a shared table would turn the later cases into
        // multiple definitions.
        Link fresh(out_, err);
        Module& m = fresh.modules.emplace_back();
        m.announced_symbols = 8;
        AreaSection section;
        Symbol* s = nullptr;
        for (const char* p : c.payloads) {
            Scanner sc;
            sc.point_at(p);
            s = read_symbol_record(fresh, sc, &m, &section);
        }
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->name, "x") << c.name;
        EXPECT_EQ(s->flags, c.flags) << c.name;
        EXPECT_EQ(s->value, c.value) << c.name;
        EXPECT_EQ(s->section, c.in_section ? &section : nullptr) << c.name;
        EXPECT_EQ(err.str(), c.errors) << c.name;
        EXPECT_EQ(m.symbols.size(), c.payloads.size()) << c.name << ": every record takes a slot";
        EXPECT_EQ(fresh.symbols.storage.size(), 1u) << c.name;
    }
}

// In "DefFFFE" the e and f are hex digits themselves; if they were not skipped as part of the type
// word, the value would be 0xEFFFFE. In "o8 Def78" the 8 is no octal digit, so reading stops after
// the 7.
TEST_F(Symbols, ValuesAreReadInTheCurrentRadix) {
    Module& m = make_module("m");
    scanner_.radix = 16;
    EXPECT_EQ(read_s("h DefFFFE", &m)->value, 0xFFFEu);
    scanner_.radix = 8;
    EXPECT_EQ(read_s("o Equ777", &m)->value, 0777u);
    EXPECT_EQ(read_s("o8 Def78", &m)->value, 7u);
}

TEST_F(Symbols, AnUnknownOrMissingTypeLetterIsFatal) {
    struct Case {
        const char* payload;
        const char* message;
    } cases[] = {
        {"bad Xyz0", "!E {linker} invalid symbol type X for 'bad'\n"},
        {"main", "!E {linker} missing symbol type for 'main'\n"},
    };
    for (const auto& c : cases) {
        err_.str("");
        Module& m = make_module("m");
        try {
            read_s(c.payload, &m);
            // ADD_FAILURE records the failure and lets the loop go on to the next payload, where
            // FAIL would leave the test.
            ADD_FAILURE() << "no fatal end for " << c.payload;
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, -1);
        }
        EXPECT_EQ(err_.str(), c.message);
    }
}

// The missing module is reported as such, before any question of slots. With a module that
// announces no symbols, the very first record is already one too many.
TEST_F(Symbols, ARecordWithoutAModuleOrASlotIsFatal) {
    struct Case {
        uint32_t slots;
        bool with_module;
        const char* message;
    } cases[] = {
        {0, false, "!E {linker} no header defined\n"},
        {0, true, "!E {linker} header symbol list overflow\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        Link lk(out_, err);
        Module m;
        m.announced_symbols = c.slots;
        Scanner sc;
        sc.point_at("s Def1");
        EXPECT_THROW(read_symbol_record(lk, sc, c.with_module ? &m : nullptr, nullptr), RunExit);
        EXPECT_EQ(err.str(), c.message);
    }
}

// A marker counts only at the start of the name, in lower case and with its closing $, and only
// the first one is taken: "$sb$$se$x" gets MARK_SB alone. The sb, se, lb and le markers go into
// marks, cb and ce into flags. Absolute symbols and references get neither.
TEST_F(Symbols, MarkerPrefixesOfRelocatableDefinitions) {
    struct Case {
        const char* payload;
        uint8_t marks;
        uint8_t code_flags;
    } cases[] = {
        {"$sb$main Def0", MARK_SB, 0},
        {"$se$main Def0", MARK_SE, 0},
        {"$lb$tbl Def0", MARK_LB, 0},
        {"$le$tbl Def0", MARK_LE, 0},
        {"$cb$f Def0", 0, SYM_CODE_BEGIN},
        {"$ce$f Def0", 0, SYM_CODE_END},
        {"$sb$ Def0", MARK_SB, 0},
        {"$sb$$se$x Def0", MARK_SB, 0},
        {"$cbx Def0", 0, 0},
        {"x$sb$ Def0", 0, 0},
        {"$SB$x Def0", 0, 0},
        {"$sb Def0", 0, 0},
        {"$sb$abs Equ0", 0, 0},
        {"$cb$ref Ref0", 0, 0},
    };
    Module& m = make_module("m", 100);
    for (const auto& c : cases) {
        Symbol* s = read_s(c.payload, &m);
        EXPECT_EQ(s->marks, c.marks) << c.payload;
        EXPECT_EQ(s->flags & (SYM_CODE_BEGIN | SYM_CODE_END), c.code_flags) << c.payload;
    }
}

// A fixed address comes first, then the absolute value, then section address plus value in 32
// bits: 0x4000 + 0xFFFFF000 keeps 0x3000 of 0x100003000.
TEST_F(Symbols, ValueRules) {
    AreaSection* placed = make_section("text", 0x4000, true);
    AreaSection* unplaced = make_section("data", 0x200, false);
    struct Case {
        const char* name;
        AreaSection* section;
        uint8_t flags;
        uint32_t value;
        uint32_t fixed;
        uint32_t address;
    } cases[] = {
        {"relocatable", placed, SYM_DEFINED, 0x10, 0, 0x4010},
        {"wraps at 32 bits", placed, SYM_DEFINED, 0xFFFFF000, 0, 0x3000},
        {"absolute in a section", placed, SYM_DEFINED | SYM_ABSOLUTE, 0x10, 0, 0x10},
        {"no section", nullptr, SYM_DEFINED, 0x1234, 0, 0x1234},
        {"fixed overrides", placed, SYM_DEFINED, 0x10, 0x5000, 0x5000},
        {"fixed overrides absolute", nullptr, SYM_DEFINED | SYM_ABSOLUTE, 7, 0x6000, 0x6000},
        {"unplaced outside command-line evaluation", unplaced, SYM_DEFINED, 2, 0, 0x202},
    };
    for (const auto& c : cases) {
        Symbol s;
        s.section = c.section;
        s.flags = c.flags;
        s.value = c.value;
        // A fixed address of 0 means none: the cases that pass 0 still get their value from the
        // section or the symbol itself.
        symbol_set_fixed_address(s, c.fixed);
        EXPECT_EQ(symbol_value(lk_, s), c.address) << c.name;
    }

    Symbol* sym = symbol_lookup(lk_, "late", true);
    sym->section = unplaced;
    sym->flags = SYM_DEFINED;
    sym->value = 4;
    uint32_t v = 0;
    EXPECT_TRUE(symbol_find_value(lk_, "late", v));
    EXPECT_EQ(v, 0x204u);
    EXPECT_FALSE(symbol_find_value(lk_, "absent", v));
    EXPECT_EQ(symbol_lookup(lk_, "absent", false), nullptr) << "finding a value creates nothing";

    // From here an unplaced area makes a value unobtainable: the lookup of "late" that gave 0x204
    // above must now end the run.
    lk_.symbols.evaluating_command_line = true;
    Symbol early;
    early.section = placed;
    early.value = 1;
    EXPECT_EQ(symbol_value(lk_, early), 0x4001u) << "a placed area's address is known";
    try {
        symbol_find_value(lk_, "late", v);
        FAIL() << "no fatal end";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(err_.str(), "!E {linker} command line option: symbol 'late' address not yet known\n");
}

// Only the last extension of a module name is replaced, so "lib.util.x" is shown as lib.util.o.
// The hardware text needs $device_specific$ at the very end of the symbol name, and it prints the
// name without that suffix and without the leading underscore.
TEST_F(Symbols, UndefinedSymbolReportNamesTheFirstModuleThatListsIt) {
    Module& crt = make_module("crt430");
    Module& main = make_module("main.c");
    Module& util = make_module("lib.util.x");
    AreaSection* head = make_section("text", 0x4000, true);
    read_s("start Def0", &crt, head);
    read_s("used_twice Ref0", &main);
    read_s("used_twice Ref0", &util);
    read_s("only_util Ref0", &util);
    read_s("_putchar$device_specific$ Ref0", &main);
    read_s("x$device_specific$tail Ref0", &util);
    // This symbol is undefined too, but no module lists it, so the report must neither print nor
    // count it.
    symbol_lookup(lk_, "unlisted", true);
    // Sets a source and line as if a file were still being read. The report must take its file
    // names from the modules instead, print no line number and leave no current source behind.
    lk_.diag.line_number = 9;
    diag_set_source(lk_.diag, "main.o");

    report_undefined_symbols(lk_, lk_.diag.err);

    const std::string hardware =
        "!ERROR {linker} Function 'putchar' not defined. This is a hardware dependent function,\n"
        "  and it is not included in the VRC430 default library. Please implement\n"
        "  this function to match your target requirements. You can find examples\n"
        "  of this function under the <install root>\\examples.430 directory. Make\n"
        "  a copy of a suitable example, add it to your project and modify it if\n"
        "  needed. The source code must #include the appropriate C header file\n"
        "  (e.g. stdio.h) as it contains the special compiler pragma for 'putchar'.\n"
        "\n";
    std::vector<std::pair<unsigned, std::string>> expected = {
        {symbol_hash("used_twice"), "!ERROR {linker} file 'main.o': undefined symbol 'used_twice'\n"},
        {symbol_hash("only_util"), "!ERROR {linker} file 'lib.util.o': undefined symbol 'only_util'\n"},
        {symbol_hash("_putchar$device_specific$"), hardware},
        {symbol_hash("x$device_specific$tail"),
         "!ERROR {linker} file 'lib.util.o': undefined symbol 'x$device_specific$tail'\n"},
    };
    // The report follows the table's bucket order, not the order of reading. The four names hash
    // to 44, 479, 435 and 127, so used_twice comes first and only_util last.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& e : expected) text += e.second;
    EXPECT_EQ(err_.str(), text);
    EXPECT_EQ(lk_.diag.error_count, 4);
    EXPECT_EQ(lk_.diag.current_source, std::nullopt);
}

// Without the diagnostic stream as its target the report drops the "!ERROR {linker}" prefix and
// leaves err_ empty, yet each undefined symbol still raises the error count.
TEST_F(Symbols, TheReportToAnotherStreamWritesPlainLinesAndCountsThem) {
    Module& m = make_module("mod");
    read_s("missing Ref0", &m);
    read_s("_io$device_specific$ Ref0", &m);
    std::ostringstream map;
    report_undefined_symbols(lk_, map);
    std::string expected_missing = "file 'mod.o': undefined symbol 'missing'\n";
    std::string map_text = map.str();
    EXPECT_NE(map_text.find(expected_missing), std::string::npos) << map_text;
    EXPECT_NE(map_text.find("Function 'io' not defined."), std::string::npos) << map_text;
    EXPECT_NE(map_text.find("pragma for 'io'.\n"), std::string::npos) << map_text;
    EXPECT_EQ(map_text.find("\n\n"), std::string::npos) << "no second line end after the hardware text";
    EXPECT_EQ(map_text.find("!ERROR"), std::string::npos);
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(lk_.diag.error_count, 2);
}

// The report also changes symbols: one without a section, defined or not, gets the head section of
// the first area. Absolute symbols and those that already have a section stay as they are.
TEST_F(Symbols, TheReportGivesSectionlessSymbolsTheFirstAreasHeadSection) {
    Module& m = make_module("m");
    read_s("undef Ref0", &m);
    read_s("loose Def6", &m);
    Symbol* absolute = read_s("abs Equ3", &m);
    AreaSection other;
    Symbol* placed = read_s("placed Def2", &m, &other);

    // With no area yet every section stays none.
    std::ostringstream sink;
    report_undefined_symbols(lk_, sink);
    EXPECT_EQ(symbol_lookup(lk_, "undef", false)->section, nullptr);
    EXPECT_EQ(symbol_lookup(lk_, "loose", false)->section, nullptr);

    AreaSection* head = make_section("text", 0x8000, true);
    // The second area has the lower address, which shows that the place in the list decides, not
    // the address.
    make_section("data", 0x200, true);
    report_undefined_symbols(lk_, sink);
    EXPECT_EQ(symbol_lookup(lk_, "undef", false)->section, head);
    Symbol* loose = symbol_lookup(lk_, "loose", false);
    EXPECT_EQ(loose->section, head);
    // The value 6 now counts from the section it was given: 0x8000 + 6.
    EXPECT_EQ(symbol_value(lk_, *loose), 0x8006u);
    EXPECT_EQ(absolute->section, nullptr);
    EXPECT_EQ(placed->section, &other);
}

}  // namespace
}  // namespace lodex
