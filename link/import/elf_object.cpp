// Reading ELF32 little-endian relocatable objects. Every field is read
// through a bounds check against the file's bytes, every index against the
// table it names: a malformed file is an ImportError, never a read outside
// the buffer.
#include "link/import/elf_object.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "link/import/import_error.h"
#include "util/format.h"

namespace lodex::import {

namespace {

constexpr size_t kIdentSize = 16;
constexpr size_t kHeaderSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;
constexpr size_t kRelaSize = 12;
constexpr uint16_t kTypeRelocatable = 1;
// Marks an index too large for its 16-bit field, whose real value the file keeps elsewhere. Both
// the name table index and a symbol's section index can carry it, and both are refused.
constexpr uint16_t kIndexExtended = 0xFFFF;

std::string hex(uint32_t value) { return strprintf("0x%x", value); }

// Little-endian fields of the file, each read only after its place was
// checked against the file's size.
class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    size_t size() const { return data_.size(); }
    // Compares by subtraction, so that offset plus length is never formed and cannot overflow. In
    // a file of 100 bytes, offset 90 with length 20 fails because just 10 bytes remain; offset 100
    // with length 0 passes.
    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    // Does no check of its own: the caller must have shown with holds, or by the size of a table,
    // that the bytes are there.
    uint16_t u16(size_t at) const {
        return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8);
    }
    // The upper half is widened to unsigned before the shift; as a promoted int, a half of 0x8000
    // or more would be shifted into the sign bit.
    uint32_t u32(size_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
    std::string_view slice(size_t offset, size_t length) const { return data_.substr(offset, length); }
    std::string_view all() const { return data_; }

private:
    std::string_view data_;
    // Goes through uint8_t because char may be signed, and a byte such as 0xF0 would then widen to
    // 0xFFFFFFF0.
    uint32_t byte(size_t at) const { return static_cast<uint8_t>(data_[at]); }
};

struct SectionHeader {
    uint32_t name = 0, type = 0, flags = 0, offset = 0, size = 0, link = 0, info = 0, alignment = 0, entry_size = 0;
};

// The text at offset in a string table: it must start inside the table and
// end with a NUL inside it.
bool string_at(std::string_view table, uint32_t offset, std::string& out) {
    // An empty table fails here even for offset 0, and out stays as it was. Callers use that to
    // accept offset 0 as no name at all.
    if (offset >= table.size()) return false;
    const size_t end = table.find('\0', offset);
    if (end == std::string_view::npos) return false;
    out.assign(table.substr(offset, end - offset));
    return true;
}

// Builds one ElfObject, step by step, and hands it over; a Reader serves for a single read. The
// steps depend on each other: sections need the copied file and the headers, symbols are checked
// against the sections, and groups and relocations against the symbols.
class Reader {
public:
    explicit Reader(std::string_view contents) : file_(contents) {}

    ElfObject read() {
        check_identification();
        read_header();
        const auto* all = reinterpret_cast<const uint8_t*>(file_.all().data());
        // The copy has to be complete before the first read_section, which stores pointers into
        // it. Resizing file afterwards would leave the bytes of every section dangling; moving the
        // object does not, since a moved vector keeps its buffer.
        object_.file.assign(all, all + file_.size());
        read_section_headers();
        object_.sections.reserve(std::max<size_t>(headers_.size(), 1));
        for (size_t i = 0; i < headers_.size(); ++i) object_.sections.push_back(read_section(i));
        // A file without section headers still gets entry 0, so index 0 can be looked up in each
        // parsed object.
        if (object_.sections.empty()) object_.sections.emplace_back();  // the null section

        int symbol_tables = 0;
        // Symbols get a pass of their own because the symbol table may come after the groups and
        // relocation sections that refer to it.
        for (size_t i = 0; i < headers_.size(); ++i) {
            if (headers_[i].type != SECTION_SYMTAB) continue;
            if (++symbol_tables > 1) throw ImportError("more than one symbol table");
            read_symbols(i);
        }
        if (object_.symbols.empty()) object_.symbols.emplace_back();  // the null symbol

        for (size_t i = 0; i < headers_.size(); ++i) {
            const uint32_t type = headers_[i].type;
            if (type == SECTION_GROUP) read_group(i);
            if (type == SECTION_RELA || type == SECTION_REL) read_relocations(i);
        }
        // Sorting waits until all relocation sections are read, since several may patch the same
        // section. It is stable, so relocations at the same offset stay in file order.
        for (ElfSection& s : object_.sections)
            std::stable_sort(s.relocations.begin(), s.relocations.end(),
                             [](const ElfRelocation& a, const ElfRelocation& b) { return a.offset < b.offset; });
        // A member is not moved implicitly on return, and ElfObject cannot be copied.
        return std::move(object_);
    }

private:
    Bytes file_;
    ElfObject object_;
    std::vector<SectionHeader> headers_;
    std::string_view section_names_;

