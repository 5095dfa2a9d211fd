/*
 * Turns the command words into the link's settings and its list of inputs. OptionPass reads the
 * words once from left to right, starting after the program name: a word with a leading dash goes
 * to option(), which stores a setting in lk.options or hands the text to the placement or library
 * path code, and other words become inputs. Since effects happen as the words are met, order
 * counts: for a setting that holds one value the last word wins. A word that cannot be used ends
 * the pass by printing the usage table and throwing RunExit(1); help and version throw RunExit(0).
 */
#include "link/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "link/library.h"
#include "link/link.h"
#include "link/placement.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

// The first sixteen lines are the tool chain's own, in their order; the
// options lodex adds follow them.
const char* const kUsage[] = {
    "Usage: [options] file [file ...] [-l<f>]",
    "  @<file> Obtain options from file",
    "  -btext:<address range>",
    "  -bdata:<address range>",
    "  -b<name>:<address range>",
    "  -d       global symbol = expression",
    "  -f<format>: -fmots19 | -fintelhex | -fcoff | -fihx_coff | -felf | -fihx_elf",
    "  -L<dir>  library search path(s)",
    "  -l<f>    Search library archive lib<f>.a",
    "  -m       Generate map file as <file>.mp",
    "  -nv:<#>:<V>  Build Number and Version string, emitted to top of the map file",
    "  -roh:[<area>:]<address range>   Create a hole in the read only memory space",
    "  -rwh:[<area>:]<address range>   Create a hole in the read/write memory space",
    "  -o<file> Name output file",
    "  -O       Enable trimwise optimization",
    "  -R       do not link in startup or library file",
    "  -D       Diagnostic output and the <file>.mp2 map (more with each -D)",
    "  -e:<n>   ROM end: one past the last ROM address",
    "  -elim    Delete unused functions of area text",
    "  -elim:<area>  Delete unused functions of <area>",
    "  -gc      Delete every function the program cannot reach",
    "  -O2      -O, with shared tails and tail calls",
    "  -F<n>    Fill byte of unused memory; the HEX file covers the whole image",
    "  -g[<n>]  Debug level; above 0 writes <file>.dbg",
    "  -nb:<#>  Build Number, emitted to top of the map file",
    "  -u<file> Startup module instead of crt430.o",
    "  -T<file> Read symbols and the memory map from a linker script",
    "  -mmcu=<device>  Read the device's memory.x and periph.x (-L paths, then /usr/msp430/lib/ldscripts)",
    "  --help   Print this table",
    "  --version  Print the version",
};

// Output file extensions that -o may carry: the base is the word without it.
const char* const kOutputExtensions[] = {".hex", ".s19", ".cof", ".elf", ".mp"};

// One name can stand for several output files, so formats is a set of FORMAT_ bits.
struct OutputFormatName {
    const char* name;
    unsigned formats;
};

const OutputFormatName kFormats[] = {
    {"mots19", FORMAT_S19},
    {"intelhex", FORMAT_IHX},
    {"coff", FORMAT_COFF},
    {"ihx_coff", FORMAT_IHX | FORMAT_COFF},
    {"elf", FORMAT_ELF},
    {"ihx_elf", FORMAT_IHX | FORMAT_ELF},
};

// Takes digits alone, so signs, blanks and hex are refused before strtol sees them. The result
// must also fit in an int: 2147483647 passes and 2147483648 does not. On failure value is left as
// it was.
bool parse_decimal(const std::string& text, int& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno || v > 0x7FFFFFFF) return false;
    value = static_cast<int>(v);
    return true;
}

// The word of -o without an output extension lodex writes, so that
// "-o prog.hex" names prog.hex and prog.mp rather than prog.hex.hex.
std::string output_base(const std::string& word) {
    for (const char* extension : kOutputExtensions) {
        std::string_view ext(extension);
        // The word must be longer than the extension, so that "-o .hex" does not end up with an
        // empty base name. One extension is removed at most: "a.mp.hex" becomes "a.mp".
        if (word.size() > ext.size() && word.compare(word.size() - ext.size(), ext.size(), ext) == 0)
            return word.substr(0, word.size() - ext.size());
    }
    return word;
}

// Walks the words once; i is the index of the word being read.
class OptionPass {
public:
    OptionPass(Link& lk, const std::vector<std::string>& words) : lk_(lk), words_(words) {}

    void run() {
        // Word 0 is the program name. attached_or_next may move i_ forward inside option(), so
        // that an argument already used is not read again as an input.
        for (i_ = 1; i_ < words_.size(); ++i_) {
            const std::string& word = words_[i_];
            if (!word.empty() && word[0] == '-') option(word);
            else input(word);
        }
    }

private:
    // A word the pass cannot use: named on the diagnostic stream, then the
    // usage table.
    [[noreturn]] void malformed(const std::string& word) {
        diag_error(lk_.diag, "malformed option: %s", word.c_str());
        print_usage(lk_);
    }

