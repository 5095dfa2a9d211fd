#include "tools/lodex-import/dwarf_reader.h"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFExpression.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Object/ELFObjectFile.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>


#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "link/import/elf_object.h"
#include "util/format.h"

namespace lodex::import {

namespace {

using llvm::DWARFDie;
namespace dw = llvm::dwarf;

// The type field of a COFF symbol holds six derivations; deeper types are
// given as their base type.
constexpr int kMaxDerivations = 6;
constexpr int kMaxTypeDepth = 16;
constexpr size_t kMaxWarnings = 4;

std::string hex(uint64_t v) { return strprintf("%llX", static_cast<unsigned long long>(v)); }

// A name the d records can carry: one word without blanks.
bool usable_name(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p == ' ' || *p == '\t') return false;
    return true;
}

// An attribute of the DIE or of the DIE it completes: an out-of-line copy
// of an inlined function keeps its name, type and file in its abstract
// origin.
llvm::Optional<llvm::DWARFFormValue> attribute(const DWARFDie& die, dw::Attribute name) {
    return die.findRecursively({name});
}

DWARFDie type_of(const DWARFDie& die) {
    auto value = attribute(die, dw::DW_AT_type);
    return value ? die.getAttributeValueAsReferencedDie(*value) : DWARFDie();
}

// The functions of the symbol table (FUNC with a size, in code), which
// give a function its name, place and binding where the DWARF has no
// subprogram for it (clang -gline-tables-only writes one only for a function
// that other code was inlined into). An alias at the same place as another
// is left out, a local one before a global one.
class SymbolFunctions {
public:
    explicit SymbolFunctions(const ElfObject& elf) {
        for (size_t k = 0; k < elf.symbols.size(); ++k) {
            const ElfSymbol& s = elf.symbols[k];
            if (s.type != TYPE_FUNC || s.size == 0 || !s.in_section() || !usable_name(s.name.c_str())) continue;
            const ElfSection& section = elf.sections[s.section];
            if (!section.allocated() || !section.executable() || s.size > section.size ||
                s.value > section.size - s.size)
                continue;
            functions_.push_back(&s);
        }
        std::stable_sort(functions_.begin(), functions_.end(), [](const ElfSymbol* a, const ElfSymbol* b) {
            return std::tuple(a->section, a->value, a->is_local()) < std::tuple(b->section, b->value, b->is_local());
        });
        functions_.erase(std::unique(functions_.begin(), functions_.end(),
                                     [](const ElfSymbol* a, const ElfSymbol* b) {
                                         return a->section == b->section && a->value == b->value;
                                     }),
                         functions_.end());
    }

    // The symbol of the function that starts at offset in section, if any.
    const ElfSymbol* at(uint64_t section, uint64_t offset) const {
        auto found = std::lower_bound(functions_.begin(), functions_.end(), std::pair(section, offset),
                                      [](const ElfSymbol* s, const std::pair<uint64_t, uint64_t>& place) {
                                          return std::pair<uint64_t, uint64_t>(s->section, s->value) < place;
                                      });
        return found != functions_.end() && (*found)->section == section && (*found)->value == offset ? *found
                                                                                                       : nullptr;
    }

    // A subprogram covers the functions that start in its code.
    void cover(uint64_t section, uint64_t low, uint64_t high) { covered_.push_back({section, low, high}); }

    // A function of the symbol table that no subprogram covers, and where
    // its code ends: at its size, or where the next function of its section
    // begins (hand-written assembly may give a function a size that takes
    // in the next one; the code belongs to the innermost).
    struct Uncovered {
        const ElfSymbol* symbol;
        uint32_t end;
    };