    // Runs first, because the byte order and the class decide whether the fixed offsets used
    // afterwards mean anything. The size check comes before bytes 4 and 5 are read.
    void check_identification() const {
        if (!looks_like_elf(file_.slice(0, file_.size())) || file_.size() < kIdentSize)
            throw ImportError("not an ELF file");
        if (file_.slice(4, 1)[0] != 1) throw ImportError("not a 32-bit ELF file");
        if (file_.slice(5, 1)[0] != 1) throw ImportError("not a little-endian ELF file");
    }

    void read_header() {
        if (!file_.holds(0, kHeaderSize))
            throw ImportError("ELF header: the file is " + std::to_string(file_.size()) + " bytes, shorter than the " +
                              std::to_string(kHeaderSize) + "-byte header");
        const uint16_t machine = file_.u16(18);
        const uint16_t type = file_.u16(16);
        if (machine != ELF_MACHINE_MSP430) throw ImportError("not an MSP430 object (machine " + std::to_string(machine) + ")");
        if (type != kTypeRelocatable) throw ImportError("not a relocatable object (ELF type " + std::to_string(type) + ")");
    }

    void read_section_headers() {
        const uint32_t offset = file_.u32(32);
        const uint16_t entry_size = file_.u16(46);
        const uint16_t count = file_.u16(48);
        const uint16_t names = file_.u16(50);
        // No headers and no header offset is a valid file without sections. A count of 0 with an
        // offset is how ELF announces that the real count is stored in the first header.
        if (count == 0) {
            if (offset != 0) throw ImportError("section headers: extended section numbering is not supported");
            return;
        }
        if (entry_size != kSectionHeaderSize)
            throw ImportError("section headers: entries of " + std::to_string(entry_size) + " bytes, not " +
                              std::to_string(kSectionHeaderSize));
        // This one check covers the whole table, so the field reads in the loop need none. Three
        // headers at offset 100 need 120 bytes, so the file must be at least 220 bytes long.
        if (!file_.holds(offset, uint64_t{count} * kSectionHeaderSize))
            throw ImportError("section headers: " + std::to_string(count) + " headers at " + hex(offset) +
                              " lie past the end of the file (" + hex(static_cast<uint32_t>(file_.size())) + " bytes)");
        headers_.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = offset + i * kSectionHeaderSize;
            SectionHeader h;
            h.name = file_.u32(at);
            h.type = file_.u32(at + 4);
            h.flags = file_.u32(at + 8);
            // The word at offset 12 is passed over: nothing in the reader uses a section's
            // address.
            h.offset = file_.u32(at + 16);
            h.size = file_.u32(at + 20);
            h.link = file_.u32(at + 24);
            h.info = file_.u32(at + 28);
            h.alignment = file_.u32(at + 32);
            h.entry_size = file_.u32(at + 36);
            headers_.push_back(h);
        }
        if (names == kIndexExtended) throw ImportError("section headers: extended section numbering is not supported");
        // Index 0 means that there is no name table; section_names_ then stays empty and
        // read_section accepts just unnamed sections.
        if (names != 0) {
            if (names >= count)
                throw ImportError("section headers: the section name table index " + std::to_string(names) +
                                  " is out of range");
            section_names_ = contents_of(headers_[names], [] { return std::string("section name table"); });
        }
    }

