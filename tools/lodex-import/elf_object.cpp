// Reading ELF through LLVM's Object library. Every LLVM result is checked
// here and turned into an ImportError; nothing of LLVM leaves this file.
#include "tools/lodex-import/elf_object.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <llvm/BinaryFormat/ELF.h>
#include <llvm/Object/ELF.h>
#include <llvm/Support/Error.h>

#include "tools/lodex-import/import_error.h"
#include "util/format.h"

namespace lodex::import {

namespace {

using Elf = llvm::object::ELFFile<llvm::object::ELF32LE>;
using Shdr = Elf::Elf_Shdr;

// Unwraps an LLVM result by moving the value out. On failure, takeError() hands the error to
// toString, which consumes it; LLVM aborts in builds with its checks on if an Expected is
// destroyed with its error unhandled.
template <typename T>
T checked(llvm::Expected<T> value, const std::string& context) {
    if (!value) throw ImportError(context + ": " + llvm::toString(value.takeError()));
    return std::move(*value);
}

std::string hex(uint32_t value) { return strprintf("0x%x", value); }

// 32-bit FNV-1a; the product wraps modulo 2^32 by design. The unsigned char keeps bytes from 0x80
// up from being sign-extended into the upper bits of h. Empty input gives the start value
// 2166136261.
uint32_t fnv1a(const std::string& bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// The identification bytes, before LLVM reads the rest with the layout
// they announce.
void check_identification(const std::string& contents) {
    // The size test comes first so that the indexing below stays inside contents. The literal is
    // split because E is a hex digit and would otherwise be taken into the \x7f escape.
    if (contents.size() < llvm::ELF::EI_NIDENT || contents.compare(0, 4, "\x7f" "ELF") != 0)
        throw ImportError("not an ELF file");
    if (contents[llvm::ELF::EI_CLASS] != llvm::ELF::ELFCLASS32) throw ImportError("not a 32-bit ELF file");
    if (contents[llvm::ELF::EI_DATA] != llvm::ELF::ELFDATA2LSB) throw ImportError("not a little-endian ELF file");
}

void check_header(const Elf& elf) {
    const auto& h = elf.getHeader();
    if (h.e_machine != ELF_MACHINE_MSP430)
        throw ImportError("not an MSP430 object (machine " + std::to_string(h.e_machine) + ")");
    // In a relocatable object r_offset counts from the start of the target section;
    // read_relocations relies on that for its bounds test.
    if (h.e_type != llvm::ELF::ET_REL)
        throw ImportError("not a relocatable object (ELF type " + std::to_string(h.e_type) + ")");
}

ElfSection read_section(const Elf& elf, const Shdr& shdr, size_t index) {
    ElfSection s;
    s.name = checked(elf.getSectionName(shdr), "section " + std::to_string(index)).str();
    s.type = shdr.sh_type;
    s.flags = static_cast<uint32_t>(shdr.sh_flags);
    s.size = static_cast<uint32_t>(shdr.sh_size);
    s.alignment = static_cast<uint32_t>(shdr.sh_addralign);
    // A NOBITS section keeps its size but has no bytes in the file, so s.bytes stays empty and its
    // length must not be used in place of s.size.
    if (s.type != llvm::ELF::SHT_NOBITS && s.type != llvm::ELF::SHT_NULL) {
        auto bytes = checked(elf.getSectionContents(shdr), "section '" + s.name + "'");
        s.bytes.assign(bytes.begin(), bytes.end());
    }
    return s;
}

// Appends every symbol in table order, the null symbol at index 0 included, so that a relocation's
// symbol number indexes object.symbols directly. The sections must already be in object, since
// section indexes are checked against them.
void read_symbols(const Elf& elf, const Shdr& symtab, ElfObject& object) {
    llvm::StringRef strings = checked(elf.getStringTableForSymtab(symtab), "symbol table");
    auto symbols = checked(elf.symbols(&symtab), "symbol table");
    size_t index = 0;
    for (const auto& sym : symbols) {
        const std::string context = "symbol " + std::to_string(index);
        ElfSymbol s;
        s.name = checked(sym.getName(strings), context).str();
        s.binding = sym.getBinding();
        s.type = sym.getType();
        s.section = sym.st_shndx;
        s.value = sym.st_value;
        s.size = sym.st_size;
        // SHN_XINDEX (0xffff) means that the real index is in a separate table, so the value can't
        // be used as a section number.
        if (s.section == llvm::ELF::SHN_XINDEX)
            throw ImportError(context + " '" + s.name + "': extended section indexes are not supported");
        if (s.in_section() && s.section >= object.sections.size())
            throw ImportError(context + " '" + s.name + "': section index " + std::to_string(s.section) +
                              " out of range");
        if (s.binding != SYMBOL_LOCAL && s.binding != SYMBOL_GLOBAL && s.binding != SYMBOL_WEAK)
            throw ImportError(context + " '" + s.name + "': unsupported binding " + std::to_string(s.binding));
        object.symbols.push_back(std::move(s));
        ++index;
    }
}

// Attaches the entries of one relocation section to the section they patch, which sh_info names.
// Needs both the sections and the symbols in object for its range checks.
void read_relocations(const Elf& elf, const Shdr& shdr, ElfObject& object, const std::string& name) {
    const uint32_t target = shdr.sh_info;
    if (target == 0 || target >= object.sections.size())
        throw ImportError("relocation section '" + name + "': target section " + std::to_string(target) +
                          " out of range");
    ElfSection& section = object.sections[target];
    if (!section.allocated()) return;  // debug information and the like: not part of the image
    // Tested after the allocated() return, so REL entries against a section outside the image are
    // skipped rather than rejected.
    if (shdr.sh_type == llvm::ELF::SHT_REL)
        throw ImportError("relocation section '" + name + "': REL relocations (without addends) are not supported");
    auto relas = checked(elf.relas(shdr), "relocation section '" + name + "'");
    for (const auto& r : relas) {
        ElfRelocation rel;
        rel.offset = r.r_offset;
        rel.type = r.getType(false);
        rel.symbol = r.getSymbol(false);
        rel.addend = r.r_addend;
        const std::string where = "relocation at " + hex(rel.offset) + " in '" + section.name + "'";
        if (rel.symbol == 0 || rel.symbol >= object.symbols.size())
            throw ImportError(where + ": symbol index " + std::to_string(rel.symbol) + " out of range");
        // Bytes the relocation patches; any type other than these two counts as a 16-bit word.
        const uint32_t width = rel.type == R_MSP430_32 ? 4 : rel.type == R_MSP430_8 ? 1 : 2;
        // Added in 64 bits because offset 0xffffffff plus 2 would wrap to 1 and pass. With size 8,
        // a 4-byte relocation fits at offset 4 but not at 6, where it would end at 10.
        if (uint64_t{rel.offset} + width > section.size)
            throw ImportError(where + ": past the end of the section (size " + hex(section.size) + ")");
        if (section.type == llvm::ELF::SHT_NOBITS)
            throw ImportError(where + ": the section holds no bytes");
        section.relocations.push_back(rel);
    }
}

}  // namespace

// LLVM answers "Unknown" for a number it has no name for; the number itself is then given so that
// a message can still identify the type.
std::string relocation_name(uint32_t type) {
    llvm::StringRef name = llvm::object::getELFRelocationTypeName(llvm::ELF::EM_MSP430, type);
    if (name == "Unknown") return "type " + std::to_string(type);
    return name.str();
}

ElfObject parse_elf_object(const std::string& contents) {
    check_identification(contents);
    // The reader only views contents; names and bytes are copied into the ElfObject, which
    // therefore doesn't depend on contents after the return.
    Elf elf = checked(Elf::create(llvm::StringRef(contents.data(), contents.size())), "ELF header");
    check_header(elf);

    ElfObject object;
    object.content_hash = fnv1a(contents);
    auto headers = checked(elf.sections(), "section headers");
    // One entry per header, skipping none, so that positions in object.sections equal ELF section
    // indexes.
    for (size_t i = 0; i < headers.size(); ++i) object.sections.push_back(read_section(elf, headers[i], i));
    if (object.sections.empty()) object.sections.emplace_back();  // the null section

    int symbol_tables = 0;
    for (const Shdr& shdr : headers) {
        if (shdr.sh_type != llvm::ELF::SHT_SYMTAB) continue;
        if (++symbol_tables > 1) throw ImportError("more than one symbol table");
        read_symbols(elf, shdr, object);
    }
    if (object.symbols.empty()) object.symbols.emplace_back();  // the null symbol

    // A separate pass after the symbols, because a relocation section may come before the symbol
    // table in the file.
    for (size_t i = 0; i < headers.size(); ++i) {
        const Shdr& shdr = headers[i];
        if (shdr.sh_type == llvm::ELF::SHT_GROUP)
            throw ImportError("section group '" + object.sections[i].name + "': COMDAT groups are not supported");
        if (shdr.sh_type == llvm::ELF::SHT_RELA || shdr.sh_type == llvm::ELF::SHT_REL)
            read_relocations(elf, shdr, object, object.sections[i].name);
    }
    // Ascending offsets per section; the stable sort keeps relocations at the same offset in their
    // file order.
    for (ElfSection& s : object.sections)
        std::stable_sort(s.relocations.begin(), s.relocations.end(),
                         [](const ElfRelocation& a, const ElfRelocation& b) { return a.offset < b.offset; });
    return object;
}

std::string read_object_file(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) throw ImportError("cannot open the file");
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) throw ImportError("cannot read the file");
    return contents.str();
}

}  // namespace lodex::import