    // The functions no subprogram covers and that no unit has taken yet;
    // the caller marks the ones it takes. One walk over both, in order.
    std::vector<Uncovered> uncovered() {
        std::sort(covered_.begin(), covered_.end(),
                  [](const Code& a, const Code& b) { return std::pair(a.section, a.low) < std::pair(b.section, b.low); });
        std::vector<Uncovered> result;
        size_t next = 0;
        uint64_t section = 0, reach = 0;  // the furthest end of the code covered so far in section
        for (size_t k = 0; k < functions_.size(); ++k) {
            const ElfSymbol* s = functions_[k];
            const std::pair<uint64_t, uint64_t> place(s->section, s->value);
            for (; next < covered_.size() && std::pair(covered_[next].section, covered_[next].low) <= place; ++next) {
                if (covered_[next].section != section) {
                    section = covered_[next].section;
                    reach = 0;
                }
                reach = std::max(reach, covered_[next].high);
            }
            const bool covered = section == s->section && s->value < reach;
            if (covered || taken_.count(s)) continue;
            uint64_t end = uint64_t{s->value} + s->size;
            if (k + 1 < functions_.size() && functions_[k + 1]->section == s->section)
                end = std::min<uint64_t>(end, functions_[k + 1]->value);
            if (next < covered_.size() && covered_[next].section == s->section)
                end = std::min(end, covered_[next].low);
            result.push_back({s, static_cast<uint32_t>(end)});
        }
        return result;
    }
    void take(const ElfSymbol* s) { taken_.insert(s); }

private:
    struct Code {
        uint64_t section, low, high;
    };
    std::vector<const ElfSymbol*> functions_;  // by section and offset
    std::vector<Code> covered_;
    std::set<const ElfSymbol*> taken_;
};

class UnitReader {
public:
    UnitReader(llvm::DWARFContext& context, llvm::DWARFUnit& unit, const ElfObject& elf,
               SymbolFunctions& symbol_functions, UnitDebugRecords& out)
        : context_(context), unit_(unit), elf_(elf), symbol_functions_(symbol_functions), out_(out) {}

    void read() {
        DWARFDie die = unit_.getUnitDIE(false);
        if (!die) return;
        out_.path = source_path(die);
        lines_ = context_.getLineTableForUnit(&unit_);
        if (lines_) {
            for (size_t k = 0; k < lines_->Rows.size(); ++k) {
                const llvm::DWARFDebugLine::Row& row = lines_->Rows[k];
                if (!row.EndSequence && row.Line != 0) rows_.push_back(&row);
            }
            std::stable_sort(rows_.begin(), rows_.end(), [](const auto* a, const auto* b) {
                return std::pair(a->Address.SectionIndex, a->Address.Address) <
                       std::pair(b->Address.SectionIndex, b->Address.Address);
            });
        }
        walk(die, nullptr);
    }

    // The functions of the symbol table that no subprogram of any unit
    // covers get the rows of this unit's line table in their code, and the
    // file of the first of them.
    void read_symbol_functions() {
        for (const auto [s, end] : symbol_functions_.uncovered()) {
            const auto [first, last] = rows_in(s->section, s->value, end);
            if (first == last) continue;
            symbol_functions_.take(s);
            std::string file;
            if (!lines_->getFileNameByIndex((*first)->File, unit_.getCompilationDir(),
                                            llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, file))
                file = out_.path;
            std::vector<DebugRecord>& r = records_for(s->section, file);
            r.push_back(DebugRecord{strprintf("d.func %c %s", s->is_local() ? 's' : 'e', s->name.c_str()), true,
                                    s->value, " fV"});
            r.push_back(DebugRecord{"d.line FFFFFFFF", true, s->value, ""});
            for (auto row = first; row != last; ++row)
                r.push_back(
                    DebugRecord{"d.line " + hex((*row)->Line), true, static_cast<uint32_t>((*row)->Address.Address), ""});
            r.push_back(DebugRecord{"d.line 0", true, end, ""});
        }
    }

private:
    using RowIterator = std::vector<const llvm::DWARFDebugLine::Row*>::const_iterator;

    llvm::DWARFContext& context_;
    llvm::DWARFUnit& unit_;
    const ElfObject& elf_;
    SymbolFunctions& symbol_functions_;
    UnitDebugRecords& out_;
    const llvm::DWARFDebugLine::LineTable* lines_ = nullptr;
    // The rows with a source line, by section and address (rows at one
    // address in the table's order).
    std::vector<const llvm::DWARFDebugLine::Row*> rows_;
    std::map<uint64_t, std::string> tags_;  // structure DIE offsets to their tags
    int anonymous_ = 0;
    std::map<uint32_t, std::string> last_file_;  // per ELF section, the last d.file written