    // The bytes of a section that has them in the file; what() names it
    // in the message, made only when there is one.
    template <class What>
    std::string_view contents_of(const SectionHeader& h, const What& what) const {
        // A NOBITS section has a size but no bytes in the file, so its offset and size are not
        // held against the file's length. Callers get an empty view, not an error.
        if (h.type == SECTION_NOBITS || h.type == 0) return {};
        if (!file_.holds(h.offset, h.size))
            throw ImportError(what() + ": " + hex(h.size) + " bytes at " + hex(h.offset) + " lie past the end of the file (" +
                              hex(static_cast<uint32_t>(file_.size())) + " bytes)");
        return file_.slice(h.offset, h.size);
    }

    ElfSection read_section(size_t index) {
        const SectionHeader& h = headers_[index];
        ElfSection s;
        // A failed lookup is forgiven in one case, name offset 0 with no name table. Offset 5
        // without a table is an error, and so is offset 0 in a table that has no terminating NUL.
        // Section 0 is not looked up.
        if (index != 0 && !string_at(section_names_, h.name, s.name) && (h.name != 0 || !section_names_.empty()))
            throw ImportError("section " + std::to_string(index) + ": name offset " + hex(h.name) +
                              " lies outside the section name table");
        s.type = h.type;
        s.flags = h.flags;
        // The size is kept apart from bytes, as for NOBITS it is the only record of how much room
        // the section takes; read_relocations checks against it.
        s.size = h.size;
        s.alignment = h.alignment;
        // The range check in contents_of holds for the copy as well, which has the same length.
        // The view returned here lies in the caller's buffer, so it is not stored: the object has
        // to outlive that buffer.
        const std::string_view bytes = contents_of(h, [&] { return "section '" + s.name + "'"; });
        // The same place in the object's copy of the file.
        if (!bytes.empty()) s.bytes = ElfBytes(object_.file.data() + h.offset, h.size);
        return s;
    }

    void read_symbols(size_t index) {
        const SectionHeader& h = headers_[index];
        if (h.entry_size != kSymbolSize || h.size % kSymbolSize != 0)
            throw ImportError("symbol table: " + std::to_string(h.size) + " bytes in entries of " +
                              std::to_string(h.entry_size) + ", not whole entries of " + std::to_string(kSymbolSize));
        // The link must name a real string table before headers_ is indexed with it; 0 is the null
        // section.
        if (h.link == 0 || h.link >= headers_.size() || headers_[h.link].type != SECTION_STRTAB)
            throw ImportError("symbol table: its string table (section " + std::to_string(h.link) + ") is none");
        const std::string_view strings = contents_of(headers_[h.link], [] { return std::string("symbol string table"); });
        const std::string_view table = contents_of(h, [] { return std::string("symbol table"); });
        const Bytes entries(table);
        object_.symbols.reserve(table.size() / kSymbolSize);
        for (size_t i = 0, count = table.size() / kSymbolSize; i < count; ++i) {
            const size_t at = i * kSymbolSize;
            auto context = [i] { return "symbol " + std::to_string(i); };
            ElfSymbol s;
            const uint32_t name = entries.u32(at);
            // Name offset 0 stands for a symbol without a name and is accepted even when the
            // string table is empty.
            if (!string_at(strings, name, s.name) && name != 0)
                throw ImportError(context() + ": name offset " + hex(name) + " lies outside the string table");
            s.value = entries.u32(at + 4);
            s.size = entries.u32(at + 8);
            // One byte holds two fields: 0x12 gives binding 1, global, and type 2, function.
            const uint8_t info = static_cast<uint8_t>(table[at + 12]);
            s.binding = info >> 4;
            s.type = info & 0xF;
            s.section = entries.u16(at + 14);
            // Tested ahead of the range check, which would refuse 0xFFFF too but with a message
            // about a bad index.
            if (s.section == kIndexExtended)
                throw ImportError(context() + " '" + s.name + "': extended section indexes are not supported");
            // Undefined, absolute and common symbols skip this check. Another reserved index
            // counts as an ordinary one and has to name an existing section.
            if (s.in_section() && s.section >= object_.sections.size())
                throw ImportError(context() + " '" + s.name + "': section index " + std::to_string(s.section) +
                                  " out of range");
            // Other bindings, such as GNU's unique one with the number 10, stop the import, so
            // later code has three cases to handle.
            if (s.binding != SYMBOL_LOCAL && s.binding != SYMBOL_GLOBAL && s.binding != SYMBOL_WEAK)
                throw ImportError(context() + " '" + s.name + "': unsupported binding " + std::to_string(s.binding));
            object_.symbols.push_back(std::move(s));
        }
    }

