// examples/blink: firmware for the MSP430G2553 written against the vendor's
// header, linked with -mmcu=msp430g2553 and no placement option, run in
// mspdebug's simulator with its port, timer and watchdog devices, in every
// link mode. The same link with the registers and ranges written out
// by hand (from the part's data sheet) gives the same image.
#include <gtest/gtest.h>

#include <sstream>

#include "support/c_examples.h"
#include "support/link_fixture.h"
#include "support/map_symbols.h"
#include "support/simulator.h"
#include "support/tools.h"

namespace lodex {
namespace {

using testing::contains;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;

const std::string kSource = LODEX_SOURCE_DIR;

std::vector<std::string> blink_link(const std::string& out, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-L", kSource + "/runtime/lib", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(kSource + "/examples/blink/obj/blink.o");
    return args;
}

unsigned word_at(const std::map<uint32_t, int>& ram, uint32_t address) {
    auto lo = ram.find(address), hi = ram.find(address + 1);
    if (lo == ram.end() || hi == ram.end()) return 0xDEAD0000;
    return static_cast<unsigned>(lo->second | hi->second << 8);
}

// The port's state changes mspdebug printed, in order: "H" or "l" for P1.0.
std::vector<char> led_changes(const std::string& output) {
    std::vector<char> changes;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("gpio: state change on p1: ", 0) == 0) changes.push_back(line.back());
    return changes;
}

// blink includes the part's header and links with -mmcu.
class DeviceExample : public testing::DeviceFilesTest {};

TEST_F(DeviceExample, BlinkRunsInTheSimulatorLinkedForItsPart) {
    LODEX_REQUIRE_TOOLS("mspdebug");
    TempDir dir;
    // The watchdog device resets the part if main leaves it running; the
    // run then never reaches __stop and the simulator's time runs out.
    const std::vector<std::string> devices = {"simio add gpio p1", "simio config p1 verbose",
                                              "simio add timer timer_a", "simio add wdt wdt"};
    for (const testing::LinkMode& mode : testing::link_modes()) {
        const std::string base = dir.file(std::string("blink_") + mode.name);
        SCOPED_TRACE(base);
        std::vector<std::string> options{"-mmcu=msp430g2553"};
        options.insert(options.end(), mode.options.begin(), mode.options.end());
        auto r = run_link_in_process(blink_link(base, options));
        ASSERT_EQ(r.status, 0) << r.err;
        // The runtime brings functions blink never calls.
        if (mode.always_shrinks) {
            EXPECT_TRUE(contains(r.err, mode.done_message)) << r.err;
        }
        const std::string map = read_file(base + ".mp");
        EXPECT_EQ(testing::map_symbol_address(map, "ticks"), 0x200) << map;
        EXPECT_EQ(testing::map_symbol_address(map, "__interrupt_vector_10"), 0xFFF2) << map;
        const long stop = testing::map_symbol_address(map, "__stop");
        ASSERT_GE(stop, 0xC000) << map;

        std::string output;
        ASSERT_EQ(testing::run_in_simulator(base + ".hex", static_cast<uint32_t>(stop), output, 16, devices), 0)
            << output;
        ASSERT_EQ(testing::register_value(output, "PC"), stop) << output;
        // main returned to the start-up module: the stack is back at the
        // top of the part's 512 bytes of RAM.
        EXPECT_EQ(testing::register_value(output, "SP"), 0x400) << output;
        const auto ram = testing::parse_memory_dump(output);
        const unsigned ticks = word_at(ram, 0x200), toggles = word_at(ram, 0x202);
        // The loop ends at the eighth tick; one more may come before "dint".
        EXPECT_TRUE(ticks == 8 || ticks == 9) << ticks;
        EXPECT_EQ(word_at(ram, 0x204), ticks);
        EXPECT_EQ(word_at(ram, 0x206), toggles);
        EXPECT_EQ(word_at(ram, 0x208), toggles & 1);
        EXPECT_EQ(word_at(ram, 0x20A), toggles / ticks);
        EXPECT_EQ(word_at(ram, 0x20C), 0xB11Cu);
        // Between ticks 5000 cycles apart the loop toggles many times, and
        // the port saw every toggle, alternating from high.
        EXPECT_GT(toggles, 100u);
        const std::vector<char> changes = led_changes(output);
        ASSERT_EQ(changes.size(), toggles) << output.substr(0, 2000);
        for (size_t i = 0; i < changes.size(); ++i) ASSERT_EQ(changes[i], i % 2 == 0 ? 'H' : 'l') << i;
    }
}

TEST_F(DeviceExample, TheSameLinkWrittenOutByHandGivesTheSameImage) {
    TempDir dir;
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{{}, {"-O2", "-gc"}}) {
        std::vector<std::string> device{"-mmcu=msp430g2553"}, by_hand{
            // The MSP430G2553's memory and the registers blink uses, as its
            // data sheet gives them.
            "-btext:0xC000.0xFFDF", "-bdata:0x200.0x3FF", "-d__WDTCTL=0x0120", "-d__P1OUT=0x0021",
            "-d__P1DIR=0x0022",     "-d__TA0CTL=0x0160",  "-d__TA0CCTL0=0x0162", "-d__TA0CCR0=0x0172",
            // The start-up module's stack, at the top of its RAM.
            "-d__stack=0x400"};
        device.insert(device.end(), mode.begin(), mode.end());
        by_hand.insert(by_hand.end(), mode.begin(), mode.end());
        auto a = run_link_in_process(blink_link(dir.file("device"), device));
        auto b = run_link_in_process(blink_link(dir.file("hand"), by_hand));
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(a.err, b.err);
        const std::string image = read_file(dir.file("device.hex"));
        EXPECT_EQ(image, read_file(dir.file("hand.hex")));
        EXPECT_TRUE(contains(image, ":02FFF200")) << image;  // the timer's vector
    }
}

}  // namespace
}  // namespace lodex