    // The rows of the code from low up to high in a section.
    std::pair<RowIterator, RowIterator> rows_in(uint64_t section, uint64_t low, uint64_t high) const {
        auto before = [](const llvm::DWARFDebugLine::Row* row, const std::pair<uint64_t, uint64_t>& place) {
            return std::pair(row->Address.SectionIndex, row->Address.Address) < place;
        };
        return {std::lower_bound(rows_.begin(), rows_.end(), std::pair(section, low), before),
                std::lower_bound(rows_.begin(), rows_.end(), std::pair(section, high), before)};
    }

    std::string source_path(const DWARFDie& die) const {
        std::string name = llvm::dwarf::toString(die.find(dw::DW_AT_name), "");
        std::string dir = llvm::dwarf::toString(die.find(dw::DW_AT_comp_dir), "");
        if (name.empty() || name[0] == '/' || dir.empty()) return name;
        return dir + "/" + name;
    }

    std::string file_of(const DWARFDie& die) const {
        if (!lines_) return out_.path;
        auto index = llvm::dwarf::toUnsigned(attribute(die, dw::DW_AT_decl_file));
        std::string path;
        if (!index || !lines_->getFileNameByIndex(*index, unit_.getCompilationDir(),
                                                  llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath,
                                                  path))
            return out_.path;
        return path;
    }

    SectionDebugRecords& section(uint32_t elf_section) {
        for (SectionDebugRecords& s : out_.sections)
            if (s.elf_section == elf_section) return s;
        out_.sections.push_back(SectionDebugRecords{elf_section, {}});
        return out_.sections.back();
    }

    // The records of a function or variable in a section, after a file
    // record when the file changes there.
    std::vector<DebugRecord>& records_for(uint32_t elf_section, const std::string& file) {
        SectionDebugRecords& s = section(elf_section);
        auto last = last_file_.find(elf_section);
        if (last == last_file_.end() || last->second != file) {
            s.records.push_back(DebugRecord{"d.file " + file, false, 0, ""});
            last_file_[elf_section] = file;
        }
        return s.records;
    }

    bool valid_offset(uint64_t elf_section, uint64_t offset, bool code) const {
        if (elf_section == 0 || elf_section >= elf_.sections.size()) return false;
        const ElfSection& s = elf_.sections[elf_section];
        return s.allocated() && (!code || s.executable()) && offset <= s.size;
    }

    void walk(const DWARFDie& die, const DWARFDie* function) {
        for (DWARFDie child = die.getFirstChild(); child && !child.isNULL(); child = child.getSibling()) {
            switch (child.getTag()) {
                case dw::DW_TAG_subprogram: read_function(child); break;
                case dw::DW_TAG_variable: read_variable(child, function); break;
                case dw::DW_TAG_lexical_block: walk(child, function); break;
                case dw::DW_TAG_structure_type:
                case dw::DW_TAG_union_type:
                    if (!function) read_structure(child);
                    break;
                default: break;
            }
        }
    }

    void read_function(const DWARFDie& die) {
        uint64_t low = 0, high = 0, elf_section = 0;
        if (!die.getLowAndHighPC(low, high, elf_section)) return;
        const char* name = die.getShortName();
        if (!usable_name(name) || high <= low || !valid_offset(elf_section, high, true)) return;
        symbol_functions_.cover(elf_section, low, high);
        const std::string file = file_of(die);
        std::vector<DebugRecord>& r = records_for(static_cast<uint32_t>(elf_section), file);
        r.push_back(DebugRecord{strprintf("d.func %c %s", kind_of(die, elf_section, low), name), true,
                                static_cast<uint32_t>(low), " f" + type_text(type_of(die), 1)});
        r.push_back(DebugRecord{"d.line FFFFFFFF", true, static_cast<uint32_t>(low), ""});
        size_t first_line = r.size();
        auto decl_file = llvm::dwarf::toUnsigned(attribute(die, dw::DW_AT_decl_file));
        const auto [first, last] = rows_in(elf_section, low, high);
        for (auto row = first; row != last; ++row) {
            if (decl_file && (*row)->File != *decl_file) continue;  // code of another file, inlined
            r.push_back(DebugRecord{"d.line " + hex((*row)->Line), true, static_cast<uint32_t>((*row)->Address.Address),
                                    ""});
        }
        // A function needs a first line; without rows of its own it is its
        // declaration's.
        if (r.size() == first_line)
            r.push_back(DebugRecord{"d.line " + hex(std::max<uint64_t>(die.getDeclLine(), 1)), true,
                                    static_cast<uint32_t>(low), ""});
        read_locals(die, r);
        r.push_back(DebugRecord{"d.line 0", true, static_cast<uint32_t>(high), ""});
        walk(die, &die);
    }

