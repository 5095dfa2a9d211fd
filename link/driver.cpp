#include "link/driver.h"

#include <cmath>
#include <new>

#include "link/elfout.h"
#include "link/compressor/optimize.h"
#include "link/expr.h"
#include "link/files.h"
#include "link/hexout.h"
#include "link/mapfile.h"
#include "util/run_exit.h"
#include "util/util.h"

namespace lodex {

namespace {

std::vector<std::string> assemble_arguments(Link& lk, std::vector<std::string> argv) {
    if (lk.env.linker_opts) {
        std::string text = *lk.env.linker_opts;
        if (!text.empty() && text[0] == '"') {
            text.erase(0, 1);
            if (!text.empty()) text.pop_back();
        }
        argv = insert_environment_arguments(text, std::move(argv));
    }
    if (!argv.empty()) lk.invocation_name = argv[0];
    return expand_response_files(std::move(argv), [&lk](const std::string& path) { lk.temp_files.add(path); });
}

void prepare_inputs(Link& lk) {
    LinkOptions& o = lk.options;
    // Before any input: the device's vector base is known when objects are read.
    read_run_scripts(lk);
    if ((o.compress & COMPRESS_CODE) && o.rom_end > 0x10000) {
        diag_plain(lk.diag, "Info: Code Compression not (yet) compatible with MSP430X > 64K flash devices.\n"
                       "  No Code Compression will be performed.\n");
        o.compress &= ~COMPRESS_CODE;
    }
    if (o.no_startup == 0) {
        std::string path = find_in_library_paths(lk, o.startup_module);
        lk.inputs.push_front(InputFile{path, INPUT_NAMED});
        lk.inputs.push_back(InputFile{"libc430.a", INPUT_NAMED});
    }
    if (!lk.inputs.empty()) process_inputs(lk);
}

// The file each output format writes.
struct FormatFile {
    unsigned format;
    const char* extension;
    bool binary;
    std::unique_ptr<OutputFile> OutputStreams::*stream;
};

constexpr FormatFile kFormatFiles[] = {
    {FORMAT_IHX, "hex", false, &OutputStreams::hex},
    {FORMAT_COFF, "cof", true, &OutputStreams::coff},
    {FORMAT_S19, "s19", false, &OutputStreams::s19},
    {FORMAT_ELF, "elf", true, &OutputStreams::elf},
};

void open_outputs(Link& lk) {
    for (const FormatFile& f : kFormatFiles)
        if (lk.options.output_format & f.format)
            lk.outputs.*f.stream = create_output_file(lk, lk.options.base_name, f.extension, f.binary);
}

// Every file the run is to write, known from the options alone: however the
// run fails from here on, even by a signal before a file is created, no
// older file of these names is left to be taken for this link's result.
void expect_outputs(Link& lk) {
    const LinkOptions& o = lk.options;
    std::vector<const char*> extensions{"mp"};
    for (const FormatFile& f : kFormatFiles)
        if (o.output_format & f.format) extensions.push_back(f.extension);
    if (o.debug_level > 0) extensions.push_back("dbg");
    for (const char* extension : extensions) lk.output_files.expect(name_with_extension(o.base_name, extension));
}

// Memory-map size: the ROM end, half as large again with a compressor bit
// (x * 1.5 computed exactly as x + x / 2 in 64 bits).
uint32_t memory_map_size(const LinkOptions& o) {
    if (o.compress == 0) return o.rom_end;
    uint64_t size = static_cast<uint64_t>(o.rom_end) + o.rom_end / 2;
    return static_cast<uint32_t>(size);
}

void lay_out(Link& lk) {
    LinkOptions& o = lk.options;
    assign_addresses(lk);
    if (o.rom_end == 0) o.rom_end = (lk.areas.max_address + 0x3FF) & ~0x3FFu;
    create_memory_maps(lk, o.fill_byte, memory_map_size(o));
    lk.images.output_end = o.rom_end;
    report_undefined_symbols(lk, lk.diag.err);
}

void check_elim_area(Link& lk) {
    LinkOptions& o = lk.options;
    if (lk.diag.error_count != 0 || !(o.compress & COMPRESS_ELIM)) return;
    uint32_t value;
    std::string end_symbol = "__" + o.elim_area + "_end";
    if (!symbol_find_value(lk, end_symbol, value)) {
        diag_error(lk.diag, "Area '%s' does not exist.", o.elim_area.c_str());
        o.compress &= ~COMPRESS_ELIM;
    }
}

// The listing before compression, for comparing with the one after it.
void write_precompression_map(Link& lk) {
    if (lk.options.dump_level == 0 || lk.options.compress == 0) return;
    write_map_listing(lk, "mp2");
    close_output_file(lk, lk.outputs.map);
    // A -D listing is a diagnostic: it stays even when the link fails.
    keep_output_file(lk, name_with_extension(lk.options.base_name, "mp2"));
}

// Where the ROM counted by the summary begins: the text placement, or
// without one the address that allocation gave the text area.
uint32_t text_region_start(Link& lk) {
    if (lk.areas.text_start != 0xFFFFFFFF) return lk.areas.text_start;
    const Area* text = lk.areas.find("text");
    return text ? text->address : 0;
}

// Trimwise under its recovery point: a run that must be given up throws
// CompressorAbandoned, counts one error and leaves the image as linked.
void compress_code(Link& lk) {
    LinkOptions& o = lk.options;
    if (o.compress == 0 || lk.diag.error_count != 0) return;
    std::unique_ptr<CompressorSetup> setup = compressor_setup(lk);
    if (!setup) return;
    try {
        uint32_t saving = 0;
        std::optional<TargetMap> map = run_compressor(lk, *setup, o.base_name, saving);
        hand_back_compressor_result(lk, std::move(setup), std::move(map), saving);
    } catch (const CompressorRefused& refusal) {
        discard_refused_run(lk, *setup, refusal);
    } catch (const CompressorAbandoned&) {
        diag_count_error(lk.diag);
        if (o.compress & COMPRESS_CODE) diag_plain(lk.diag, "Trimwise optimizer not run.\n");
    }
}

void print_memory_summary(Link& lk) {
    uint32_t text_end;
    if (!symbol_find_value(lk, "__text_end", text_end)) text_end = lk.areas.max_address;
    // The end symbol is one past the last byte; max_address is the last
    // address, so a range filled to it still fits.
    if (uint64_t{text_end} > uint64_t{lk.areas.max_address} + 1)
        diag_fatal(lk.diag, "Not enough space in 'text' area. Total of %d bytes needed.", text_end);
    uint32_t total = lk.options.rom_end - text_region_start(lk);
    uint32_t ram_total = 0;
    uint32_t rom_total = area_totals(lk, ram_total);
    uint32_t product = rom_total * 100u;
    int percent = total != 0 ? static_cast<int>(std::ceil(static_cast<double>(product) / total)) : 0;
    diag_plain(lk.diag,
               "  ROM %d%% full. %d out of %d bytes used.\n"
               "  RAM %d bytes used (does not include stack usage).\n",
               percent, rom_total, total, ram_total);
}

void write_outputs(Link& lk, bool srecords_from_image) {
    merge_absolute_map(lk);
    write_map_listing(lk, "mp");
    // The debug walk feeds the COFF symbol and line tables as it goes.
    bool coff = (lk.options.output_format & FORMAT_COFF) != 0;
    if (coff) coff_begin(lk);
    if (lk.options.debug_level > 0) write_debug_file(lk);
    if (coff) coff_finish(lk);
    if (lk.options.output_format & FORMAT_IHX) write_hex(lk);
    if (lk.options.output_format & FORMAT_ELF) write_elf(lk);
    if (srecords_from_image) {
        write_srecords_from_image(lk);
        write_srecord_end(lk);
    }
    for (auto* file : {&lk.outputs.hex, &lk.outputs.s19, &lk.outputs.coff, &lk.outputs.elf, &lk.outputs.map})
        close_output_file(lk, *file);
}

}  // namespace

void assign_addresses(Link& lk) {
    const LinkOptions& o = lk.options;
    // The layout's messages name their area and module: the last line read
    // in the first pass has nothing to do with them.
    diag_set_source(lk.diag, std::nullopt);
    apply_global_definitions(lk);
    apply_script_symbols(lk);
    apply_placements(lk);
    define_stack_top(lk);
    if (o.rom_end != 0 && lk.areas.max_address > o.rom_end)
        diag_error(lk.diag, "Address out of range %d is larger than max address %d", lk.areas.max_address, o.rom_end);
    // The end of a -blit range is the last address text may reach (and
    // gives the ROM end): a lit range below the text range leaves text none.
    if (lk.areas.text_start != 0xFFFFFFFF && lk.areas.max_address < lk.areas.text_start)
        diag_error(lk.diag,
                   "the -blit range ends at %#x, below the text range that starts at %#x: the end of the lit "
                   "range is taken as the end of ROM, so place lit in ROM after text",
                   lk.areas.max_address, lk.areas.text_start);
    allocate_areas(lk);
    check_area_addresses(lk);
}

void store_relocated_record(Link& lk, const TextRecord& record, bool absolute) {
    write_record(lk, record, lk.msb_first, absolute ? 2 : 0);
    // With a compressor option the S-records come from the final image.
    if ((lk.options.output_format & FORMAT_S19) && lk.options.compress == 0) {
        LK_CHECK("lkmain", lk.outputs.s19 != nullptr);
        write_srecord(record, lk.msb_first, *lk.outputs.s19);
    }
}

PassState start_pass(Link& lk, int pass) {
    PassState state(pass);
    state.relocated = [&lk](const TextRecord& record, bool absolute) { store_relocated_record(lk, record, absolute); };
    return state;
}

void run_pass(Link& lk, int pass) {
    PassState state = start_pass(lk, pass);
    while (read_line(lk, state.reader)) dispatch_record(lk, state);
}

void link_main(Link& lk, std::vector<std::string> argv) {
    std::vector<std::string> words = assemble_arguments(lk, std::move(argv));
    parse_options(lk, words);
    if (lk.inputs.empty()) no_input_files(lk);
    expect_outputs(lk);
    // The options are final, and so is the input list: libraries have been
    // indexed and the modules they must give copied to the extract file.
    prepare_inputs(lk);
    open_outputs(lk);

    // The second pass writes the S-records as it relocates, unless Trimwise
    // may still change the code: then they come from the final image.
    const bool srecords_from_image = (lk.options.output_format & FORMAT_S19) && lk.options.compress != 0;
    run_pass(lk, 0);
    // Every module, area and symbol is known, with each section's size; no
    // address is assigned yet.
    lay_out(lk);
    // Every area and symbol address is final, and the memory images exist,
    // empty; undefined symbols have been reported.
    begin_field_record(lk);
    run_pass(lk, 1);
    // The images hold every relocated record, and the S-records of every
    // record are written.
    check_image_in_regions(lk);

    if ((lk.options.output_format & FORMAT_S19) && !srecords_from_image) write_srecord_end(lk);
    check_elim_area(lk);
    if (lk.options.debug_level > 0) resolve_debug_addresses(lk);
    write_precompression_map(lk);
    compress_code(lk);
    if (lk.diag.error_count == 0) print_memory_summary(lk);
    if (lk.diag.error_count != 0) throw RunExit(1);

    // No error so far: the outputs are written in full and closed.
    write_outputs(lk, srecords_from_image);
    if (lk.diag.error_count > 0) throw RunExit(1);
    // The link has succeeded: only now do its files take their names.
    commit_output_files(lk);
}

int run_link(const std::vector<std::string>& argv, const LinkEnvironment& env, std::ostream& out,
             std::ostream& err) {
    int status = 0;
    {
        Link lk(out, err, env);
        try {
            link_main(lk, argv);
        } catch (const RunExit& e) {
            if (!e.message.empty()) err << e.message << std::flush;
            status = e.status;
        } catch (const std::bad_alloc&) {
            err << lk.invocation_name << ": out of memory\n" << std::flush;
            status = 1;
        } catch (const std::exception& e) {
            err << "!E {linker} " << e.what() << "\n" << std::flush;
            status = -1;
        }
    }  // the Link's destructor closes every file and removes the temporary ones, and
       // unless the run succeeded its outputs and any older files of their names
    return status;
}

}  // namespace lodex