    // A group's content is a flag word followed by section indexes of 4 bytes each; its signature
    // is the name of the symbol that the header's info field points to. read_section has already
    // checked that the bytes lie in the file, and the symbols must have been read.
    void read_group(size_t index) {
        const SectionHeader& h = headers_[index];
        auto where = [&] { return "section group '" + object_.sections[index].name + "'"; };
        const ElfBytes bytes = object_.sections[index].bytes;
        if (bytes.size() < 4 || bytes.size() % 4 != 0)
            throw ImportError(where() + ": " + std::to_string(bytes.size()) + " bytes, not a flag word and members");
        if (h.info == 0 || h.info >= object_.symbols.size())
            throw ImportError(where() + ": signature symbol " + std::to_string(h.info) + " out of range");
        const Bytes words(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ElfGroup g;
        g.section = static_cast<uint32_t>(index);
        g.signature = object_.symbols[h.info].name;
        g.comdat = words.u32(0) & GROUP_COMDAT;
        // Starts after the flag word: 12 bytes give the members at 4 and 8, and 4 bytes alone give
        // a group without members.
        for (size_t at = 4; at < bytes.size(); at += 4) {
            const uint32_t member = words.u32(at);
            // The null section cannot be a member, nor can the group contain itself.
            if (member == 0 || member >= object_.sections.size() || member == index)
                throw ImportError(where() + ": member section " + std::to_string(member) + " out of range");
            g.members.push_back(member);
        }
        // Groups are matched by signature, so an empty one would lump unrelated groups together.
        if (g.signature.empty()) throw ImportError(where() + ": a signature without a name");
        object_.groups.push_back(std::move(g));
    }

    // Appends to the section named by the header's info field, not to the relocation section
    // itself. That section may already have relocations from another table.
    void read_relocations(size_t index) {
        const SectionHeader& h = headers_[index];
        const std::string& name = object_.sections[index].name;
        const uint32_t target = h.info;
        if (target == 0 || target >= object_.sections.size())
            throw ImportError("relocation section '" + name + "': target section " + std::to_string(target) +
                              " out of range");
        ElfSection& section = object_.sections[target];
        // Returns before the format checks below, so REL entries or odd entry sizes that apply to
        // debug sections do not stop the import.
        if (!section.allocated()) return;  // debug information and the like: not part of the image
        // REL keeps the addend in the bytes being patched, whereas this reader takes it from the
        // entry.
        if (h.type == SECTION_REL)
            throw ImportError("relocation section '" + name + "': REL relocations (without addends) are not supported");
        if (h.entry_size != kRelaSize || h.size % kRelaSize != 0)
            throw ImportError("relocation section '" + name + "': " + std::to_string(h.size) + " bytes in entries of " +
                              std::to_string(h.entry_size) + ", not whole entries of " + std::to_string(kRelaSize));
        const std::string_view table = contents_of(h, [&] { return "relocation section '" + name + "'"; });
        const Bytes entries(table);
        section.relocations.reserve(section.relocations.size() + table.size() / kRelaSize);
        for (size_t at = 0; at < table.size(); at += kRelaSize) {
            ElfRelocation rel;
            rel.offset = entries.u32(at);
            // The low 8 bits are the type and the rest the symbol index: 0x503 is type 3,
            // R_MSP430_16, against symbol 5.
            const uint32_t info = entries.u32(at + 4);
            rel.type = info & 0xFF;
            rel.symbol = info >> 8;
            // Addends are signed: 0xFFFFFFFE is read as -2.
            rel.addend = static_cast<int32_t>(entries.u32(at + 8));
            auto where = [&] { return "relocation at " + hex(rel.offset) + " in '" + section.name + "'"; };
            if (rel.symbol == 0 || rel.symbol >= object_.symbols.size())
                throw ImportError(where() + ": symbol index " + std::to_string(rel.symbol) + " out of range");
            const uint32_t width = rel.type == R_MSP430_32 ? 4 : rel.type == R_MSP430_8 ? 1 : 2;
            // The sum is made in 64 bits so that an offset near 0xFFFFFFFF cannot wrap to a small
            // number and pass. In a section of 6 bytes a two-byte relocation fits at 4 but not at
            // 5.
            if (uint64_t{rel.offset} + width > section.size)
                throw ImportError(where() + ": past the end of the section (size " + hex(section.size) + ")");
            // Checked per entry, so an empty relocation table for a NOBITS section is accepted.
            if (section.type == SECTION_NOBITS) throw ImportError(where() + ": the section holds no bytes");
            section.relocations.push_back(rel);
        }
    }
};

// The MSP430 relocation types by number.
constexpr std::array<const char*, 13> kRelocationNames = {
    "R_MSP430_NONE",      "R_MSP430_32",         "R_MSP430_10_PCREL", "R_MSP430_16",
    "R_MSP430_16_PCREL",  "R_MSP430_16_BYTE",    "R_MSP430_16_PCREL_BYTE", "R_MSP430_2X_PCREL",
    "R_MSP430_RL_PCREL",  "R_MSP430_8",          "R_MSP430_SYM_DIFF", "R_MSP430_GNU_SET_ULEB128",
    "R_MSP430_GNU_SUB_ULEB128",
};

}  // namespace

