/*
 * Generates a large program as object files in a temporary directory, and reads such files back
 * for comparison. generated_program keeps one build for each grouping; a build runs a ModuleWriter
 * per module, in index order, and joins their text into files. All modules draw from one generator
 * with a fixed seed, so every build makes the same modules however they are grouped, and an added
 * or moved draw changes everything after it. The directories of the builds last until the process
 * ends, while a TempDirectory removes its own when destroyed.
 */
#include "bench/generated_program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "util/format.h"

namespace lodex::bench {

namespace {

using lodex::strprintf;

constexpr int kModules = 2048;
constexpr int kLineBytes = 14;  // data bytes of a full T record
// Both ends are inclusive. The gap from 0xFFE0 to 0xFFFF stays out of the text ranges; module 0
// puts its vector there, at FFFE.
constexpr uint32_t kTextLow = 0x4000, kTextLowEnd = 0xFFDF;
constexpr uint32_t kTextHigh = 0x10000, kTextHighEnd = 0xFFFFF;

// Area slots of every module, in the order of its A records.
constexpr int kTextSlot = 0, kConstSlot = 1, kBssSlot = 2, kVectorSlot = 3;

std::string function_name(int module, int function) { return strprintf("_mod%04d_fn%d", module, function); }
std::string table_name(int module) { return strprintf("_mod%04d_table", module); }

std::string bytes_text(const uint8_t (&bytes)[kLineBytes]) {
    std::string text;
    for (uint8_t b : bytes) text += strprintf(" %02X", b);
    return text;
}

// One module's records; its symbol slots are its functions, the functions
// it calls, the table it reads, its own table and its variable.
class ModuleWriter {
public:
    ModuleWriter(int index, std::mt19937& rng) : index_(index), rng_(rng) {}

    // Adds the text and constant bytes to placed, but not the variables or the vector. The sizes
    // are drawn first, because the header and the A and S records state them before any data is
    // written.
    std::string write(size_t& placed) {
        const int functions = 2 + pick(4);
        std::vector<int> lines_of(functions);
        int text_lines = 0;
        for (int& n : lines_of) text_lines += n = 3 + pick(7);
        const int const_lines = 2 + pick(6);
        const int bss_size = 2 * (1 + pick(3));
        placed += static_cast<size_t>(text_lines + const_lines) * kLineBytes;

        callees_.clear();
        // The bound is drawn again at each test, which gives three to six rounds. A module never
        // calls itself, yet at least three callees remain: a clash needs 36 * index_ + 131 * (k +
        // 1) to be a multiple of 2048, and 131, 262 and 393 are not even multiples of 4. code_line
        // can therefore always pick one.
        for (int k = 0; k < 3 + pick(4); ++k) {
            int m = (index_ * 37 + (k + 1) * 131) % kModules;
            if (m != index_) callees_.push_back(m);
        }
        // Slots count the S records in the order written below, so the two must change together.
        // With 3 functions and 4 callees, the callees take slots 3 to 6, the table read 7, the own
        // table 8 and the variable 9, 10 symbols in all.
        const int callee_slot = functions;
        const int table_ref_slot = callee_slot + static_cast<int>(callees_.size());
        const int table_slot = table_ref_slot + 1;
        const bool vectors = index_ == 0;
        const int symbols = table_slot + 2 + (vectors ? 1 : 0);

        std::string t = strprintf("XL\nH %X areas %X global symbols\nM mod%04d\n", vectors ? 4 : 3, symbols, index_);
        t += strprintf("A text size %X flags 0\n", text_lines * kLineBytes);
        for (int f = 0, line = 0; f < functions; line += lines_of[f++])
            t += strprintf("S %s Def %X\n", function_name(index_, f).c_str(), line * kLineBytes);
        // Function 0 or 1 exists in every module, since each has at least two, so these references
        // always find a definition.
        for (int m : callees_) t += strprintf("S %s Ref 0\n", function_name(m, m % 2).c_str());
        // The remainder makes the last module read the table of module 0.
        t += strprintf("S %s Ref 0\n", table_name((index_ + 1) % kModules).c_str());
        t += strprintf("A const size %X flags 0\nS %s Def 0\n", const_lines * kLineBytes, table_name(index_).c_str());
        t += strprintf("A bss size %X flags 20\nS _mod%04d_var Def 0\n", bss_size, index_);
        if (vectors) t += "A vectors size 2 flags C\nS __reset_vector Equ FFFE\n";

        for (int line = 0; line < text_lines; ++line) t += code_line(line, callee_slot, table_ref_slot);
        for (int line = 0; line < const_lines; ++line) t += const_line(line);
        if (vectors) t += strprintf("T FE FF 00 00\nR 00 00 %02X 00 02 02 00 00\n", kVectorSlot);
        return t;
    }

private:
    // Takes a remainder rather than a standard distribution, whose results differ between library
    // implementations. n must be above zero.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    // Code as a compiler for the large memory model leaves it: the code
    // and the constants lie anywhere in the 20-bit space, so calls and
    // constant reads take 20-bit fields; the variables lie in the first
    // 64 KiB, within reach of 16-bit ones.
    std::string code_line(int line, int callee_slot, int table_ref_slot) {
        // Drawn for every line, even where the chosen case makes no call.
        int callee = callee_slot + pick(static_cast<int>(callees_.size()));
        uint8_t b[kLineBytes];
        std::string relocations;
        switch (pick(5)) {
            case 0: {  // mov #n,r12; calla #f; mov r12,r15; inc r15; reta
                const uint8_t code[] = {0x3C, 0x40, 0x05, 0x00, 0xB0, 0x13, 0x00, 0x00, 0x0F, 0x4C, 0x1F, 0x53, 0x10, 0x01};
                std::copy(std::begin(code), std::end(code), b);
                relocations = strprintf(" 08 06 22 08 %02X 00", callee);
                break;
            }
            case 1: {  // mova &const,r12; mov #5,r13; add r13,r12; mov r12,&var
                const uint8_t code[] = {0x2C, 0x00, 0x00, 0x00, 0x3D, 0x40, 0x05, 0x00, 0x0C, 0x5D, 0x82, 0x4C, 0x00, 0x00};
                std::copy(std::begin(code), std::end(code), b);
                // Offsets count from the record's two address bytes: the variable's field at data
                // bytes 12 and 13 is given as 0E.
                relocations = strprintf(" 08 02 10 04 %02X 00 00 0E %02X 00", kConstSlot, kBssSlot);
                break;
            }
            case 2: {  // calla #f, then register moves
                const uint8_t code[] = {0xB0, 0x13, 0x00, 0x00, 0x0C, 0x43, 0x3D, 0x40, 0x10, 0x00, 0x0E, 0x4C, 0x0F, 0x4D};
                std::copy(std::begin(code), std::end(code), b);
                relocations = strprintf(" 08 02 22 04 %02X 00", callee);
                break;
            }
            case 3: {  // mova &table,r13 and arithmetic
                const uint8_t code[] = {0x2D, 0x00, 0x00, 0x00, 0x0F, 0x5E, 0x0E, 0x93, 0x0C, 0x4F, 0x1D, 0x53, 0x2D, 0x83};
                std::copy(std::begin(code), std::end(code), b);
                relocations = strprintf(" 08 02 12 04 %02X 00", table_ref_slot);
                break;
            }
            default:
                for (uint8_t& x : b) x = static_cast<uint8_t>(rng_());
                break;
        }
        int offset = line * kLineBytes;
        return strprintf("T %02X %02X%s\nR 00 00 %02X 00%s\n", offset & 0xFF, offset >> 8, bytes_text(b).c_str(),
                         kTextSlot, relocations.c_str());
    }