    // e for a function other objects can call. A subprogram of
    // -gline-tables-only says nothing of it: the symbol table does.
    char kind_of(const DWARFDie& die, uint64_t elf_section, uint64_t low) const {
        if (attribute(die, dw::DW_AT_external)) return 'e';
        if (attribute(die, dw::DW_AT_decl_file)) return 's';
        const ElfSymbol* symbol = symbol_functions_.at(elf_section, low);
        return symbol && !symbol->is_local() ? 'e' : 's';
    }

    // Parameters and locals in a single stack slot or register.
    void read_locals(const DWARFDie& function, std::vector<DebugRecord>& r) {
        for (DWARFDie child = function.getFirstChild(); child && !child.isNULL(); child = child.getSibling()) {
            if (child.getTag() != dw::DW_TAG_formal_parameter && child.getTag() != dw::DW_TAG_variable) continue;
            const char* name = child.getShortName();
            auto location = child.find(dw::DW_AT_location);
            if (!usable_name(name) || !location) continue;
            auto block = location->getAsBlock();
            if (!block || block->empty()) continue;
            llvm::DataExtractor data(llvm::toStringRef(*block), true, unit_.getAddressByteSize());
            llvm::DWARFExpression expression(data, unit_.getAddressByteSize());
            auto op = expression.begin();
            if (op == expression.end() || std::next(op) != expression.end()) continue;
            std::string type = type_text(type_of(child), 0);
            uint8_t code = op->getCode();
            if (code == dw::DW_OP_fbreg)
                r.push_back(DebugRecord{strprintf("d.sym l %s %s %s", name,
                                                  hex(static_cast<uint32_t>(op->getRawOperand(0))).c_str(),
                                                  type.c_str()),
                                        false, 0, ""});
            else if (code >= dw::DW_OP_reg0 && code <= dw::DW_OP_reg15)
                r.push_back(DebugRecord{strprintf("d.sym r %s %X %s", name, code - dw::DW_OP_reg0, type.c_str()),
                                        false, 0, ""});
        }
    }

    // The section and offset of a variable's fixed address.
    std::optional<std::pair<uint64_t, uint64_t>> variable_address(const DWARFDie& die, const char* name,
                                                                 const DWARFDie* function) {
        auto location = die.find(dw::DW_AT_location);
        if (!location) return std::nullopt;
        auto block = location->getAsBlock();
        if (!block || block->empty()) return std::nullopt;
        llvm::DataExtractor data(llvm::toStringRef(*block), true, unit_.getAddressByteSize());
        llvm::DWARFExpression expression(data, unit_.getAddressByteSize());
        auto op = expression.begin();
        if (op == expression.end() || std::next(op) != expression.end()) return std::nullopt;
        if (op->getCode() == dw::DW_OP_addrx) {
            auto item = unit_.getAddrOffsetSectionItem(static_cast<uint32_t>(op->getRawOperand(0)));
            if (!item) return std::nullopt;
            return std::make_pair(item->SectionIndex, item->Address);
        }
        if (op->getCode() != dw::DW_OP_addr) return std::nullopt;
        // An address in an expression block is left unrelocated in an
        // object file: the symbol table tells where the variable is, by its
        // name or, for a function's static, "function.name".
        std::vector<std::string> names;
        if (function && usable_name(function->getShortName()))
            names.push_back(std::string(function->getShortName()) + "." + name);
        names.push_back(name);
        for (const std::string& wanted : names)
            for (const ElfSymbol& s : elf_.symbols)
                if (s.in_section() && s.type != TYPE_FUNC && s.type != TYPE_SECTION && s.name == wanted)
                    return std::make_pair(static_cast<uint64_t>(s.section), static_cast<uint64_t>(s.value));
        return std::nullopt;
    }

