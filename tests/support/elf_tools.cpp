/*
 * Turns the printed output of LLVM tools, the map listing and the debug file into maps that tests
 * can compare. The parsers go line by line, split at blanks and pass over lines whose shape does
 * not fit. debug_file_facts() and dwarf_facts() give the same type from two sources, the second
 * working on the text that dump_dwarf() collects. For a compressed program,
 * created_procedures_address() finds the address at which end_functions_at_created_procedures()
 * cuts function ends before such a comparison.
 */
#include "support/elf_tools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "support/link_fixture.h"
#include "support/simulator.h"

namespace lodex::testing {

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The x lets a 0x prefix through. This only sorts out words of the wrong kind: a lone "x" passes
// too, and hex_value() would throw on it.
bool is_hex(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos;
}

uint32_t hex_value(const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); }

}  // namespace

// The ASSERT leaves the function when the conversion fails, so srec_cmp does not run on a file
// that was not made.
void expect_loaded_bytes_equal_hex(const std::string& base) {
    std::string out;
    ASSERT_EQ(run_command("llvm-objcopy -O ihex " + shell_word(base + ".elf") + " " +
                              shell_word(base + ".objcopy.hex") + " 2>&1",
                          &out),
              0)
        << out;
    EXPECT_EQ(run_command("srec_cmp " + shell_word(base + ".objcopy.hex") + " -intel " + shell_word(base + ".hex") +
                              " -intel 2>&1",
                          &out),
              0)
        << base << ": " << out;
}

ReadelfReport read_elf(const std::string& path, int* status) {
    ReadelfReport r;
    *status = run_command("llvm-readelf -h -l -S -s --wide " + shell_word(path) + " 2>&1", &r.text);
    std::istringstream in(r.text);
    size_t name_column = std::string::npos, type_column = std::string::npos, flags_column = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        size_t colon = line.find(':');
        // Header fields are indented by exactly two blanks; deeper lines belong to other tables. "
        // Type:   EXEC" gives the key "Type", and the blanks after the colon are dropped.
        if (line.starts_with("  ") && !line.starts_with("   ") && colon != std::string::npos && w[0] != "[Nr]") {
            std::string key = line.substr(2, colon - 2), value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            r.header[key] = value;
        }
        if (w[0] == "LOAD" && w.size() >= 7) {
            std::string flags;
            // Flags may be printed apart, as in "R E", so all words from the seventh up to the
            // last one, the alignment, are joined: "RE".
            for (size_t i = 6; i + 1 < w.size(); ++i) flags += w[i];
            r.segments.push_back(
                {hex_value(w[1]), hex_value(w[2]), hex_value(w[3]), hex_value(w[4]), hex_value(w[5]), flags});
        }
        // "  [ 1] .text PROGBITS 0000c000 000094 0000da 00  AX  0   0  1", in the
        // columns of the heading above; the null section has no name.
        if (w[0] == "[Nr]") {
            name_column = line.find("Name");
            type_column = line.find("Type");
            flags_column = line.find("Flg");
            continue;
        }
        size_t open = line.find('['), close = line.find(']');
        // Rows count only once the heading has set the columns. The length check keeps the cut of
        // the three flag characters inside the line.
        if (flags_column != std::string::npos && open < 4 && close != std::string::npos &&
            line.size() > flags_column + 3) {
            auto column = [&](size_t from, size_t to) {
                std::vector<std::string> v = words(line.substr(from, to - from));
                return v.empty() ? std::string() : v.front();
            };
            // Splitting starts at the type column because an empty name would shift the word
            // numbers. In the sample, rest holds PROGBITS, 0000c000, 000094 and 0000da, so 1 is
            // the address, 2 the offset and 3 the size.
            std::vector<std::string> rest = words(line.substr(type_column));
            if (rest.size() >= 4)
                r.sections[std::stoi(line.substr(open + 1, close - open - 1))] = {
                    column(name_column, type_column), rest[0], hex_value(rest[1]), hex_value(rest[3]),
                    column(flags_column, flags_column + 3)};
        }
        // "     6: 0000c034     0 NOTYPE  GLOBAL DEFAULT     1 main"; a name may
        // have blanks.
        if (w.size() >= 8 && w[0].back() == ':' && is_hex(w[1]) && w[5] == "DEFAULT") {
            std::string name = w[7];
            for (size_t i = 8; i < w.size(); ++i) name += " " + w[i];
            r.symbols[name] = {hex_value(w[1]), static_cast<uint32_t>(std::stoul(w[2])), w[3], w[4], w[6]};
        }
    }
    return r;
}

bool has_warning(const std::string& text) {
    std::string lower;
    // tolower() is undefined for negative values, which a plain char above 0x7F can have, hence
    // the cast.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return contains(lower, "warning") || contains(lower, "error");
}

