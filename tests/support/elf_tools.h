// Reading ELF files with the LLVM tools that the tests check lodex's ELF
// output against: llvm-readelf's view of the header, segments, sections and
// symbols, llvm-dwarfdump's line tables and compile units, and the facts of
// the map listing and the debug file to compare them with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lodex::testing {

// What llvm-readelf -h -l -S -s --wide prints, in pieces.
struct ReadelfReport {
    std::string text;
    std::map<std::string, std::string> header;  // "Type" -> "EXEC (Executable file)"
    struct Segment {
        uint32_t offset, vaddr, paddr, filesz, memsz;
        std::string flags;
    };
    std::vector<Segment> segments;
    struct Section {
        std::string name, type;
        uint32_t address, size;
        std::string flags;
    };
    std::map<int, Section> sections;
    struct Symbol {
        uint32_t value, size;
        std::string type, bind, ndx;
    };
    std::map<std::string, Symbol> symbols;
};

// Runs llvm-readelf -h -l -S -s --wide on the file; status gets its exit
// status, text in the result all it printed.
ReadelfReport read_elf(const std::string& path, int* status);

// The bytes llvm-objcopy loads from base.elf, compared by srec_cmp with
// lodex's HEX of the same link, base.hex; a difference fails the test.
void expect_loaded_bytes_equal_hex(const std::string& base);

// Whether a tool's output says "warning" or "error" anywhere.
bool has_warning(const std::string& text);

// The global symbols of a map listing, name -> address.
std::map<std::string, uint32_t> map_symbols(const std::string& map);

// What the debug file says of each source file, by base name: the LINE
// rows (address, line) and the functions (name -> low, end).
struct SourceFacts {
    std::vector<std::pair<uint32_t, int>> rows;
    std::map<std::string, std::pair<uint32_t, uint32_t>> functions;
};

std::map<std::string, SourceFacts> debug_file_facts(const std::string& dbg);

// What llvm-dwarfdump prints of an ELF file: its line tables, its compile
// units and its verifier's report; verified when every run ended with
// status 0 and the verifier found no error.
struct DwarfDump {
    std::string lines, info, verify;
    bool verified = false;
};

DwarfDump dump_dwarf(const std::string& elf);

// The same from llvm-dwarfdump --debug-line and --debug-info output.
std::map<std::string, SourceFacts> dwarf_facts(const std::string& line_dump, const std::string& info_dump);

// Where the map listing says Trimwise's created procedures start, or -1.
long created_procedures_address(const std::string& map);

// The functions' ends that ELF and DWARF give after compression: the debug
// file's end of the function before the created procedures lies past them,
// the ELF file's where they begin.
void end_functions_at_created_procedures(SourceFacts& facts, long procedures);

}  // namespace lodex::testing