    void read_variable(const DWARFDie& die, const DWARFDie* function) {
        const char* name = die.getShortName();
        if (!usable_name(name) || die.find(dw::DW_AT_declaration)) return;
        auto address = variable_address(die, name, function);
        if (!address || !valid_offset(address->first, address->second, false)) return;
        const char kind = !function && attribute(die, dw::DW_AT_external) ? 'e' : 's';
        std::vector<DebugRecord>& r = records_for(static_cast<uint32_t>(address->first), file_of(die));
        r.push_back(DebugRecord{strprintf("d.sym %c %s", kind, name), true, static_cast<uint32_t>(address->second),
                                " " + type_text(type_of(die), 0)});
    }

    std::string tag_of(const DWARFDie& die) {
        auto found = tags_.find(die.getOffset());
        if (found != tags_.end()) return found->second;
        const char* name = die.getShortName();
        std::string tag = usable_name(name) ? name : "." + std::to_string(++anonymous_);
        tags_[die.getOffset()] = tag;
        return tag;
    }

    void read_structure(const DWARFDie& die) {
        if (die.find(dw::DW_AT_declaration)) return;
        auto size = llvm::dwarf::toUnsigned(die.find(dw::DW_AT_byte_size));
        if (!size) return;
        const bool is_struct = die.getTag() == dw::DW_TAG_structure_type;
        out_.types.push_back(DebugRecord{strprintf("d.%s %llu %s", is_struct ? "struct" : "union",
                                                   static_cast<unsigned long long>(*size), tag_of(die).c_str()),
                                         false, 0, ""});
        for (DWARFDie m = die.getFirstChild(); m && !m.isNULL(); m = m.getSibling()) {
            if (m.getTag() != dw::DW_TAG_member) continue;
            const char* name = m.getShortName();
            if (!usable_name(name)) continue;
            std::string type = type_text(type_of(m), 0);
            uint64_t offset = llvm::dwarf::toUnsigned(m.find(dw::DW_AT_data_member_location), 0);
            if (auto bits = llvm::dwarf::toUnsigned(m.find(dw::DW_AT_bit_size))) {
                uint64_t bit = offset * 8;
                if (auto data_bit = llvm::dwarf::toUnsigned(m.find(dw::DW_AT_data_bit_offset))) {
                    bit = *data_bit;
                } else if (auto from_top = llvm::dwarf::toUnsigned(m.find(dw::DW_AT_bit_offset))) {
                    // Counted from the most significant bit of a storage unit
                    // of byte_size bytes, stored low byte first.
                    uint64_t unit = llvm::dwarf::toUnsigned(m.find(dw::DW_AT_byte_size), 2) * 8;
                    if (*from_top + *bits <= unit) bit += unit - *from_top - *bits;
                }
                offset = bit / 8;
                type = strprintf("F[%llu:%llu]", static_cast<unsigned long long>(bit % 8),
                                 static_cast<unsigned long long>(*bits));
            }
            out_.types.push_back(DebugRecord{strprintf("d.field %llu %s %s", static_cast<unsigned long long>(offset),
                                                       name, type.c_str()),
                                             false, 0, ""});
        }
    }

    static char base_letter(const DWARFDie& die) {
        uint64_t encoding = llvm::dwarf::toUnsigned(die.find(dw::DW_AT_encoding), 0);
        uint64_t size = llvm::dwarf::toUnsigned(die.find(dw::DW_AT_byte_size), 2);
        std::string name = llvm::dwarf::toString(die.find(dw::DW_AT_name), "");
        if (encoding == dw::DW_ATE_float) return 'D';
        bool is_unsigned = encoding == dw::DW_ATE_unsigned || encoding == dw::DW_ATE_unsigned_char ||
                           encoding == dw::DW_ATE_boolean;
        char letter = size == 1 ? 'C' : size >= 4 ? 'L' : name.find("short") != std::string::npos ? 'S' : 'I';
        return is_unsigned ? static_cast<char>(letter - 'A' + 'a') : letter;
    }