// The bytes are taken as unsigned char, so the hash does not depend on whether char is signed. The
// multiplication wraps modulo 2^32, as FNV-1a intends. Passing the hash of one piece as h for the
// next gives the hash of both joined.
uint32_t fnv1a(std::string_view bytes, uint32_t h) {
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// The type number is the index into the table, so the table's order must not change. Type 3 gives
// R_MSP430_16; 13, the first past the end, gives "type 13".
std::string relocation_name(uint32_t type) {
    if (type < kRelocationNames.size()) return kRelocationNames[type];
    return "type " + std::to_string(type);
}

uint32_t ElfObject::content_hash() const {
    return fnv1a(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

// The literal is split because E is a hexadecimal digit and would otherwise be read as part of the
// \x7f escape.
bool looks_like_elf(std::string_view contents) { return contents.starts_with("\x7f" "ELF"); }

// The result does not refer to contents: names are strings of their own and section bytes point
// into the object's copy, so the caller may free the buffer.
ElfObject parse_elf_object(std::string_view contents) { return Reader(contents).read(); }

// An empty file is no error here and gives an empty string, which parse_elf_object then refuses as
// not an ELF file. Binary mode keeps the bytes as they are on systems that translate line ends.
std::string read_object_file(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) throw ImportError("cannot open the file");
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) throw ImportError("cannot read the file");
    return contents.str();
}

}  // namespace lodex::import
