/*
 * Runs the compression over a linked program: compressor_setup cuts the text, func_lit and vector
 * ranges out of the memory maps as blocks and saves their bytes. run_compressor marks and
 * disassembles these blocks, deletes unused functions, shares tails, moves repeats into
 * procedures, rewrites the text and verifies the outcome; it gives a target map, or nothing when
 * the program stays as it is. hand_back_compressor_result then stores setup and map in
 * lk.compressor, moves the symbols and writes the new code into the image. Since the blocks are
 * windows onto the images, discard_refused_run must put the saved bytes back when a run is
 * refused.
 */
#include "link/compressor/optimize.h"

#include <algorithm>
#include <fstream>

#include "link/compressor/elimination.h"
#include "link/compressor/field_references.h"
#include "link/compressor/reachability.h"
#include "link/compressor/tails.h"
#include "link/compressor/repeats.h"
#include "link/compressor/verify.h"
#include "link/debug.h"
#include "link/link.h"
#include "util/format.h"
#include "util/run_exit.h"
#include "util/util.h"

namespace lodex {

namespace {

// Consistency reports name the source module whose line they give.
constexpr const char* kModule = "optimize";

// A symbol that exists but lacks SYM_DEFINED counts as absent. value is left untouched on failure,
// so a caller must test the result before reading it.
bool defined_value(Link& lk, const char* name, uint32_t& value) {
    const Symbol* s = symbol_lookup(lk, name, false);
    if (!s || !(s->flags & SYM_DEFINED)) return false;
    value = symbol_value(lk, *s);
    return true;
}

// A block over [start, start + size) of the image; where the image does not
// reach, every byte is a hole.
CodeBlock block_over(Image& image, uint32_t start, uint32_t size, bool full) {
    // The sum is taken in 64 bits so that it cannot wrap: start 0xFFFFFFF0 with size 0x20 gives
    // 0x100000010, which fails the test, where 32 bits would give 0x10 and pass.
    if (static_cast<uint64_t>(start) + size <= image.size) return make_block(image, start, size, full);
    // This overload takes size before start, the reverse of the call above, and gets no image
    // bytes to look onto.
    CodeBlock block = make_block(size, start, nullptr, nullptr, full);
    for (ByteInfo& bi : block.info) {
        bi.hole = true;
        bi.length = 1;
    }
    return block;
}

// With -elim:<area> the block takes in that area when it lies before 'text';
// gives the block's start and end.
void widen_for_elim_area(Link& lk, CompressorSetup& setup, uint32_t& start, uint32_t& end) {
    // Works on start and end in place and sets setup.widened only when the area really lies before
    // 'text'. The later layout check and symbol relocation rely on that flag to know whether the
    // area belongs to the block.
    const LinkOptions& o = lk.options;
    const Area* area = lk.areas.find(o.elim_area);
    LODEX_CHECK_TEXT(kModule, "ap != 0", area != nullptr);
    const uint32_t text_start = start;
    if (area->address > text_start) {
        diag_error(lk.diag, "area '%s' starting at %#x must locate before 'text' area starting at %#x\n  for -elim:%s switch.",
                   o.elim_area.c_str(), area->address, text_start, o.elim_area.c_str());
        // After the error the block still stretches to the end of the area, but start and widened
        // keep their values, so the area is not treated as one whose symbols move.
        end = area->address + area->size;
        return;
    }
    if (area->address == text_start) return;
    // Bytes between the area's end and 'text' would be decoded and moved as
    // code.
    const Image& map0 = find_memory_map(lk, 0);
    // Scans the gap only: with the area at 0x4000, size 0x100, and 'text' at 0x4200, it looks at
    // 0x4100 to 0x41FF. Unwritten bytes are harmless there, and the first written one is enough
    // for the error. The map0.size bound keeps the index inside the image.
    for (uint32_t a = area->address + area->size; a < text_start && a < map0.size; ++a) {
        if (!map0.written[a]) continue;
        diag_error(lk.diag, "address %#x between area '%s' and 'text' holds data\n  for -elim:%s switch.", a,
                   o.elim_area.c_str(), o.elim_area.c_str());
        break;
    }
    start = area->address;
    setup.widened = true;
}

// The symbols whose addresses the run moves: those of 'text' and of a
// widened -elim area. Absolute symbols (the -d definitions among them) name
// no code.
bool moves_with_the_code(const Symbol& s, const Area* text_area, const Area* elim_area) {
    // Callers pass a null elim_area unless the setup was widened; the symbols of that area then
    // stay where they are.
    if (!s.section || (s.flags & SYM_ABSOLUTE)) return false;
    return s.section->area == text_area || (elim_area && s.section->area == elim_area);
}

// Everything the link placed in 'text' must lie in the block: code before
// or after it would stay while what it calls, jumps to or falls into moves,
// and a block that starts inside an instruction decodes as other code.
void check_text_inside_block(Link& lk, const CompressorSetup& setup, const Area* text_area) {
    const CodeBlock& text = setup.text_block;
    // end is exclusive and held in 64 bits, so it stays correct for a block that touches the top
    // of the 32-bit range. The message text shows end - 1, the last byte inside.
    const uint64_t end = static_cast<uint64_t>(text.start_pc) + text.size;
    const std::string block = strprintf("(%#x to %#x)", text.start_pc, static_cast<uint32_t>(end - 1));
    for (const AreaSection* sec : text_area->sections)
        if (sec->size > 0 && (sec->address < text.start_pc || uint64_t{sec->address} + sec->size > end))
            refuse_compression(strprintf("the code of module '%s' at %#x to %#x in area 'text' reaches "
                                         "outside the code Trimwise would move %s",
                                         sec->module ? sec->module->name.c_str() : "?", sec->address,
                                         sec->address + sec->size - 1, block.c_str()));
    const Area* elim_area = setup.widened ? lk.areas.find(lk.options.elim_area) : nullptr;
    for (const Symbol& s : lk.symbols.storage) {
        if (!moves_with_the_code(s, text_area, elim_area)) continue;
        const uint32_t at = symbol_value(lk, s);
        // A symbol may sit exactly at end, as a label that closes the area does. With the block at
        // 0x4400 and size 0x200, 0x4600 is accepted and 0x4601 is refused. translate_address
        // allows the same one extra address.
        if (at < text.start_pc || at > end)
            refuse_compression(strprintf("symbol '%s' of area '%s' at %#x lies outside the code Trimwise would "
                                         "move %s",
                                         s.name.c_str(), s.section->area->name.c_str(), at, block.c_str()));
    }
}

// The rewrite moves code down over the whole block: it must hold the code
// of one address range, and nothing of another area.
void check_block_layout(Link& lk, const CompressorSetup& setup) {
    const CodeBlock& text = setup.text_block;
    const uint64_t end = static_cast<uint64_t>(text.start_pc) + text.size;
    const Area* text_area = lk.areas.find("text");
    if (text_area) {
        // The sections of 'text' by address, in runs without gaps.
        std::vector<std::pair<uint32_t, uint32_t>> spans;
        // Empty sections are left out, since one lying apart from the rest would count as an
        // address range of its own without holding any code.
        for (const AreaSection* sec : text_area->sections)
            if (sec->size > 0) spans.emplace_back(sec->address, sec->address + sec->size);
        std::sort(spans.begin(), spans.end());
        int ranges = spans.empty() ? 0 : 1;
        // Sorting makes it enough to compare each section with the one before it. If one ends at
        // 0x4503 (exclusive), a next start of 0x4504 is the padding byte and stays in the same
        // range, while 0x4505 opens a second one.
        for (size_t k = 1; k < spans.size(); ++k)
            if (spans[k].first > spans[k - 1].second + 1) ++ranges;  // an odd section is padded
        if (ranges > 1)
            refuse_compression(strprintf("the text lies in %d address ranges (%#x to %#x); the code of one range "
                                         "cannot move into another",
                                         ranges, text.start_pc, static_cast<uint32_t>(end - 1)));
        check_text_inside_block(lk, setup, text_area);
    }
    const Area* elim_area = setup.widened ? lk.areas.find(lk.options.elim_area) : nullptr;
    for (const Area* a : lk.areas.list) {
        // Empty areas occupy no bytes and absolute ones are exempt. The -elim area is exempt only
        // when the block was widened to take it in; otherwise it is refused like any other area
        // that overlaps.
        if (a == text_area || a == elim_area || a->size == 0 || (a->flags & A_ABS)) continue;
        // Both ranges are half open, so an area that ends exactly at text.start_pc or starts
        // exactly at end does not overlap.
        if (a->address < end && static_cast<uint64_t>(a->address) + a->size > text.start_pc)
            refuse_compression(strprintf("area '%s' at %#x lies inside the code Trimwise would move (%#x to %#x)",
                                         a->name.c_str(), a->address, text.start_pc, static_cast<uint32_t>(end - 1)));
    }
}

// Clears the whole old range before copying the result, so the bytes the run freed end up as
// unwritten fill: text of 0x1000 bytes and a result of 0xE00 leave 0x200 such bytes. Because of
// this order the result block must own its bytes; as a window onto the same range it would be
// wiped before the copy.
void write_result_into_image(Link& lk, const CompressorSetup& setup) {
    Image& map0 = find_memory_map(lk, 0);
    const CodeBlock& text = setup.text_block;
    const CodeBlock& result = setup.result_block;
    LODEX_CHECK(kModule, static_cast<uint64_t>(text.start_pc) + text.size <= map0.size);
    LODEX_CHECK(kModule, result.size <= text.size);
    const uint8_t fill = static_cast<uint8_t>(lk.options.fill_byte);
    for (uint32_t i = 0; i < text.size; ++i) {
        map0.written[text.start_pc + i] = 0;
        map0.bytes[text.start_pc + i] = fill;
    }
    for (uint32_t i = 0; i < result.size; ++i) {
        map0.bytes[result.start_pc + i] = result.bytes[i];
        // A hole in the result stays unwritten in the image, although its byte is copied too.
        map0.written[result.start_pc + i] = result.info[i].hole ? 0 : 1;
    }
}

// The repeat search and the created procedures; gives the bytes saved, or
// nothing (with its message) when no repeat is worth a procedure.
std::optional<uint32_t> abstract_repeats(Link& lk, CodeBlock& text, TargetMap& map, bool dump, CodeBlock& miniprocs,
                                         std::vector<Occurrence>& occurrences) {
    // The caller's map is replaced before any early return, so even when no repeat is found it
    // describes the text with the marks it carries now.
    map = build_target_map(text);
    std::unique_ptr<RepeatText> repeat_text = build_repeat_text(text);
    if (dump) st_print_stats(repeat_text->tree, lk.diag.err);
    {
        RepeatStore store(text.size / 32);
        enumerate_repeats(store, repeat_text->tree);
        std::vector<Repeat> repeats = select_repeats(lk, text, store);
        if (repeats.empty()) {
            diag_plain(lk.diag, "no worthwhile duplicate found\n");
            return std::nullopt;
        }
        // The tree has served its purpose once the repeats are enumerated and selected, so its
        // memory is released before the procedures are built.
        repeat_text.reset();
        miniprocs = build_procedures(text, repeats);
        // Must be taken inside this scope: repeats ends at the brace below, while the occurrences
        // go back to the caller for the rewrite.
        occurrences = list_occurrences(repeats);
    }  // the table, then the arena that held the positions
    // Signed, because the calls and the procedures can cost more than the removed copies save.
    // Below one byte, both outputs are emptied again so that the caller is not left with
    // procedures it will not use.
    const int64_t saved = repeat_saving(occurrences, miniprocs);
    if (saved < 1) {
        diag_plain(lk.diag, "Sorry. No code saving from using the Trimwise\n");
        miniprocs = CodeBlock{};
        occurrences.clear();
        return std::nullopt;
    }
    return static_cast<uint32_t>(saved);
}

}  // namespace

// Keeps both the bytes and their written flags, since a run changes both. A range that is empty or
// reaches past the image is skipped, matching block_over, which gives such a range no window onto
// the image. The record points at the image without owning it, so the image must outlive the
// setup.
void save_image_bytes(CompressorSetup& setup, Image& image, uint32_t address, uint32_t size) {
    if (size == 0 || static_cast<uint64_t>(address) + size > image.size) return;
    SavedBytes saved;
    saved.image = &image;
    saved.address = address;
    saved.bytes.assign(image.bytes.begin() + address, image.bytes.begin() + address + size);
    saved.written.assign(image.written.begin() + address, image.written.begin() + address + size);
    setup.saved.push_back(std::move(saved));
}

// Puts back bytes and written flags together, then empties the list, so a second call changes
// nothing.
void restore_image_bytes(CompressorSetup& setup) {
    // Latest first: a stretch saved twice gets its oldest bytes back.
    for (auto it = setup.saved.rbegin(); it != setup.saved.rend(); ++it) {
        std::copy(it->bytes.begin(), it->bytes.end(), it->image->bytes.begin() + it->address);
        std::copy(it->written.begin(), it->written.end(), it->image->written.begin() + it->address);
    }
    setup.saved.clear();
}

// Undoes what a refused run may have left behind: changed image bytes, SYM_ELIMINATED on the
// symbols gathered in setup.eliminated, and the compress options. Without the second step,
// functions still present in the restored image would stay marked as gone.
void discard_refused_run(Link& lk, CompressorSetup& setup, const CompressorRefused& refusal) {
    restore_image_bytes(setup);
    for (Symbol* s : setup.eliminated) s->flags &= static_cast<uint8_t>(~SYM_ELIMINATED);
    setup.eliminated.clear();
    diag_plain(lk.diag,
               "Info: Trimwise cannot be sure that the changed program would run like the linked one:\n"
               "  %s\n"
               "  No Code Compression and no unused code elimination will be performed.\n",
               refusal.reason.c_str());
    lk.options.compress = 0;
}

std::string dump_file_name(const std::string& base_name, const char* suffix) {
    return replace_extension(base_name, suffix);
}

// Gives null without a message when one of the four boundary symbols is not defined, and with a
// message when the text ends too high. Otherwise the blocks are built first and their ranges saved
// at once, before a later pass can write through them.
std::unique_ptr<CompressorSetup> compressor_setup(Link& lk) {
    uint32_t lit_start, lit_end, text_start, text_end;
    if (!defined_value(lk, "__func_lit_start", lit_start) || !defined_value(lk, "__func_lit_end", lit_end) ||
        !defined_value(lk, "__text_start", text_start) || !defined_value(lk, "__text_end", text_end))
        return nullptr;
    // text_end is exclusive, so text that ends exactly at the limit is still accepted.
    if (text_end > COMPRESS_ADDRESS_LIMIT) {
        diag_plain(lk.diag, "Info: Code Compression not (yet) compatible with MSP430X > 64K flash devices.\n"
                       "  No Code Compression will be performed.\n");
        return nullptr;
    }
    auto setup = std::make_unique<CompressorSetup>();
    // The vectors come from memory map 2, while the text and func_lit blocks come from map 0.
    setup->vector_block = block_over(find_memory_map(lk, 2), VECTOR_BLOCK_START, VECTOR_BLOCK_SIZE, true);
    Image& map0 = find_memory_map(lk, 0);
    // Bounds that are equal or reversed give size 0; a plain unsigned subtraction would wrap to a
    // huge size for reversed ones.
    setup->func_lit_block = block_over(map0, lit_start, lit_end > lit_start ? lit_end - lit_start : 0, false);

    uint32_t start = text_start, end = text_end;
    if ((lk.options.compress & COMPRESS_ELIM) && lk.options.elim_area != "text")
        widen_for_elim_area(lk, *setup, start, end);
    setup->text_block = block_over(map0, start, end > start ? end - start : 0, true);
    if (setup->widened)
        for (uint32_t i = 0; i < text_start - start; ++i) {
            // The marked bytes are the -elim area and the gap up to 'text', counted from the
            // block's start: with start 0x4000 and text_start 0x4200 they are the first 0x200
            // entries.
            setup->text_block.info[i].not_movable = true;
            setup->text_block.info[i].fixed = true;
        }
    // The blocks are windows onto the images that the run writes through.
    save_image_bytes(*setup, map0, setup->text_block.start_pc, setup->text_block.size);
    save_image_bytes(*setup, map0, setup->func_lit_block.start_pc, setup->func_lit_block.size);
    save_image_bytes(*setup, find_memory_map(lk, 2), setup->vector_block.start_pc, setup->vector_block.size);
    return setup;
}

// An empty result means that nothing is to change. saving counts the bytes won by tails and
// procedures but not deleted functions, so a run that only deletes gives a map together with a
// saving of 0.
std::optional<TargetMap> run_compressor(Link& lk, CompressorSetup& setup, const std::string& base_name,
                                        uint32_t& saving) {
    LinkOptions& o = lk.options;
    saving = 0;
    const bool dump = o.dump_level > 0;
    auto dump_name = [&](const char* suffix) -> std::optional<std::string> {
        if (!dump) return std::nullopt;
        return dump_file_name(base_name, suffix);
    };
    CodeBlock& text = setup.text_block;

    // Small text rules out only the compression; a requested elimination still goes ahead. The run
    // ends here when no other option bit is left.
    if ((o.compress & COMPRESS_CODE) && text.size < MIN_COMPRESS_SIZE) {
        diag_plain(lk.diag, "program code in 'text' area too small for worthwhile code compression\n");
        o.compress &= ~COMPRESS_CODE;
        if (o.compress == 0) return std::nullopt;
    }

    // Comes before the passes that mark the text, so a layout that cannot be moved is refused
    // before any work is spent on it.
    check_block_layout(lk, setup);
    Analysis an;
    disassemble_vectors(lk, setup.vector_block, dump_name(".vec"));
    mark_vector_targets(lk, setup.vector_block, &setup.func_lit_block, text);
    mark_protected_regions(lk, text);
    disassemble_block(lk, an, text, dump_name(".dis"));
    check_function_boundaries(lk, text);
    mark_field_references(lk, setup);
    keep_unreached_bytes_in_place(lk, text);

    // The occurrence listing is a help for reading the run; without its
    // file the run goes on.
    std::ofstream mini;
    if (dump) {
        // Unbuffered, so the listing holds everything written so far even if the run stops midway.
        // The request comes before open because common standard libraries ignore it once the file
        // is open.
        mini.rdbuf()->pubsetbuf(nullptr, 0);
        mini.open(dump_file_name(base_name, ".mini"), std::ios::out | std::ios::trunc);
    }
    std::ostream* mini_dump = mini.is_open() ? &mini : nullptr;

    TargetMap map = build_target_map(text);

    if (o.compress & COMPRESS_ELIM) {
        // -gc: whole functions that no root reaches; -elim: functions whose
        // entry nothing refers to.
        const uint32_t unused =
            o.reachability
                ? find_unreachable_functions(
                      lk, text, reachability_roots(lk, text, &setup.vector_block, &setup.func_lit_block),
                      setup.eliminated)
                : find_unused_entries(lk, text, setup.eliminated);
        // The deleting function has to match the finder used above: both choices depend on
        // o.reachability.
        if (unused > 0) {
            if (o.reachability) delete_unreachable_functions(lk, text);
            else delete_unused_code(lk, text);
        } else {
            diag_plain(lk.diag, "no dead symbol found\n");
            // From here on the bit stands for a deletion that took place, not one that was asked
            // for. The fallback after abstract_repeats and hand_back_compressor_result both read
            // it that way, so leaving it set would make an unchanged program look changed.
            o.compress &= ~COMPRESS_ELIM;
            if (o.compress == 0) return std::nullopt;
        }
    }

    const bool code = (o.compress & COMPRESS_CODE) != 0;
    uint32_t tail_saving = 0;
    std::vector<SharedTail> tails;
    if (code && o.shared_tails) {
        // Tail calls are marked first, and the shared tails are then selected from the text with
        // those marks in place. The two savings add up, and the map is rebuilt afterwards because
        // the marks have changed.
        tail_saving = mark_tail_calls(text, mini_dump);
        tails = select_shared_tails(text);
        tail_saving += mark_shared_tails(text, tails, mini_dump);
        map = build_target_map(text);
    }

    CodeBlock miniprocs;
    std::vector<Occurrence> occurrences;
    bool abstract = false;
    if (code) {
        // On failure miniprocs and occurrences are empty and abstract stays false, so the rewrite
        // below is given null for both. The run still goes on if a deletion or a tail saving
        // remains to be carried out.
        if (std::optional<uint32_t> saved = abstract_repeats(lk, text, map, dump, miniprocs, occurrences)) {
            abstract = true;
            saving = *saved;
        } else if (!(o.compress & COMPRESS_ELIM) && tail_saving == 0) {
            // With nothing deleted and no tail shared, nothing changes; a
            // deletion or shared tails stand on their own.
            return std::nullopt;
        }
    }
    // Added only now, because the repeat step assigns saving instead of adding to it.
    saving += tail_saving;

    // Taken before the rewrite and the field translation, so that verify_rewrite can set the words
    // as they were against the ones that result.
    const TableWords tables_before = save_table_words(setup);
    setup.result_block = rewrite_text(lk, text, abstract ? &miniprocs : nullptr, abstract ? &occurrences : nullptr,
                                      map, mini_dump);
    // Vector words and fields are adjusted only after the text has been rewritten. These steps
    // reach beyond the text, which is why compressor_setup saved the vector and func_lit ranges as
    // well.
    fix_vector_words(lk, setup.vector_block, &setup.func_lit_block, text, map);
    translate_fields(lk, setup, map);
    // Without procedures, none start where the text ends.
    setup.procs_address = text.start_pc + (abstract ? miniprocs.start_pc : setup.result_block.size);
    // Nothing of the rewrite reaches an output unless every reference
    // lands where it must.
    verify_rewrite(lk, setup, map, tables_before);

    if (dump) {
        diag_plain(lk.diag, "2nd disassembly\n");
        // The result block has byte information of its own, so the vector targets are marked again
        // on it, and a fresh Analysis keeps the first disassembly's findings out. By now the
        // vector words already hold the adjusted addresses.
        mark_vector_targets(lk, setup.vector_block, &setup.func_lit_block, setup.result_block);
        Analysis second;
        disassemble_block(lk, second, setup.result_block, dump_name(".ds2"));
        disassemble_vectors(lk, setup.vector_block, dump_name(".vc2"));
    }
    return map;
}

// Takes ownership of the setup. It lives on in lk.compressor.run only when the run is published;
// on either early return it is destroyed here, and symbols and image keep what they have.
void hand_back_compressor_result(Link& lk, std::unique_ptr<CompressorSetup> setup, std::optional<TargetMap> map,
                                 uint32_t saving) {
    LinkOptions& o = lk.options;
    const CodeBlock& text = setup->text_block;
    if (saving >= 1) {
        // The reduction is the one the two sizes printed show.
        const uint32_t before = text.size, after = setup->result_block.size;
        // Truncates to whole percent: from 10000 to 9250 bytes is 750 * 100 / 10000, shown as 7%.
        // The guard avoids a wrapped difference when the result is not smaller, and also a
        // division by zero, since before is then above 0.
        const uint32_t reduction = before > after ? static_cast<uint32_t>(uint64_t{before - after} * 100 / before) : 0;
        diag_plain(lk.diag, "%d %s before Code Compression, %d after. %d%% reduction.\n", static_cast<int>(before),
                   "bytes", static_cast<int>(after), static_cast<int>(reduction));
        lk.compressor.compressed = true;
    }
    if (!map) {
        // Nothing changes, so no function is gone from the image.
        o.compress = 0;
        for (Symbol* s : setup->eliminated) s->flags &= static_cast<uint8_t>(~SYM_ELIMINATED);
        return;
    }
    // A map with neither a saving nor a deletion behind it is dropped without being published.
    if (!lk.compressor.compressed && !(o.compress & COMPRESS_ELIM)) return;
    auto run = std::make_shared<CompressorRun>();
    // The local setup is null after this move, so the steps below must reach it through run.
    run->setup = std::move(setup);
    run->map = std::move(*map);
    lk.compressor.run = run;
    lk.compressor.procs_address = run->setup->procs_address;
    mark_deleted_lines(lk.debug, run->setup->text_block);
    // Looks up the published run at each call and holds lk by reference, so the Link must stay at
    // its address for as long as its debug data is used.
    lk.debug.translate = [&lk](uint32_t address) { return translate_address(lk, address); };
    relocate_text_symbols(lk, *run);
    // Comes last because text_block is a window onto the bytes overwritten here; the steps above
    // are still handed the block with its old contents.
    write_result_into_image(lk, *run->setup);
}

// Gives each symbol that moves with the code its new address, then adjusts the area sizes. In a
// widened run the result covers the -elim area and 'text' together, so the total has to be split
// between them.
void relocate_text_symbols(Link& lk, CompressorRun& run) {
    const CompressorSetup& setup = *run.setup;
    Area* text_area = lk.areas.find("text");
    LODEX_CHECK_TEXT(kModule, "rp", text_area != nullptr);
    Area* elim_area = setup.widened ? lk.areas.find(lk.options.elim_area) : nullptr;
    for (Symbol& s : lk.symbols.storage) {
        if (!moves_with_the_code(s, text_area, elim_area)) continue;
        const uint32_t old = symbol_value(lk, s);
        symbol_set_fixed_address(s, translate_address(lk, setup.text_block, run.map, old));
    }
    text_area->size = setup.result_block.size;
    if (!setup.widened) return;
    LODEX_CHECK_TEXT(kModule, "rp2", elim_area != nullptr);
    uint32_t text_start;
    // Read after the loop above, so that a relocated __text_start gives its new address, which is
    // the border between the two areas.
    if (symbol_find_value(lk, "__text_start", text_start))
        text_area->address = text_start;
    else
        diag_error(lk.diag, "__text_start does not exist");
    // With the -elim area at 0x4000, the new __text_start at 0x4180 and a result of 0x1000 bytes,
    // the area gets 0x180 and 'text' keeps 0xE80. The order matters: 'text' gives up the size just
    // computed here.
    elim_area->size = text_area->address - elim_area->address;
    text_area->size -= elim_area->size;
}

// Set by hand_back_compressor_result for a saving of at least one byte; a run that only deletes
// functions does not set it.
bool is_compressed(const Link& lk) { return lk.compressor.compressed; }

uint32_t created_procedures_address(const Link& lk) { return lk.compressor.procs_address; }

std::optional<uint32_t> translate_address(Link& lk, uint32_t address) {
    // Until a run is published the code has not moved, so an address stands for itself.
    if (!lk.compressor.run) return address;
    const CompressorRun& run = *lk.compressor.run;
    const CodeBlock& text = run.setup->text_block;
    // The lower bound is tested first, so the subtraction cannot wrap. An address outside the
    // block gives nothing instead of itself, so callers must handle the empty result; the address
    // just past the last byte is still translated, for end labels.
    if (address < text.start_pc || address - text.start_pc > text.size) return std::nullopt;
    return translate_address(lk, text, run.map, address);
}

}  // namespace lodex
