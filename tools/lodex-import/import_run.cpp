#include "tools/lodex-import/import_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "link/linker_script.h"
#include "link/import/elf_object.h"
#include "link/import/import_error.h"
#include "link/import/import_module.h"
#include "link/import/lodex_object.h"

namespace lodex::import {

namespace {

const char* const kUsage =
    "usage: lodex-import [options] input.o -o output.o\n"
    "       lodex-import [options] input.o... -o directory\n"
    "Converts ELF relocatable objects for the MSP430 into lodex object modules.\n"
    "  -o <path>              the output file, or with several inputs the output directory\n"
    "  --vector-base=<addr>   address of interrupt vector 1 (default 0xFFE0; vector 16 is the reset vector)\n"
    "  --mmcu=<device>        the vector base of the device: the origin of the vectors region of its memory.x,\n"
    "                         found in the -L folders, then in /usr/msp430/lib/ldscripts\n"
    "  -L<dir>                a folder of device folders for --mmcu\n"
    "  --keep-immediates      keep #function operands as they are instead of reading the address from\n"
    "                         a func_lit word (lodex then refuses -O and -elim for such a program)\n";

struct Command {
    std::vector<std::string> inputs;
    std::string output;
    ImportOptions options;
};

bool parse_number(const std::string& text, uint32_t& value) {
    try {
        size_t used = 0;
        unsigned long v = std::stoul(text, &used, 0);
        if (used != text.size() || v > 0xFFFF) return false;
        value = static_cast<uint32_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool parse_command(const std::vector<std::string>& args, Command& c, std::ostream& err) {
    std::string device;
    std::vector<std::string> device_paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") {
            if (i + 1 == args.size()) {
                err << "lodex-import: -o needs a path\n";
                return false;
            }
            c.output = args[++i];
        } else if (a.starts_with("--vector-base=")) {
            if (!parse_number(a.substr(14), c.options.vector_base) || (c.options.vector_base & 1)) {
                err << "lodex-import: --vector-base needs an even address up to 0xFFFE: '" << a.substr(14) << "'\n";
                return false;
            }
        } else if (a.starts_with("--mmcu=")) {
            device = a.substr(7);
        } else if (a.starts_with("-L") && a.size() > 2) {
            device_paths.push_back(a.substr(2));
        } else if (a == "-L" && i + 1 < args.size()) {
            device_paths.push_back(args[++i]);
        } else if (a == "--keep-immediates") {
            c.options.keep_immediates = true;
        } else if (a.starts_with("-")) {
            err << "lodex-import: unknown option '" << a << "'\n" << kUsage;
            return false;
        } else {
            c.inputs.push_back(a);
        }
    }
    if (c.inputs.empty() || c.output.empty()) {
        err << kUsage;
        return false;
    }
    if (!device.empty()) {
        try {
            c.options.vector_base = interrupt_vector_base(read_device_memory_map(device_paths, device));
        } catch (const ScriptError& e) {
            err << "lodex-import: " << e.file;
            if (e.line > 0) err << ":" << e.line;
            err << ": " << e.what() << "\n";
            return false;
        }
    }
    return true;
}

std::string output_path(const Command& c, const std::string& input) {
    if (c.inputs.size() == 1 && !std::filesystem::is_directory(c.output)) return c.output;
    return (std::filesystem::path(c.output) / (module_name_for(input) + ".o")).string();
}

// The files of one run: each is written under a temporary name first and
// all are renamed at the end, once every one was written, so that a reader
// never sees half an object and a run that fails changes no file of an
// output's name. (An output may replace its own input: nothing but a
// temporary file is ever removed.)
class OutputFiles {
public:
    explicit OutputFiles(std::ostream& err) : err_(err) {}
    ~OutputFiles() { discard(); }

