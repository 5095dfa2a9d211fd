// The run-wide state of one link: what the link builds and the services of
// the run. A test can create a fresh Link and run a whole link in-process.
// The cursors of a pass over the inputs are not here: they live in the
// PassState (link/pass.h) that run_pass owns.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/coff.h"
#include "link/debug.h"
#include "link/diag.h"
#include "link/files.h"
#include "link/library.h"
#include "link/linker_script.h"
#include "link/areas.h"
#include "link/image.h"
#include "link/symbols.h"
#include "link/module.h"
#include "link/options.h"
#include "link/placement.h"
#include "link/relocated_fields.h"

namespace lodex {

// What the run takes from its process environment.
struct LinkEnvironment {
    std::optional<std::string> linker_opts;        // VRC430_LINKER_OPTS
    std::optional<std::string> source_date_epoch;  // SOURCE_DATE_EPOCH
    std::optional<std::string> tmpdir;             // TMPDIR

    static LinkEnvironment from_process();
};

// Files removed when the run ends, on every path (a fatal signal too).
struct TempFiles {
    TempFiles() = default;
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    ~TempFiles();
    void add(const std::string& path);
    std::vector<std::string> paths;
};

struct OutputStreams {
    std::unique_ptr<OutputFile> hex;   // FORMAT_IHX
    std::unique_ptr<OutputFile> s19;   // FORMAT_S19
    std::unique_ptr<OutputFile> coff;  // FORMAT_COFF
    std::unique_ptr<OutputFile> elf;   // FORMAT_ELF
    std::unique_ptr<OutputFile> map;
    std::unique_ptr<OutputFile> debug;  // debug_level > 0
};

struct CompressorRun;

// What a compressor run tells the map listing: whether code was replaced and
// where the created procedures start. Without a run they stay false and 0.
// After a run that changed the code, run keeps its blocks and target map
// for translate_address (link/compressor/optimize.h).
struct CompressorFacts {
    bool compressed = false;
    uint32_t procs_address = 0;
    std::shared_ptr<CompressorRun> run;
};

struct Link {
    Link(std::ostream& out, std::ostream& err, LinkEnvironment env = {})
        : out(out), diag(err), env(std::move(env)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Declared first so that they are destroyed last, after every stream
    // that may still hold one of their files open.
    TempFiles temp_files;
    OutputSet output_files;

    std::ostream& out;  // standard output: the usage table only
    Diagnostics diag;
    LinkEnvironment env;
    std::string invocation_name = "lodex";

    LinkOptions options;
    InputList inputs;

    // The byte order the last radix record set ("XH", "XL"): it holds across
    // files and passes, and for the -d character constants evaluated between
    // the passes.
    bool msb_first = false;

    ModuleList modules;
    SymbolTable symbols;
    AreaTable areas;
    Placements placements;
    LinkerScripts scripts;  // what the -T and -mmcu files said
    Images images;
    // Pass 1's record of the fields that touch the code Trimwise may change.
    RelocatedFields fields;
    Libraries libraries;
    OutputStreams outputs;
    CompressorFacts compressor;
    DebugInfo debug;
    CoffWriter coff;
};

}  // namespace lodex
