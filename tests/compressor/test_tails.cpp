// Shared tails and tail calls (-O2) over a hand-written program run in the
// simulator: tails with pushes, pops and SP-relative operands ending in
// ret, a tail a jump of its own function enters at its first instruction,
// tails ending in jumps to one join point, two identical functions more than
// a jump's reach apart, two functions that end in the same loop, call #f;
// ret, a ret something jumps to, and a tail that starts with a relocated
// call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/code_words.h"
#include "support/hand_program.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "util/format.h"

namespace lodex {
namespace {

using testing::contains;
using testing::HandProgram;
using testing::HandRun;
using testing::JEQ;
using testing::JMP;
using testing::JNE;
using testing::link_and_run;
using testing::read_file;
using testing::RET;
using testing::TempDir;

// The shared tail of a, b and c: r12 + 5 + the r10 their caller had (read
// back through the stack), then the callee-saved registers restored.
void shared_tail(HandProgram& p) {
    p.words({0x503C, 5, 0x411D, 2, 0x5D0C, 0x4139, 0x413A, RET});  // add #5,r12; mov 2(sp),r13; add r13,r12; pop r9; pop r10; ret
}

// The start: the stack set, main called, then the loop at "stop" the
// simulator runs to.
HandProgram calling_main() {
    HandProgram p;
    p.label("start");
    p.words({0x4031, 0x0A00}).call("main");
    p.label("stop");
    p.jump(JMP, "stop");
    return p;
}

// In main: r12 cleared, the function called, r12 stored at address.
void store_result(HandProgram& p, const std::string& function, uint16_t address) {
    p.w(0x430C).call(function).words({0x4C82, address});  // clr r12; call #function; mov r12,&address
}

HandProgram sample() {
    HandProgram p = calling_main();

    p.begin("main");
    p.words({0x403A, 7, 0x4319});  // mov #7,r10; mov #1,r9
    const std::vector<std::pair<std::string, uint16_t>> calls = {
        {"a", 3}, {"b", 4}, {"c", 0}, {"d", 9}, {"f2", 5}, {"jt", 1}, {"jt", 2}, {"ident2", 0}, {"ident1", 0},
        {"w1", 0}, {"w2", 0}};
    uint16_t result = 0x200;
    for (const auto& [name, argument] : calls) {
        p.words({0x403C, argument}).call(name).words({0x4C82, result});
        result += 2;
    }
    p.words({0x4A82, result, RET});  // r10 survives every call
    p.end("main");

    p.begin("a");
    p.words({0x120A, 0x1209, 0x403A, 100});
    shared_tail(p);
    p.end("a");

    p.begin("b");
    p.words({0x120A, 0x1209, 0x431F, 0x930F}).jump(JNE, "b_tail");  // mov #1,r15; tst r15; jne b_tail
    p.words({0x430C});                                               // clr r12, never run
    p.label("b_tail");
    shared_tail(p);
    p.end("b");

    p.begin("c");
    p.words({0x120A, 0x1209, 0x430E});  // clr r14
    shared_tail(p);
    p.end("c");

    p.begin("d");  // call #e; ret
    p.call("e").w(RET);
    p.end("d");

    p.begin("e");
    p.words({0x531C, RET});  // inc r12
    p.end("e");

    p.begin("f2");  // the ret is a target: the call stays a call
    p.w(0x930C).jump(JEQ, "f2_ret").call("e");
    p.label("f2_ret");
    p.w(RET);
    p.end("f2");

    p.begin("jt");  // r12 + 2 x (20 or 21), both ways through one tail
    p.words({0x120B, 0x931C}).jump(JNE, "jt_else");
    p.words({0x403D, 20, 0x5D0D, 0x5D0C}).jump(JMP, "jt_join");
    p.label("jt_else");
    p.words({0x403D, 21, 0x5D0D, 0x5D0C}).jump(JMP, "jt_join");
    p.label("jt_join");
    p.words({0x413B, RET});
    p.end("jt");

    // The same loop ends both: the tail starts where the loop jumps back to.
    for (const auto& [name, count] : {std::pair<std::string, uint16_t>{"w1", 3}, {"w2", 5}}) {
        p.begin(name);
        p.words({0x430D, 0x403C, count});  // clr r13; mov #count,r12
        p.label(name + "_loop");
        p.words({0x5C0D, 0x831C}).jump(JNE, name + "_loop").words({0x4D0C, RET});  // add r12,r13; dec r12; mov r13,r12
        p.end(name);
    }

    const std::vector<uint16_t> ident = {0x403C, 0x1234, 0x503C, 0x0111, 0xE03C, 0x0F0F, RET};
    p.begin("ident1");
    p.words(ident);
    p.end("ident1");
    // More than a jump's reach of code that never runs.
    p.begin("pad");
    p.words(testing::filler(560)).w(RET);
    p.end("pad");
    p.begin("ident2");
    p.words(ident);
    p.end("ident2");
    return p;
}

TEST(SharedTails, EveryModeLeavesThePlainRam) {
    if (!testing::have_tool("mspdebug")) GTEST_SKIP() << "mspdebug is not installed; apt-get install mspdebug";
    TempDir plain_dir;
    const HandRun plain = link_and_run(plain_dir, sample(), {}, 24);
    ASSERT_EQ(plain.link.status, 0) << plain.link.err;
    const std::vector<uint8_t> expected = {15, 0, 16, 0,    12, 0,    10,   0,    6, 0, 41, 0,
                                           44, 0, 0x4A, 0x1C, 0x4A, 0x1C, 6, 0,  15, 0, 7,  0};
    ASSERT_EQ(plain.ram, expected);

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> tails;  // in the occurrence listing
    } cases[] = {
        // Two copies of the 16-byte tail become jumps into the third, the
        // else-way of jt jumps into the then-way at 6 bytes before the join,
        // and ident2 becomes a br # into ident1, out of a jump's reach.
        // w2's loop becomes a jump to w1's.
        {{"-O2", "-D"},
         {"length 16 bytes", "length 16 bytes", "length 6 bytes", "length 14 bytes", "length 10 bytes"}},
        // pad goes first; the identical functions, now in a jump's reach,
        // are still more than a jump's reach apart in the layout the tails
        // are chosen in.
        {{"-O2", "-gc", "-D"},
         {"length 16 bytes", "length 16 bytes", "length 6 bytes", "length 14 bytes", "length 10 bytes"}},
        {{"-O"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + (c.options.size() > 2 ? " -gc" : ""));
        TempDir dir;
        const HandRun r = link_and_run(dir, sample(), c.options, 24);
        ASSERT_EQ(r.link.status, 0) << r.link.err;
        EXPECT_FALSE(contains(r.link.err, "Info:")) << r.link.err;
        EXPECT_EQ(r.ram, plain.ram) << r.link.err;
        EXPECT_EQ(r.pc, testing::map_symbol_address(r.map, "stop"));
        if (c.tails.empty()) continue;
        const std::string mini = read_file(dir.file("out.mini"));
        std::string rest = mini;
        for (const std::string& t : c.tails) {
            const size_t at = rest.find(t);
            ASSERT_NE(at, std::string::npos) << t << "\n" << mini;
            rest.erase(at, t.size());
        }
        EXPECT_TRUE(contains(mini, "TAIL CALL ")) << mini;
        // A br # replaces the far copy.
        const std::string ds2 = read_file(dir.file("out.ds2"));
        EXPECT_TRUE(contains(ds2, " 4030 ")) << ds2.substr(ds2.size() > 1500 ? ds2.size() - 1500 : 0);
        // d's call #e; ret is a jump now; f2's call, whose ret is a target,
        // stays.
        const std::string call_e = strprintf("call\t#%lx\n", testing::map_symbol_address(r.map, "e"));
        size_t calls = 0;
        for (size_t at = ds2.find(call_e); at != std::string::npos; at = ds2.find(call_e, at + 1)) ++calls;
        EXPECT_EQ(calls, 1u) << call_e << ds2;
    }
}

// Two copies of a tail whose first words the program also reads, PC-relative,
// as data: neither copy may become the jump into the other, or the read
// would see the jump.
TEST(SharedTails, ATailTheProgramReadsAsDataStaysAsItIs) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    HandProgram p = calling_main();
    p.begin("main");
    store_result(p, "p1", 0x200);
    store_result(p, "p2", 0x202);
    p.w(0x401C).pc_offset_to("tail1").words({0x4C82, 0x204});  // mov tail1(pc),r12
    p.w(0x401C).pc_offset_to("tail2").words({0x4C82, 0x206, RET});
    p.end("main");
    for (const auto& [name, value] : {std::pair<std::string, uint16_t>{"1", 3}, {"2", 4}}) {
        p.begin("p" + name);
        p.words({0x120A, 0x403A, value});  // push r10; mov #value,r10
        p.label("tail" + name);
        p.words({0x503C, 5, 0x5A0C, 0x413A, RET});  // add #5,r12; add r10,r12; pop r10; ret
        p.end("p" + name);
    }
    // Enough code that the compressor takes the program on; nothing runs it.
    p.begin("pad");
    p.words(testing::filler(200)).w(RET);
    p.end("pad");
    const std::vector<uint8_t> expected = {8, 0, 9, 0, 0x3C, 0x50, 0x3C, 0x50};
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-O2"}, {"-O2", "-gc"}, {"-O"}}) {
        SCOPED_TRACE(options.empty() ? "plain" : options[0] + (options.size() > 1 ? " -gc" : ""));
        TempDir dir;
        const HandRun r = link_and_run(dir, p, options, 8);
        ASSERT_EQ(r.link.status, 0) << r.link.err;
        EXPECT_EQ(r.ram, expected) << r.link.err;
        EXPECT_EQ(r.pc, testing::map_symbol_address(r.map, "stop"));
    }
}