    // Constant data; every third line starts with a pointer into the code,
    // 32 bits wide as the large memory model keeps a code address in data.
    std::string const_line(int line) {
        uint8_t b[kLineBytes];
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng_());
        std::string relocations;
        if (line % 3 == 0) {
            // An even offset from 0 to 126; with the upper three bytes cleared, the four form one
            // small little-endian addend.
            b[0] = static_cast<uint8_t>(pick(64) * 2);
            b[1] = b[2] = b[3] = 0;
            relocations = strprintf(" 38 02 %02X 00", kTextSlot);
        }
        int offset = line * kLineBytes;
        return strprintf("T %02X %02X%s\nR 00 00 %02X 00%s\n", offset & 0xFF, offset >> 8, bytes_text(b).c_str(),
                         kConstSlot, relocations.c_str());
    }

    int index_;
    std::mt19937& rng_;
    std::vector<int> callees_;
};

// Every layout built so far; their directories go when the process ends.
struct BuiltPrograms {
    std::map<int, GeneratedProgram> by_layout;
    ~BuiltPrograms() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        for (const auto& [layout, program] : by_layout) std::filesystem::remove_all(program.dir, ec);
    }
};

GeneratedProgram build(int modules_per_file) {
    GeneratedProgram p;
    p.dir = make_temp_dir("lodex-large");
    std::mt19937 rng(430);
    std::string file_text;
    for (int i = 0; i < kModules; ++i) {
        file_text += ModuleWriter(i, rng).write(p.placed_bytes);
        // A file is closed off at every full group and after the last module: groups of 1000 would
        // give files of 1000, 1000 and 48 modules. modules_per_file must not be zero.
        if ((i + 1) % modules_per_file != 0 && i + 1 != kModules) continue;
        std::string path = strprintf("%s/part%04zu.o", p.dir.c_str(), p.objects.size());
        std::ofstream(path, std::ios::binary) << file_text;
        p.objects.push_back(path);
        p.object_bytes += file_text.size();
        file_text.clear();
    }
    p.modules = kModules;
    // 49120 + 983040 = 1032160 bytes, the ends included.
    p.rom_bytes = (kTextLowEnd - kTextLow + 1) + (kTextHighEnd - kTextHigh + 1);
    p.link_args = {"lodex", "-R", strprintf("-btext:%#x.%#x:%#x.%#x", kTextLow, kTextLowEnd, kTextHigh, kTextHighEnd),
                   "-bbss:0x1100.0x3FFF", "-o", p.dir + "/out"};
    p.link_args.insert(p.link_args.end(), p.objects.begin(), p.objects.end());
    return p;
}

}  // namespace

const GeneratedProgram& generated_program(int modules_per_file) {
    static BuiltPrograms built;
    auto found = built.by_layout.find(modules_per_file);
    // Map nodes do not move, so references handed out earlier stay valid when another layout is
    // added. Nothing locks the map, so calls must not overlap.
    if (found == built.by_layout.end()) found = built.by_layout.emplace(modules_per_file, build(modules_per_file)).first;
    return found->second;
}

std::string make_temp_dir(const char* prefix) {
    // mkdtemp replaces the six X characters in place, so they must end the string. Removing the
    // directory is left to the caller.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string TempDirectory::write(const std::string& name, const std::string& text) const {
    std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file can be read as soon
    // as the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

size_t read_objects_plainly(const GeneratedProgram& program) {
    static char block[16384];
    // A read error ends a file's loop just as its end does; the benchmarks notice by comparing
    // this total with object_bytes.
    size_t total = 0;
    for (const std::string& path : program.objects) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw std::runtime_error("cannot open " + path);
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) != 0) total += n;
        std::fclose(f);
    }
    return total;
}

}  // namespace lodex::bench