    // The type text of a type DIE; derivations counts the p, f and A
    // already written before it.
    std::string type_text(const DWARFDie& die, int derivations, int depth = 0) {
        if (!die || depth > kMaxTypeDepth) return "V";
        const DWARFDie inner = die.getAttributeValueAsReferencedDie(dw::DW_AT_type);
        switch (die.getTag()) {
            case dw::DW_TAG_base_type: return std::string(1, base_letter(die));
            case dw::DW_TAG_enumeration_type: return "I";
            case dw::DW_TAG_typedef:
            case dw::DW_TAG_volatile_type:
            case dw::DW_TAG_restrict_type: return type_text(inner, derivations, depth + 1);
            case dw::DW_TAG_const_type: {
                std::string rest = type_text(inner, derivations, depth + 1);
                // A qualifier stands only at the start or after p and f.
                return rest.empty() || rest[0] == 'k' || rest[0] == 'A' ? rest : "k" + rest;
            }
            case dw::DW_TAG_pointer_type:
                if (derivations >= kMaxDerivations) return "V";
                return "p" + type_text(inner, derivations + 1, depth + 1);
            case dw::DW_TAG_subroutine_type:
                if (derivations >= kMaxDerivations) return "V";
                return "f" + type_text(inner, derivations + 1, depth + 1);
            case dw::DW_TAG_structure_type:
            case dw::DW_TAG_union_type: return "S[" + tag_of(die) + "]";
            case dw::DW_TAG_array_type: return array_text(die, inner, derivations, depth);
            default: return "V";
        }
    }

    std::string array_text(const DWARFDie& die, const DWARFDie& element, int derivations, int depth) {
        if (derivations >= kMaxDerivations) return "V";
        std::vector<uint64_t> dims;
        for (DWARFDie r = die.getFirstChild(); r && !r.isNULL(); r = r.getSibling()) {
            if (r.getTag() != dw::DW_TAG_subrange_type) continue;
            if (auto count = llvm::dwarf::toUnsigned(r.find(dw::DW_AT_count))) dims.push_back(*count);
            else if (auto upper = llvm::dwarf::toUnsigned(r.find(dw::DW_AT_upper_bound))) dims.push_back(*upper + 1);
            else dims.push_back(0);
        }
        if (dims.empty()) dims.push_back(0);
        if (dims.size() > 4) dims.resize(4);
        uint64_t elements = 1;
        for (uint64_t d : dims) elements *= d;
        uint64_t size = llvm::dwarf::toUnsigned(die.find(dw::DW_AT_byte_size), elements * type_size(element));
        std::string text = "A[" + std::to_string(size);
        for (uint64_t d : dims) text += ":" + std::to_string(d);
        text += "]";
        return text + type_text(element, derivations + 1, depth + 1);
    }

