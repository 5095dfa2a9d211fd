/*
 * Runs llvm-dwarfdump on an ELF file and turns the line tables it prints back into rows, in print
 * order. A failed run gives the same empty result as a file without rows.
 */
#include "support/dwarf_rows.h"

#include <sstream>

#include "support/link_fixture.h"

namespace lodex::testing {

std::vector<DwarfRow> dwarf_line_rows(const std::string& path) {
    std::string text;
    if (run_command("llvm-dwarfdump --debug-line '" + path + "' 2>/dev/null", &text) != 0) return {};
    std::vector<DwarfRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // 0x0000000000000004      8      5      0   0             0  is_stmt
        if (line.rfind("0x", 0) != 0) continue;
        std::istringstream fields(line);
        std::string address;
        unsigned long number = 0, column = 0, file = 0;
        if (!(fields >> address >> number >> column >> file)) continue;
        DwarfRow row;
        row.address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        row.line = static_cast<uint32_t>(number);
        row.file = static_cast<uint32_t>(file);
        row.end_sequence = line.find("end_sequence") != std::string::npos;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace lodex::testing
