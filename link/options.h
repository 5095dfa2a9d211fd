// The option values of one run and the input list.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lodex {

inline constexpr unsigned FORMAT_S19 = 1;
inline constexpr unsigned FORMAT_IHX = 2;
inline constexpr unsigned FORMAT_COFF = 4;
inline constexpr unsigned FORMAT_ELF = 8;

// The MSP430X address space: 20 bits. The ROM end is one past the last
// address, so it may equal the space's size.
inline constexpr uint32_t ADDRESS_LIMIT = 0xFFFFF;
inline constexpr uint32_t ROM_END_LIMIT = ADDRESS_LIMIT + 1;

inline constexpr unsigned COMPRESS_CODE = 1;
inline constexpr unsigned COMPRESS_ELIM = 2;

struct LinkOptions {
    unsigned output_format = FORMAT_IHX;
    std::string base_name;
    uint32_t rom_end = 0;
    unsigned compress = 0;
    std::string elim_area = "text";
    // -gc: the functions the program cannot reach are deleted (with
    // COMPRESS_ELIM); -O2: repeats that end in a transfer become jumps to
    // one copy (with COMPRESS_CODE).
    bool reachability = false;
    bool shared_tails = false;
    int dump_level = 0;
    int debug_level = 0;
    int fill_byte = 0xFF;
    bool fill_image = false;
    int build_number = 0;
    std::optional<std::string> build_version;  // -nv; shown in the map header
    bool aafa = false;
    std::string startup_module = "crt430.o";
    int no_startup = 0;
    std::vector<std::string> global_definitions;  // -d texts in command-line order
    std::vector<std::string> scripts;             // -T files in command-line order
    std::string device;                           // -mmcu: the device whose files are read
};

enum InputKind { INPUT_NAMED = 0, INPUT_EXTRACT = 1 };

struct InputFile {
    InputFile() = default;
    InputFile(std::string file_name, InputKind input_kind = INPUT_NAMED)
        : name(std::move(file_name)), kind(input_kind) {}

    std::string name;
    InputKind kind = INPUT_NAMED;
    // The input's bytes, read once when it is first scanned (the extract's
    // when it is made); both passes read them from here.
    std::shared_ptr<const std::string> contents;

    // The name messages and the map listing give the input: the extract
    // file's own name is a temporary one, of no use to the reader.
    const char* shown_name() const { return kind == INPUT_EXTRACT ? "<library>" : name.c_str(); }
};

// std::list keeps entries at fixed addresses (modules point at theirs) and
// lets the library step take entries out of the middle.
using InputList = std::list<InputFile>;

struct Link;

// The usage table on the output stream.
void write_usage(Link& lk);

// The usage table on the output stream; ends the run with status 1.
[[noreturn]] void print_usage(Link& lk);

// A command line without an input file: said so, then the usage table.
[[noreturn]] void no_input_files(Link& lk);

// The option pass: one walk over the words after the program name.
void parse_options(Link& lk, const std::vector<std::string>& words);

// A number with base 0: 0x hexadecimal, leading 0 octal, else decimal;
// false for a malformed one and for one that does not fit 32 bits.
bool parse_number_base0(const std::string& text, uint32_t& value);

// The same number rule for any width: false only for text that is not a
// number; a number beyond 64 bits gives UINT64_MAX.
bool parse_unsigned_base0(const std::string& text, uint64_t& value);

}  // namespace lodex
