// Unused-code elimination and reachability over hand-written programs run
// in the simulator: what -elim and -gc delete, what they must keep
// (recursion, loops, a label another function jumps to, code that a kept
// tail jumps back into), and that every mode leaves the plain link's RAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hand_program.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::contains;
using testing::HandProgram;
using testing::HandRun;
using testing::JEQ;
using testing::JL;
using testing::JMP;
using testing::JNE;
using testing::link_and_run;
using testing::RET;
using testing::TempDir;

constexpr uint16_t CMP_0_R12 = 0x930C, SUB_1_R12 = 0x831C, PUSH_R12 = 0x120C, POP_R13 = 0x413D,
                   ADD_R13_R12 = 0x5D0C, ADD_R12_R13 = 0x5C0D, MOV_1_R12 = 0x431C, ADD_2_R12 = 0x532C,
                   ADD_1_R14 = 0x531E, MOV_4_R14 = 0x422E;

// main stores fact(5), g(), k(), viaptr() and ft1() at 0x200 to 0x208.
// fact is recursive and called; deadrec is recursive and never called;
// deadloop loops and is never called; f's entry is never called, but g
// jumps to its tail; h's entry is never called, k jumps to its tail, which
// loops back to h_loop before it; viaptr is called through the function
// pointer table; ft1 falls into ft2, which nothing calls; deadcaller is
// never called and the only caller of deadcallee.
HandProgram sample() {
    HandProgram p;
    const uint32_t viaptr = p.pointer("viaptr");
    p.label("start");
    p.words({0x4031, 0x0A00}).call("main");
    p.label("stop");
    p.jump(JMP, "stop");

    p.begin("main");
    p.words({0x403C, 5}).call("fact").words({0x4C82, 0x0200});
    p.call("g").words({0x4C82, 0x0202});
    p.call("k").words({0x4E82, 0x0204});
    p.words({0x1292, static_cast<uint16_t>(viaptr)}).words({0x4C82, 0x0206});  // call &viaptr
    p.call("ft1").words({0x4F82, 0x0208}).w(RET);
    p.end("main");

    p.begin("viaptr");
    p.words({0x403C, 33, RET});
    p.end("viaptr");

    p.begin("ft1");
    p.w(0x432F);  // mov #2, r15
    p.end("ft1");
    p.begin("ft2");
    p.words({0x531F, RET});  // add #1, r15
    p.end("ft2");

    p.begin("deadcaller");
    p.call("deadcallee").w(RET);
    p.end("deadcaller");
    p.begin("deadcallee");
    p.words({MOV_1_R12, RET});
    p.end("deadcallee");

    p.begin("fact");
    p.w(CMP_0_R12).jump(JEQ, "fact_done").words({PUSH_R12, SUB_1_R12}).call("fact").words({POP_R13, ADD_R13_R12});
    p.label("fact_done");
    p.w(RET);
    p.end("fact");

    p.begin("deadrec");
    p.w(CMP_0_R12).jump(JEQ, "deadrec_done").w(SUB_1_R12).call("deadrec");
    p.label("deadrec_done");
    p.w(RET);
    p.end("deadrec");

    p.begin("deadloop");
    p.label("deadloop_loop");
    p.words({ADD_R12_R13, SUB_1_R12}).jump(JNE, "deadloop_loop").w(RET);
    p.end("deadloop");

    p.begin("f");
    p.w(MOV_1_R12);
    p.label("f_tail");
    p.words({ADD_2_R12, RET});
    p.end("f");

    p.begin("g");
    p.words({0x403C, 7}).jump(JMP, "f_tail");
    p.end("g");

    p.begin("h");
    p.words({0x403E, 3});
    p.label("h_loop");
    p.w(ADD_1_R14);
    p.label("h_tail");
    p.words({0x903E, 10}).jump(JL, "h_loop").w(RET);
    p.end("h");

    p.begin("k");
    p.w(MOV_4_R14).jump(JMP, "h_tail");
    p.end("k");
    return p;
}

struct Elimination : ::testing::Test {
    void SetUp() override {
        LODEX_REQUIRE_TOOLS("mspdebug");
    }
    HandRun run(const std::vector<std::string>& options) {
        TempDir dir;
        return link_and_run(dir, sample(), options);
    }
};

TEST_F(Elimination, DeletesWhatOnlyItsOwnCodeReachesAndKeepsWhatOthersReach) {
    const HandRun plain = run({});
    ASSERT_EQ(plain.link.status, 0) << plain.link.err;
    const std::vector<uint8_t> expected = {15, 0, 9, 0, 10, 0, 33, 0, 3, 0};
    ASSERT_EQ(std::vector<uint8_t>(plain.ram.begin(), plain.ram.begin() + 10), expected);

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> unused;  // named as unused
        std::vector<std::string> kept;    // never named
        uint32_t deleted;
    };
    const Case cases[] = {
        // The recursive and the looping function go whole; f and h lose only
        // what comes before the code another function reaches (for h, what
        // comes before the loop its kept tail jumps back to).
        {{"-elim"},
         {"deadrec", "deadloop", "f", "h", "deadcaller"},
         {"main", "fact", "g", "k", "viaptr", "ft1", "ft2", "deadcallee"},
         12 + 8 + 2 + 4 + 6},
        // Whole functions that nothing live reaches, callees of dead code
        // too; a function entered by falling into it stays.
        {{"-gc"},
         {"deadrec", "deadloop", "deadcaller", "deadcallee"},
         {"main", "fact", "g", "k", "f", "h", "viaptr", "ft1", "ft2"},
         12 + 8 + 6 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        const HandRun r = run(c.options);
        ASSERT_EQ(r.link.status, 0) << r.link.err;
        for (const std::string& name : c.unused) EXPECT_TRUE(contains(r.link.err, "symbol " + name + " is unused\n")) << name;
        for (const std::string& name : c.kept) EXPECT_FALSE(contains(r.link.err, "symbol " + name + " is unused")) << name;
        EXPECT_TRUE(contains(r.link.err, std::to_string(c.deleted) + " bytes unused code deleted\n")) << r.link.err;
        EXPECT_EQ(testing::map_symbol_address(r.map, "k"), testing::map_symbol_address(plain.map, "k") - c.deleted);
        EXPECT_EQ(r.ram, plain.ram);
        EXPECT_EQ(r.pc, plain.pc);
    }
}

}  // namespace
}  // namespace lodex