// Two copies of a tail whose first instruction is a call the link
// relocates, as compiled code's calls are, within a jump's reach and beyond
// it: the copy that becomes a jmp or br # keeps nothing of the call, and
// its relocated address word is written nowhere (it once went over the
// instruction after a jmp, or into the br #'s own target, and the check of
// the rewrite refused the run).
HandProgram relocated_call_tails(bool far) {
    HandProgram p = calling_main();
    p.begin("main");
    store_result(p, "p1", 0x200);
    store_result(p, "p2", 0x202);
    store_result(p, "p3", 0x204);
    p.w(RET);
    p.end("main");
    auto pad = [&] {  // code that never runs
        p.begin("pad");
        p.words(testing::filler(far ? 560 : 200)).w(RET);
        p.end("pad");
    };
    for (const auto& [name, value] : {std::pair<std::string, uint16_t>{"p1", 3}, {"p2", 4}}) {
        p.begin(name);
        p.words({0x120A, 0x403A, value}).relocated_call("inc");  // push r10; mov #value,r10; call #inc
        p.words({0x5A0C, 0x413A, RET});                          // add r10,r12; pop r10; ret
        p.end(name);
        if (far && name == "p1") pad();
    }
    p.begin("p3");  // what follows the second copy
    p.words({0x503C, 40, RET});  // add #40,r12
    p.end("p3");
    p.begin("inc");
    p.words({0x531C, RET});  // inc r12
    p.end("inc");
    if (!far) pad();
    return p;
}