    // The argument attached to the option letter, or the whole next word.
    std::string attached_or_next(const std::string& word) {
        // "-Tmem.x" gives "mem.x", while a bare "-T" takes the following word and steps past it.
        // That word is used as it stands, even if it starts with a dash.
        if (word.size() > 2) return word.substr(2);
        if (i_ + 1 >= words_.size()) {
            diag_plain(lk_.diag, "option %s needs an argument\n", word.c_str());
            print_usage(lk_);
        }
        return words_[++i_];
    }

    // A number with base 0 in the option word; one too wide for 32 bits is
    // named as such, any other bad text as a malformed option.
    uint32_t number(const std::string& word, const std::string& text) {
        uint32_t value;
        if (parse_number_base0(text, value)) return value;
        uint64_t wide;
        // Reached when the text is no 32-bit number. If it still parses as a wider one, such as
        // 0x100000000, the syntax was right and the message is about the size; text like "12q"
        // falls through to the malformed case.
        if (parse_unsigned_base0(text, wide)) {
            diag_error(lk_.diag, "number %s in '%s' does not fit in 32 bits", text.c_str(), word.c_str());
            print_usage(lk_);
        }
        malformed(word);
    }

    void input(const std::string& name) {
        lk_.inputs.push_back(InputFile{name, INPUT_NAMED});
        // The first input names the output, with the text from its last dot cut off: "prog.o"
        // gives "prog". An -o before it has already filled base_name and is kept, and an -o after
        // it overwrites this choice.
        if (lk_.options.base_name.empty()) {
            size_t dot = name.rfind('.');
            lk_.options.base_name = dot == std::string::npos ? name : name.substr(0, dot);
        }
    }

    void option(const std::string& word) {
        LinkOptions& o = lk_.options;
        // The long options are compared as whole words ahead of the switch, where a second dash
        // would end up as an unknown option. Both stop the pass at once, so later words are not
        // looked at.
        if (word == "--help") {
            write_usage(lk_);
            throw RunExit(0);
        }
        if (word == "--version") {
            lk_.out << "lodex " << LODEX_VERSION << '\n' << std::flush;
            throw RunExit(0);
        }
        // A lone "-" has no option letter. It must be turned away here, because substr(2) on a
        // one-character word throws std::out_of_range.
        if (word.size() < 2) unknown(word);
        const std::string rest = word.substr(2);
        switch (word[1]) {
            case 'D': o.dump_level += 1; break;
            case 'O':
                // Bits are added to compress, so -O, -elim and -gc can be combined in any order.
                o.compress |= COMPRESS_CODE;
                if (rest == "2") o.shared_tails = true;
                break;
            case 'R': o.no_startup += 1; break;
            case 'T': o.scripts.push_back(attached_or_next(word)); break;
            case 'm':
                // -mmcu=<device>; any other -m changes nothing.
                if (word.rfind("-mmcu=", 0) == 0) {
                    o.device = word.substr(6);
                    if (o.device.empty()) malformed(word);
                }
                break;
            case 'F': {
                // Noted before the argument is fetched, because it decides how an error names the
                // option: "-F0xZZ" is quoted as one word, and a separate argument is quoted as "-F
                // 0xZZ".
                bool attached = word.size() > 2;
                std::string text = attached_or_next(word);
                o.fill_byte = static_cast<int>(number(attached ? word : word + " " + text, text));
                o.fill_image = true;
                break;
            }
            case 'L': add_library_path(lk_, attached_or_next(word)); break;
            case 'a':
                if (rest != "afa") unknown(word);
                o.aafa = true;
                break;
            case 'b': parse_placement(lk_, rest, PLACE_AREA); break;
            case 'd': o.global_definitions.push_back(attached_or_next(word)); break;
            case 'e': rom_end_or_elim(word); break;
            case 'f': output_format(attached_or_next(word)); break;
            case 'g':
                // Has to come before the debug level, since "c" would otherwise be refused as a
                // bad number. A bare -g means level 1, and -g0 sets the level back to 0.
                if (rest == "c") {
                    o.compress |= COMPRESS_ELIM;
                    o.reachability = true;
                    break;
                }
                if (rest.empty()) o.debug_level = 1;
                else if (!parse_decimal(rest, o.debug_level)) malformed(word);
                break;
            // The library joins the inputs at the place where the option stands, so its position
            // relative to the other files is kept: -lm adds "libm.a".
            case 'l': input("lib" + rest + ".a"); break;
            case 'n': build_number_and_version(word, rest); break;
            case 'o': o.base_name = output_base(attached_or_next(word)); break;
            case 'r': hole(word, rest); break;
            case 'u': o.startup_module = attached_or_next(word); break;
            default: unknown(word);
        }
    }

    [[noreturn]] void unknown(const std::string& word) {
        diag_error(lk_.diag, "unknown option: %s", word.c_str());
        print_usage(lk_);
    }

