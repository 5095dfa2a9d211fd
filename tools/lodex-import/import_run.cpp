#include "tools/lodex-import/import_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "link/linker_script.h"
#include "link/import/elf_object.h"
#include "link/import/import_error.h"
#include "link/import/import_module.h"
#include "link/import/lodex_object.h"
#include "util/parallel.h"
#include "util/read_file.h"
#include "util/signal_cleanup.h"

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
    "                         a func_lit word (lodex then refuses -O and -elim for such a program)\n"
    "  --threads=<n>          convert on n threads (default: one per two inputs, at most one per core and 8);\n"
    "                         the output is the same on any number\n";

// More threads than this gain nothing: the file system makes the creates
// in one directory one at a time. A thread is worth starting for a few
// inputs.
constexpr size_t kMaxThreads = 8;
constexpr size_t kInputsPerThread = 2;

struct Command {
    std::vector<std::string> inputs;
    std::string output;
    ImportOptions options;
    size_t threads = 0;  // 0: as many as the inputs are worth
};

// Base 0 lets stoul take hex and octal as well as decimal: "0xFFE0" and "65504" both give 65504.
// The used count refuses trailing characters, as in "12z"; an empty text or one too large for
// stoul makes it throw, which also gives false. value is written only on success.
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
        } else if (a.starts_with("--threads=")) {
            uint32_t n = 0;
            if (!parse_number(a.substr(10), n) || n == 0 || n > 256) {
                err << "lodex-import: --threads needs a number from 1 to 256: '" << a.substr(10) << "'\n";
                return false;
            }
            c.threads = n;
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

// A path that cannot be looked at (too long, a folder it passes that may
// not be read) is no directory: writing the file then fails, naming it.
bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string output_path(const Command& c, bool into_directory, const std::string& input) {
    if (!into_directory) return c.output;
    return (std::filesystem::path(c.output) / (module_name_for(input) + ".o")).string();
}

// The names in dir that are directories, or links to one, as a stat of
// each would find them: one listing costs a few system calls where a stat
// of every output costs one each.
std::set<std::string> directories_in(const std::string& dir) {
    std::set<std::string> found;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return found;  // what cannot be listed fails the writes, naming the file
    while (const dirent* entry = ::readdir(listing)) {
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            directory = ::fstatat(::dirfd(listing), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (directory) found.insert(entry->d_name);
    }
    ::closedir(listing);
    return found;
}

// The files of one run: each output is written under its temporary name
// (its own name and ".tmp") and all are renamed at the end, once every one
// was written, so that a reader never sees half an object and a run that
// fails changes no file of an output's name. The temporaries go however the
// run ends, a fatal signal included. (An output may replace its own input:
// nothing but a temporary file is ever removed.)
class OutputFiles {
public:
    explicit OutputFiles(std::vector<std::string> paths) : paths_(std::move(paths)), written_(paths_.size()) {
        for (const std::string& p : paths_) temporaries_.push_back(p + ".tmp");
        // Registered before any exists, so that no signal leaves one behind;
        // here and in the destructor, while no other thread of the run is
        // alive, since a handler may run on any thread.
        signal_cleanup_add(temporaries_);
    }
    ~OutputFiles() {
        for (size_t n = 0; n < paths_.size(); ++n)
            if (written_[n]) ::unlink(temporaries_[n].c_str());
        signal_cleanup_remove(temporaries_);
    }
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Writes output n's temporary; gives the system's reason for a failure,
    // or 0. Runs on several threads at once, each on its own n.
    int write(size_t n, std::string_view text) {
        int fd;
        do fd = ::open(temporaries_[n].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return errno;
        written_[n] = 1;
        int error = 0;
        for (size_t done = 0; done < text.size();) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) {
                error = errno;
                break;
            }
            done += static_cast<size_t>(wrote);
        }
        if (::close(fd) != 0 && error == 0) error = errno;
        return error;
    }

    // Gives every written output its name, in order; false, with the
    // message, when a rename fails.
    bool commit(std::ostream& err) {
        for (size_t n = 0; n < paths_.size(); ++n) {
            if (!written_[n]) continue;
            if (std::rename(temporaries_[n].c_str(), paths_[n].c_str()) != 0) {
                err << "lodex-import: " << paths_[n] << ": cannot write the file (" << std::strerror(errno) << ")\n";
                return false;
            }
            written_[n] = 0;
        }
        return true;
    }

private:
    std::vector<std::string> paths_, temporaries_;
    std::vector<char> written_;  // a temporary of this output exists (char: set from several threads)
};

// What one input gives: its bytes and ELF records, or the message that
// refuses it.
struct Input {
    std::string bytes;
    ElfObject object;
    std::string refused;
};

void read_input(const std::string& path, Input& input) {
    const FileRead read = read_whole_file(path, input.bytes);
    if (read.failure == FileRead::OPEN && read.error == EISDIR) {
        input.refused = "is a directory";
    } else if (!read.ok()) {
        input.refused = read.failure == FileRead::OPEN ? "cannot open the file" : "cannot read the file";
    } else {
        try {
            input.object = parse_elf_object(input.bytes);
        } catch (const ImportError& e) {
            input.refused = printable(e.what());
        }
    }
}

// What the conversion of one input gives: its messages, in the order they
// are printed, and whether its output was written.
struct Conversion {
    std::string messages;
    bool converted = false;
    int write_error = 0;  // the system's reason the write failed
};

}  // namespace