TEST(SharedTails, ATailThatStartsWithARelocatedCall) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    const std::vector<uint8_t> expected = {4, 0, 5, 0, 40, 0};
    for (const bool far : {false, true}) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"-O2", "-D"}, {"-O2", "-gc", "-D"}}) {
            SCOPED_TRACE((far ? "far " : "near ") +
                         (options.empty() ? "plain" : options[0] + (options.size() > 2 ? " -gc" : "")));
            TempDir dir;
            const HandRun r = link_and_run(dir, relocated_call_tails(far), options, 6);
            ASSERT_EQ(r.link.status, 0) << r.link.err;
            EXPECT_EQ(r.ram, expected) << r.link.err;
            EXPECT_EQ(r.pc, testing::map_symbol_address(r.map, "stop"));
            if (options.empty()) continue;
            EXPECT_FALSE(contains(r.link.err, "Info:")) << r.link.err;
            EXPECT_TRUE(contains(read_file(dir.file("out.mini")), "TAIL 0x"));
            // Beyond a jump's reach the copy becomes br # into the other.
            const std::string ds2 = read_file(dir.file("out.ds2"));
            EXPECT_EQ(contains(ds2, " 4030 "), far) << ds2.substr(0, 1500);
        }
    }
}

}  // namespace
}  // namespace lodex