    uint64_t type_size(const DWARFDie& die, int depth = 0) const {
        if (!die || depth > kMaxTypeDepth) return 0;
        if (auto size = llvm::dwarf::toUnsigned(die.find(dw::DW_AT_byte_size))) return *size;
        if (die.getTag() == dw::DW_TAG_pointer_type) return unit_.getAddressByteSize();
        return type_size(die.getAttributeValueAsReferencedDie(dw::DW_AT_type), depth + 1);
    }
};

bool has_dwarf_sections(const llvm::object::ObjectFile& object) {
    for (const llvm::object::SectionRef& s : object.sections()) {
        auto name = s.getName();
        if (!name) {
            llvm::consumeError(name.takeError());
            continue;
        }
        if (name->startswith(".debug_")) return true;
    }
    return false;
}

// What in the relocation sections would make LLVM end the process while
// the DWARF reader applies the debug relocations (it reads every entry and
// its symbol through accessors that call report_fatal_error): a size that
// is no whole number of entries, a symbol table that is none, a symbol
// index past its end. Such an object's debug information is not read.
std::optional<std::string> unusable_relocations(const llvm::object::ObjectFile& object) {
    const auto* elf = llvm::dyn_cast<llvm::object::ELF32LEObjectFile>(&object);
    if (!elf) return std::nullopt;
    const auto& file = elf->getELFFile();
    auto sections = file.sections();
    if (!sections) return llvm::toString(sections.takeError());
    for (const auto& s : *sections) {
        const bool rela = s.sh_type == llvm::ELF::SHT_RELA;
        if (!rela && s.sh_type != llvm::ELF::SHT_REL) continue;
        const uint64_t entry = rela ? sizeof(llvm::object::ELF32LE::Rela) : sizeof(llvm::object::ELF32LE::Rel);
        if (s.sh_entsize != entry || s.sh_size % entry != 0)
            return strprintf("relocation section of %u bytes with entries of %u", static_cast<unsigned>(s.sh_size),
                             static_cast<unsigned>(s.sh_entsize));
        auto symbols = file.getSection(s.sh_link);
        if (!symbols) return llvm::toString(symbols.takeError());
        const auto* table = *symbols;
        if (table->sh_type != llvm::ELF::SHT_SYMTAB || table->sh_entsize != sizeof(llvm::object::ELF32LE::Sym))
            return std::string("relocation section without a symbol table");
        const uint64_t count = table->sh_size / sizeof(llvm::object::ELF32LE::Sym);
        auto too_far = [&](const auto& entries) -> bool {
            for (const auto& r : entries)
                if (r.getSymbol(false) >= count) return true;
            return false;
        };
        bool bad = false;
        if (rela) {
            auto entries = file.relas(s);
            if (!entries) return llvm::toString(entries.takeError());
            bad = too_far(*entries);
        } else {
            auto entries = file.rels(s);
            if (!entries) return llvm::toString(entries.takeError());
            bad = too_far(*entries);
        }
        if (bad) return std::string("relocation naming a symbol past the symbol table");
    }
    return std::nullopt;
}

// A skeleton unit of -gsplit-dwarf: its types, variables and functions are
// in a .dwo file that only a debugger reads, so the records get no more than
// the skeleton holds. A skeleton that names no .dwo (clang's
// -gline-tables-only -gsplit-dwarf: its .dwo is empty) leaves nothing
// elsewhere: the line table is in the object.
std::optional<std::string> split_dwarf_warning(llvm::DWARFUnit& unit) {
    const DWARFDie die = unit.getUnitDIE(true);
    if (!die) return std::nullopt;
    auto dwo = die.find({dw::DW_AT_dwo_name, dw::DW_AT_GNU_dwo_name});
    if (!dwo) return std::nullopt;
    const std::string file = llvm::dwarf::toString(dwo, "");
    return "the debug information of this object is in " + (file.empty() ? std::string("a .dwo file") : "'" + file + "'") +
           " (-gsplit-dwarf), which is not read: the debug file gets only what the object itself holds";
}

}  // namespace

DwarfDebug read_dwarf_in_this_process(std::string_view contents, const ElfObject& elf) {
    DwarfDebug debug;
    auto buffer = llvm::MemoryBuffer::getMemBuffer(llvm::StringRef(contents.data(), contents.size()), "", false);
    auto object = llvm::object::ObjectFile::createObjectFile(buffer->getMemBufferRef());
    if (!object) {
        debug.warnings.push_back(llvm::toString(object.takeError()));
        return debug;
    }
    if (!has_dwarf_sections(**object)) return debug;
    if (std::optional<std::string> why = unusable_relocations(**object)) {
        debug.warnings.push_back(*why);
        return debug;
    }
    auto problem = [&](llvm::Error e) {
        std::string text = llvm::toString(std::move(e));
        if (debug.warnings.size() < kMaxWarnings &&
            std::find(debug.warnings.begin(), debug.warnings.end(), text) == debug.warnings.end())
            debug.warnings.push_back(text);
    };
    auto context = llvm::DWARFContext::create(**object, llvm::DWARFContext::ProcessDebugRelocations::Process,
                                              nullptr, "", problem, problem);
    SymbolFunctions symbol_functions(elf);
    std::vector<UnitReader> readers;
    debug.units.resize(static_cast<size_t>(std::distance(context->compile_units().begin(),
                                                         context->compile_units().end())));
    for (const auto& unit : context->compile_units()) {
        if (std::optional<std::string> warning = split_dwarf_warning(*unit)) problem(llvm::createStringError(
                                                                           llvm::inconvertibleErrorCode(), *warning));
        readers.emplace_back(*context, *unit, elf, symbol_functions, debug.units[readers.size()]).read();
    }
    // Every subprogram is known before a function of the symbol table may
    // take the place of one.
    for (UnitReader& reader : readers) reader.read_symbol_functions();
    return debug;
}

}  // namespace lodex::import