    bool write(const std::string& path, const std::string& text) {
        const std::string temporary = path + ".tmp";
        std::ofstream out(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
        if (out) pending_.push_back({temporary, path});
        out << text;
        out.close();
        if (!out) {
            err_ << "lodex-import: " << path << ": cannot write the file\n";
            return false;
        }
        return true;
    }

    bool commit() {
        for (; !pending_.empty(); pending_.erase(pending_.begin())) {
            std::error_code ec;
            std::filesystem::rename(pending_.front().temporary, pending_.front().path, ec);
            if (ec) {
                err_ << "lodex-import: " << pending_.front().path << ": cannot write the file (" << ec.message()
                     << ")\n";
                return false;
            }
        }
        return true;
    }

    void discard() {
        for (const Pending& p : pending_) {
            std::error_code ignored;
            std::filesystem::remove(p.temporary, ignored);
        }
        pending_.clear();
    }

private:
    struct Pending {
        std::string temporary, path;
    };
    std::ostream& err_;
    std::vector<Pending> pending_;
};

}  // namespace

int run_import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Command c;
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        out << kUsage;
        return 0;
    }
    if (!parse_command(args, c, err)) return 1;
    if (c.inputs.size() > 1 && !std::filesystem::is_directory(c.output)) {
        err << "lodex-import: " << c.output << ": with several inputs -o names an existing directory\n";
        return 1;
    }
    // Inputs of one base name would become one output file, the last
    // silently replacing the others.
    std::map<std::string, std::string> output_of;  // output path -> the input it comes from
    for (const std::string& input : c.inputs) {
        const auto [claimed, fresh] = output_of.emplace(output_path(c, input), input);
        if (!fresh) {
            err << "lodex-import: " << input << ": its output " << claimed->first << " is also that of "
                << claimed->second << "\n";
            return 1;
        }
        // A directory in the way would fail only the renames at the end.
        if (std::filesystem::is_directory(claimed->first)) {
            err << "lodex-import: " << claimed->first << ": cannot write the file (" << std::strerror(EISDIR)
                << ")\n";
            return 1;
        }
    }

    std::vector<ElfObject> objects;
    std::vector<std::string> contents;  // each input's bytes, for its DWARF
    for (const std::string& input : c.inputs) {
        try {
            if (std::filesystem::is_directory(input)) throw ImportError("is a directory");
            contents.push_back(read_object_file(input));
            objects.push_back(parse_elf_object(contents.back()));
        } catch (const ImportError& e) {
            err << "lodex-import: " << input << ": " << printable(e.what()) << "\n";
            return 1;
        }
        collect_defined_names(objects.back(), objects.size() - 1, c.options);
    }
    // Every input is converted even after one failed, so that the run
    // reports all that is wrong; the outputs are kept only when none did.
    int status = 0;
    OutputFiles files(err);
    std::vector<std::string_view> bytes(contents.begin(), contents.end());
    std::vector<const ElfObject*> parsed;
    for (const ElfObject& o : objects) parsed.push_back(&o);
    const std::vector<DwarfDebug> debug = read_dwarf_debug_all(bytes, parsed);
    for (size_t n = 0; n < objects.size(); ++n) {
        const std::string& input = c.inputs[n];
        const std::string path = output_path(c, input);
        try {
            for (const std::string& w : debug[n].warnings)
                err << "lodex-import: " << input << ": warning: debug information: " << printable(w) << "\n";
            ImportResult result = import_module(objects[n], module_name_for(path), c.options, &debug[n], n);
            for (const std::string& w : result.warnings)
                err << "lodex-import: " << input << ": warning: " << printable(w) << "\n";
            std::ostringstream text;
            write_lodex_object(text, result.object);
            if (status == 0 && !files.write(path, text.str())) status = 1;
        } catch (const ImportError& e) {
            err << "lodex-import: " << input << ": " << printable(e.what()) << "\n";
            status = 1;
        }
    }
    if (status == 0 && !files.commit()) status = 1;
    return status;
}

}  // namespace lodex::import