// The global symbols of the map listing, name -> address: the lines of
// seven blanks, an address and a name inside the area blocks.
std::map<std::string, uint32_t> map_symbols(const std::string& map) {
    std::map<std::string, uint32_t> symbols;
    std::istringstream in(map);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        // Deeper indentation also passes, so the word count and the address of four or more digits
        // decide: "4400 main" after the blanks gives main -> 0x4400.
        if (line.starts_with("       ") && w.size() == 2 && w[0].size() >= 4 && is_hex(w[0]))
            symbols[w[1]] = hex_value(w[0]);
    }
    return symbols;
}

std::map<std::string, SourceFacts> debug_file_facts(const std::string& dbg) {
    std::map<std::string, SourceFacts> files;
    // Points into the map, which is sound because std::map does not move its elements on
    // insertion. A file named again adds to its earlier facts.
    SourceFacts* file = nullptr;
    std::string function;
    std::istringstream in(dbg);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (w.size() == 2 && w[0] == "FILE") file = &files[w[1]];
        if (!file) continue;
        // The record has the line number first and the address second; the row stores them the
        // other way round.
        if (w.size() == 3 && w[0] == "LINE") file->rows.emplace_back(hex_value(w[2]), std::stoi(w[1]));
        if (w.size() == 4 && w[0] == "FUNC") {
            function = w[1];
            file->functions[function] = {hex_value(w[2]), 0};
        }
        // FUNCEND carries no name, so it closes the function opened last. The count() check keeps
        // it from creating an entry when that function is not in the current file.
        if (w.size() == 2 && w[0] == "FUNCEND" && file->functions.count(function))
            file->functions[function].second = hex_value(w[1]);
    }
    return files;
}

// The same from llvm-dwarfdump: the rows of each line table (without the
// end of each sequence) and the subprograms of each compile unit, by the
// base name of the file.
std::map<std::string, SourceFacts> dwarf_facts(const std::string& line_dump, const std::string& info_dump) {
    std::map<std::string, SourceFacts> files;
    SourceFacts* file = nullptr;
    std::istringstream lines(line_dump);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> w = words(line);
        // The name is printed in quotes, which are cut off. The rows that follow go to the file
        // named last.
        if (w.size() == 2 && w[0] == "name:") file = &files[w[1].substr(1, w[1].size() - 2)];
        if (file && w.size() >= 7 && w[0].starts_with("0x") && is_hex(w[0]) &&
            line.find("end_sequence") == std::string::npos)
            file->rows.emplace_back(hex_value(w[0]), std::stoi(w[1]));
    }
    std::istringstream info(info_dump);
    std::string name;
    uint32_t low = 0;
    for (std::string line; std::getline(info, line);) {
        std::vector<std::string> w = words(line);
        if (w.size() < 2) continue;
        std::string value = w[1].substr(1, w[1].size() - 2);  // ("main") or (0x00004400)
        if (w[0] == "DW_AT_name" && value.starts_with("\"")) {
            name = value.substr(1, value.size() - 2);
            // Indentation tells a compile unit's name from those of the entries nested in it: only
            // a name attribute left of column 16 selects a file. "/src/app/main.c" becomes
            // "main.c"; without a slash, npos + 1 wraps to 0 and the whole name stays.
            if (line.find("DW_AT_name") < 16) file = &files[name.substr(name.rfind('/') + 1)];
        }
        if (w[0] == "DW_AT_low_pc") low = hex_value(value);
        // The end completes the entry, so it relies on the name and the low address having been
        // printed before it.
        if (w[0] == "DW_AT_high_pc" && file) file->functions[name] = {low, hex_value(value)};
    }
    return files;
}

// Where the map listing says the created procedures start, or -1.
DwarfDump dump_dwarf(const std::string& elf) {
    DwarfDump d;
    const std::string file = shell_word(elf);
    bool ran = run_command("llvm-dwarfdump --debug-line " + file + " 2>&1", &d.lines) == 0;
    // The command stands left of && so that it runs even after an earlier failure, and its text is
    // there for the test's message.
    ran = run_command("llvm-dwarfdump --debug-info " + file + " 2>&1", &d.info) == 0 && ran;
    ran = run_command("llvm-dwarfdump --verify " + file + " 2>&1", &d.verify) == 0 && ran;
    d.verified = ran && d.verify.find("No errors.") != std::string::npos;
    return d;
}

long created_procedures_address(const std::string& map) {
    std::istringstream in(map);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string address, name;
        // The address is converted only after the second word has matched, so other lines with a
        // non-numeric first word do not make stol() throw.
        if (words >> address >> name && name == "<created") return std::stol(address, nullptr, 16);
    }
    return -1;
}

void end_functions_at_created_procedures(SourceFacts& facts, long procedures) {
    // Only a function that begins before the address and ends after it is cut: 0x4400 to 0x4500
    // with procedures at 0x4480 ends at 0x4480. An address of -1 changes nothing.
    for (auto& [name, range] : facts.functions)
        if (range.first < procedures && procedures < range.second) range.second = static_cast<uint32_t>(procedures);
}

}  // namespace lodex::testing
