// Running linked programs with the tools the tests check lodex against:
// shell quoting and what mspdebug's MSP430 simulator prints after a run.
// Whether a tool is installed: support/tools.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/tools.h"

namespace lodex::testing {

// The word quoted for the shell.
std::string shell_word(const std::string& word);

// The address of __stop in the example's crt430.o when its text starts at
// 0xC000: the offset its S record gives, above that start.
uint32_t example_stop_address();

// Loads program (a HEX or ELF file) into mspdebug's simulator after the
// setup commands (simulated peripherals), runs it to the breakpoint at stop
// and prints the registers and ram_bytes of RAM from 0x200 on. Gives
// mspdebug's exit status; output gets all it printed.
int run_in_simulator(const std::string& program, uint32_t stop, std::string& output, uint32_t ram_bytes = 32,
                     const std::vector<std::string>& setup = {});

// The bytes that mspdebug's "md" command printed, by address.
std::map<uint32_t, int> parse_memory_dump(const std::string& output);

// A register's value as mspdebug prints it after a stop, e.g. "( PC: 0c032)";
// -1 when the output has none.
long register_value(const std::string& output, const std::string& name);

}  // namespace lodex::testing