int run_import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Command c;
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        out << kUsage;
        return 0;
    }
    if (!parse_command(args, c, err)) return 1;
    const bool into_directory = is_directory(c.output);
    if (c.inputs.size() > 1 && !into_directory) {
        err << "lodex-import: " << c.output << ": with several inputs -o names an existing directory\n";
        return 1;
    }
    // Inputs of one base name would become one output file, the last
    // silently replacing the others.
    std::vector<std::string> paths;
    std::map<std::string, std::string> output_of;  // output path -> the input it comes from
    for (const std::string& input : c.inputs) {
        paths.push_back(output_path(c, into_directory, input));
        const auto [claimed, fresh] = output_of.emplace(paths.back(), input);
        if (!fresh) {
            err << "lodex-import: " << input << ": its output " << claimed->first << " is also that of "
                << claimed->second << "\n";
            return 1;
        }
    }
    // A directory in the way would fail only the renames at the end.
    const bool listed = paths.size() > 1;
    const std::set<std::string> directories = listed ? directories_in(c.output) : std::set<std::string>{};
    for (const std::string& path : paths) {
        // (One output not into a directory is -o itself, just seen to be none.)
        if (listed ? directories.contains(std::filesystem::path(path).filename().string())
                   : into_directory && is_directory(path)) {
            err << "lodex-import: " << path << ": cannot write the file (" << std::strerror(EISDIR) << ")\n";
            return 1;
        }
    }

    // Each input is read and checked on its own, several at once; the first
    // refused, in the order given, ends the run.
    // (Too few inputs for a second thread need no count of the processors.)
    size_t threads = c.threads;
    if (threads == 0)
        threads = c.inputs.size() < 2 * kInputsPerThread ? 1
                                                         : threads_for(c.inputs.size(), kInputsPerThread, kMaxThreads);
    std::vector<Input> inputs(c.inputs.size());
    parallel_for(inputs.size(), threads, [&](size_t n) { read_input(c.inputs[n], inputs[n]); });
    for (size_t n = 0; n < inputs.size(); ++n) {
        if (!inputs[n].refused.empty()) {
            err << "lodex-import: " << c.inputs[n] << ": " << inputs[n].refused << "\n";
            return 1;
        }
        collect_defined_names(inputs[n].object, n, c.options);
    }
    std::vector<std::string_view> bytes;
    std::vector<const ElfObject*> parsed;
    for (const Input& input : inputs) {
        bytes.push_back(input.bytes);
        parsed.push_back(&input.object);
    }
    const std::vector<DwarfDebug> debug = read_dwarf_debug_all(bytes, parsed);

    // Every input is converted even after one failed, so that the run
    // reports all that is wrong; the outputs are kept only when none did.
    // The conversions run at once, each on its own input; their messages
    // come out in the order of the inputs, as one conversion after the
    // other would print them.
    OutputFiles files(paths);
    std::vector<Conversion> conversions(inputs.size());
    parallel_for(inputs.size(), threads, [&](size_t n) {
        const std::string& input = c.inputs[n];
        std::ostringstream messages;
        try {
            for (const std::string& w : debug[n].warnings)
                messages << "lodex-import: " << input << ": warning: debug information: " << printable(w) << "\n";
            ImportResult result = import_module(inputs[n].object, module_name_for(paths[n]), c.options, &debug[n], n);
            for (const std::string& w : result.warnings)
                messages << "lodex-import: " << input << ": warning: " << printable(w) << "\n";
            conversions[n].converted = true;
            conversions[n].write_error = files.write(n, lodex_object_text(result.object));
        } catch (const ImportError& e) {
            messages << "lodex-import: " << input << ": " << printable(e.what()) << "\n";
        }
        conversions[n].messages = std::move(messages).str();
    });
    int status = 0;
    for (size_t n = 0; n < conversions.size(); ++n) {
        const Conversion& done = conversions[n];
        err << done.messages;
        if (!done.converted) {
            status = 1;
        } else if (status == 0 && done.write_error) {
            // One after the other, nothing would be written after a failure.
            err << "lodex-import: " << paths[n] << ": cannot write the file (" << std::strerror(done.write_error)
                << ")\n";
            status = 1;
        }
    }
    if (status == 0 && !files.commit(err)) status = 1;
    return status;
}

}  // namespace lodex::import