    void rom_end_or_elim(const std::string& word) {
        LinkOptions& o = lk_.options;
        if (word.size() > 2 && word[2] == ':') {
            uint32_t end = number(word, word.substr(3));
            // A value past the limit is reported and rom_end keeps its earlier value. Unlike a
            // malformed number, it does not end the pass, so the remaining words are still read.
            if (end > ROM_END_LIMIT)
                diag_error(lk_.diag, "ROM end %#x is beyond the 20-bit address space (at most %#x)", end, ROM_END_LIMIT);
            else
                o.rom_end = end;
            return;
        }
        if (word.rfind("-elim", 0) != 0) unknown(word);
        std::string after = word.substr(5);
        // A bare -elim means the area "text", and "-elim:boot" means "boot". A single area name is
        // stored, so a later -elim replaces an earlier one.
        if (after.empty()) o.elim_area = "text";
        else if (after[0] == ':') o.elim_area = after.substr(1);
        else malformed(word);
        o.compress |= COMPRESS_ELIM;
    }

    // rest is the text after "-n": "b:<#>", or "v:<#>:<V>" with the
    // version string V, which may hold colons of its own.
    void build_number_and_version(const std::string& word, const std::string& rest) {
        LinkOptions& o = lk_.options;
        if (rest.rfind("b:", 0) == 0) {
            if (!parse_decimal(rest.substr(2), o.build_number)) malformed(word);
            return;
        }
        if (rest.rfind("v:", 0) != 0) unknown(word);
        // The search starts behind "v:" and takes the first colon found, which leaves later colons
        // to the version. For "v:12:1.0:b" the colon is at index 4, the number is "12" and the
        // version "1.0:b".
        size_t colon = rest.find(':', 2);
        if (colon == std::string::npos || !parse_decimal(rest.substr(2, colon - 2), o.build_number))
            malformed(word);
        o.build_version = rest.substr(colon + 1);
    }

    void output_format(const std::string& value) {
        for (const auto& f : kFormats) {
            if (value == f.name) {
                // Replaces the whole set of formats, so a second -f does not add to the first.
                lk_.options.output_format = f.formats;
                return;
            }
        }
        diag_error(lk_.diag, "unknown output format: %s", value.c_str());
        print_usage(lk_);
    }

    // rest is the text after "-r": "oh:..." or "wh:...".
    void hole(const std::string& word, const std::string& rest) {
        PlacementKind kind;
        if (rest.rfind("oh:", 0) == 0) kind = PLACE_ROM_HOLE;
        else if (rest.rfind("wh:", 0) == 0) kind = PLACE_RAM_HOLE;
        else unknown(word);
        // The text after the colon names an area when it starts with a
        // letter or "_"; otherwise the colon stays, leaving the name empty.
        int after = rest.size() > 3 ? static_cast<unsigned char>(rest[3]) : 0;
        // For "-roh:vec:..." the character at index 3 is "v", and parse_placement gets "vec:...".
        // For "-roh:0x4000..." it is "0", and the text passed on is ":0x4000...", with an empty
        // name before the colon. The test below 128 keeps the locale from counting other bytes as
        // letters.
        bool named = after == '_' || (after < 128 && std::isalpha(after));
        parse_placement(lk_, named ? rest.substr(3) : rest.substr(2), kind);
    }

    Link& lk_;
    // A reference to the caller's vector, which must outlive the pass; parse_options runs the pass
    // within a single expression.
    const std::vector<std::string>& words_;
    size_t i_ = 1;
};

}  // namespace

void write_usage(Link& lk) {
    for (const char* line : kUsage) lk.out << line << '\n';
    lk.out.flush();
}

// Does not return: the table is written and flushed first, then RunExit(1) unwinds to whoever
// catches it. Callers in this file rely on that and have no code for going on afterwards.
void print_usage(Link& lk) {
    write_usage(lk);
    throw RunExit(1);
}

void no_input_files(Link& lk) {
    diag_error(lk.diag, "no input files");
    print_usage(lk);
}

bool parse_unsigned_base0(const std::string& text, uint64_t& value) {
    // strtoull would accept "-1" and wrap it round to a huge value, so a leading minus is refused
    // first. Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10.
    if (text.empty() || text[0] == '-') return false;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(start, &end, 0);
    if (end == start || *end != '\0') return false;
    // A number too wide for 64 bits still counts as parsed and is stored as the largest value.
    // Callers that check a limit then see it as too large instead of as bad syntax.
    value = errno == ERANGE ? UINT64_MAX : v;
    return true;
}

bool parse_number_base0(const std::string& text, uint32_t& value) {
    uint64_t v;
    if (!parse_unsigned_base0(text, v) || v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

void parse_options(Link& lk, const std::vector<std::string>& words) { OptionPass(lk, words).run(); }

}  // namespace lodex
