/*
 * Runs a linked program in mspdebug and turns the printed text back into numbers.
 * run_in_simulator() builds one shell command and collects its output; parse_memory_dump() and
 * register_value() then each search that same output for their own line shapes and pass over
 * everything else.
 */
#include "support/simulator.h"

#include <cctype>
#include <sstream>

#include "support/link_fixture.h"
#include "util/format.h"

namespace lodex::testing {

// A single quote cannot stand inside single quotes, so it closes the word, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string shell_word(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The offset in the record is hex: "S __stop Def 32" gives 0xC032. Without such a record the
// result is 0.
uint32_t example_stop_address() {
    std::istringstream in(read_file(LODEX_SOURCE_DIR "/examples/crt430.o"));
    std::string line;
    const std::string record = "S __stop Def ";
    while (std::getline(in, line))
        if (line.starts_with(record))
            return 0xC000 + static_cast<uint32_t>(std::stoul(line.substr(record.size()), nullptr, 16));
    return 0;
}

int run_in_simulator(const std::string& program, uint32_t stop, std::string& output, uint32_t ram_bytes,
                     const std::vector<std::string>& setup) {
    // The time limit ends a program that never reaches the breakpoint.
    std::string command = "timeout 60 mspdebug -n -q sim";
    for (const std::string& c : setup) command += " " + shell_word(c);
    // Each mspdebug command must arrive as one argument, and they run in order: the breakpoint has
    // to be set before run, and regs and md must follow it to show the state at the stop.
    command += " " + shell_word("prog " + program) + " " +
                          shell_word(strprintf("setbreak 0x%X", stop)) + " run regs " +
                          shell_word(strprintf("md 0x200 %u", ram_bytes)) + " < /dev/null 2>&1";
    return run_command(command, &output);
}

std::map<uint32_t, int> parse_memory_dump(const std::string& output) {
    // A row reads "    00200: 03 00 35 12 ... |..5.|".
    std::map<uint32_t, int> bytes;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        size_t bar = line.find('|');
        if (colon == std::string::npos || bar == std::string::npos || bar < colon) continue;
        std::string address_text = line.substr(0, colon);
        // A line with only blanks before the colon becomes empty here and is skipped below.
        address_text.erase(0, address_text.find_first_not_of(' '));
        if (address_text.empty() || address_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        uint32_t address = static_cast<uint32_t>(std::stoul(address_text, nullptr, 16));
        std::istringstream values(line.substr(colon + 1, bar - colon - 1));
        std::string v;
        // Reading ends at the first value that is not two hex digits. "00200: 03 00" stores 3 at
        // 0x200 and 0 at 0x201.
        while (values >> v && v.size() == 2 && std::isxdigit(static_cast<unsigned char>(v[0])) &&
               std::isxdigit(static_cast<unsigned char>(v[1])))
            bytes[address++] = std::stoi(v, nullptr, 16);
    }
    return bytes;
}

long register_value(const std::string& output, const std::string& name) {
    for (size_t open = output.find('('); open != std::string::npos; open = output.find('(', open + 1)) {
        size_t at = output.find_first_not_of(' ', open + 1);
        // Comparing the colon too makes the whole name match, not just its beginning.
        if (at == std::string::npos || output.compare(at, name.size() + 1, name + ":") != 0) continue;
        size_t value = output.find_first_not_of(' ', at + name.size() + 1);
        size_t end = output.find_first_not_of("0123456789abcdefABCDEF", value);
        // The digits must run right up to the closing bracket; otherwise the search goes on from
        // the next opening one.
        if (value == std::string::npos || end == value || end == std::string::npos || output[end] != ')') continue;
        return std::stol(output.substr(value, end - value), nullptr, 16);
    }
    return -1;
}

}  // namespace lodex::testing
