#include "link/compressor/field_references.h"

#include "link/compressor/optimize.h"
#include "link/compressor/rewrite.h"
#include "link/link.h"
#include "util/format.h"

namespace lodex {

namespace {

enum class Place { Text, Vectors, FuncLit, Elsewhere };

Place place_of(const CompressorSetup& setup, const RelocatedField& f) {
    if (f.map == 0 && setup.text_block.contains(f.address)) return Place::Text;
    if (f.map == 2 && setup.vector_block.contains(f.address)) return Place::Vectors;
    if (f.map == 0 && setup.func_lit_block.contains(f.address)) return Place::FuncLit;
    return Place::Elsewhere;
}

[[noreturn]] void refuse_field(const RelocatedField& f, const std::string& why) {
    const char* area = f.place && f.place->area ? f.place->area->name.c_str() : "?";
    refuse_compression(strprintf("the %s at %#x in area '%s' (%s) names %#x: %s", field_kind_name(f.kind), f.address,
                                 area, f.describe().c_str(), f.value, why.c_str()));
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_field(uint8_t* p, FieldKind kind, uint32_t v) {
    put16(p, v);
    if (kind == FieldKind::Long32) put16(p + 2, v >> 16);
}

// A field of the text must lie inside one instruction, after its first
// word: one that starts an instruction, or runs past its end, means that the
// walk decoded data as code.
void check_field_in_text(const CompressorSetup& setup, const RelocatedField& f) {
    const CodeBlock& text = setup.text_block;
    const uint32_t fo = f.address - text.start_pc;
    const uint32_t a = instruction_start(text, fo);
    const uint32_t length = text.info[a].length;
    const bool jump_word = f.kind == FieldKind::Jump10 && fo == a && text.info[a].rel_jump;
    if (text.info[a].hole || (fo == a && !jump_word) || fo + f.width() > a + length)
        refuse_field(f, strprintf("it lies in data that the text walk decoded as the instruction at %#x",
                                  text.start_pc + a));
}

}  // namespace

bool field_followed_by_walk(const CompressorSetup& setup, const RelocatedField& f) {
    if (place_of(setup, f) != Place::Text) return false;
    const CodeBlock& text = setup.text_block;
    const uint32_t fo = f.address - text.start_pc;
    const uint32_t a = instruction_start(text, fo);
    const ByteInfo& bi = text.info[a];
    const uint32_t o = f.value - text.start_pc;
    if (bi.rel_jump) return f.kind == FieldKind::Jump10 && fo == a && text.targets[a] == o;
    return (bi.call_imm || bi.branch_imm) && !bi.outside_text && fo > a && text.targets[a] == o &&
           f.kind != FieldKind::PcRelative;
}

void mark_field_references(Link& lk, CompressorSetup& setup) {
    CodeBlock& text = setup.text_block;
    for (const RelocatedField& f : lk.fields.fields) {
        // An offset from code can reach past the text; what it names still
        // moves with the code.
        if (!text.contains(f.value)) {
            if (f.symbol && text.contains(f.base) && f.kind != FieldKind::PcRelative && f.kind != FieldKind::Jump10)
                refuse_field(f, strprintf("an address %+d bytes from '%s' cannot follow the code when it moves",
                                          static_cast<int32_t>(f.value - f.base), f.symbol->name.c_str()));
            continue;
        }
        const Place place = place_of(setup, f);
        if (f.kind == FieldKind::Byte) refuse_field(f, "a byte of a code address cannot follow the code when it moves");
        if ((f.kind == FieldKind::PcRelative || f.kind == FieldKind::Jump10) && place != Place::Text)
            refuse_field(f, "a PC-relative reference from outside the text cannot follow the code when it moves");
        // An offset into data of the code (a protected region, which moves
        // whole) is as good as its start.
        const bool into_data = text.info[f.value - text.start_pc].data && text.contains(f.base) &&
                               text.info[f.base - text.start_pc].data;
        if (f.symbol && !into_data) {
            const uint32_t at = symbol_value(lk, *f.symbol);
            if (at != f.value)
                refuse_field(f, strprintf("an address %+d bytes from '%s' cannot follow the code when it moves",
                                          static_cast<int32_t>(f.value - at), f.symbol->name.c_str()));
        } else if (f.section &&
                   (f.value < f.section->address || f.value - f.section->address > f.section->size)) {
            refuse_field(f, "it lies outside the section it refers to");
        }
        const uint32_t o = f.value - text.start_pc;
        if (text.info[o].hole) refuse_field(f, "the link wrote nothing there");
        if (text.info[o].continuation)
            refuse_field(f, strprintf("it lies inside the instruction at %#x", text.start_pc + instruction_start(text, o)));
        if (place == Place::Text) {
            check_field_in_text(setup, f);
            // The walk has counted the targets of jumps, calls and branches.
            if (field_followed_by_walk(setup, f)) continue;
            if (f.kind == FieldKind::Jump10)
                refuse_field(f, "the text walk decoded no jump there");
            // An operand naming code is moved with its instruction, never
            // into a created procedure.
            text.info[instruction_start(text, f.address - text.start_pc)].not_movable = true;
        }
        text.info[o].branch_target = true;
        text.info[o].code_target = true;
        if (!text.refs.empty()) ++text.refs[o];
    }
}

bool new_field_offset(const CompressorSetup& setup, const RelocatedField& f, uint32_t& offset) {
    const CodeBlock& text = setup.text_block;
    const uint32_t fo = f.address - text.start_pc;
    const uint32_t a = instruction_start(text, fo);
    // A call site or a tail's jump replaced the instruction that held it.
    if (text.info[a].deleted || text.info[a].call_site || text.info[a].tail_jump) return false;
    offset = text.new_offsets[a] + (fo - a);
    return true;
}

uint32_t moved_field_value(Link& lk, const CompressorSetup& setup, const TargetMap& map, const RelocatedField& f) {
    const CodeBlock& text = setup.text_block;
    const uint32_t target = text.start_pc + lookup_target(lk, map, f.value - text.start_pc).value_or(0);
    if (f.kind != FieldKind::PcRelative) return target;
    uint32_t offset = 0;
    new_field_offset(setup, f, offset);
    return target - (text.start_pc + offset);
}

void translate_fields(Link& lk, CompressorSetup& setup, const TargetMap& map) {
    const CodeBlock& text = setup.text_block;
    for (const RelocatedField& f : lk.fields.fields) {
        if (!text.contains(f.value)) continue;
        const Place place = place_of(setup, f);
        if (place == Place::Vectors || place == Place::FuncLit) continue;
        const uint32_t value = moved_field_value(lk, setup, map, f);
        if (place == Place::Text) {
            uint32_t offset;
            if (field_followed_by_walk(setup, f) || !new_field_offset(setup, f, offset)) continue;
            put_field(setup.result_block.bytes + offset, f.kind, value);
            continue;
        }
        Image& image = find_memory_map(lk, f.map);
        if (static_cast<uint64_t>(f.address) + f.width() > image.size) continue;
        save_image_bytes(setup, image, f.address, f.width());
        put_field(image.bytes.data() + f.address, f.kind, value);
    }
}

}  // namespace lodex
