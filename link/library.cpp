#include "link/library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

#include "link/ar_archive.h"
#include "link/link.h"
#include "util/format.h"
#include "util/util.h"

namespace lodex {

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a text in pieces of at most LIBRARY_PIECE characters, the line feed
// included. Only a piece that begins a line is a record: the rest of an
// overlong line is data, never taken for ".end" or an S line.
class PieceReader {
public:
    explicit PieceReader(std::string_view text) : text_(text) {}

    // False at the end of the text.
    bool next() {
        begins_line_ = at_line_start_;
        std::string_view rest = text_.substr(at_, LIBRARY_PIECE);
        size_t lf = rest.find('\n');
        piece_ = lf == std::string_view::npos ? rest : rest.substr(0, lf + 1);
        piece_start_ = at_;
        at_ += piece_.size();
        at_line_start_ = ends_line();
        if (at_line_start_) ++lines_;
        return !piece_.empty();
    }

    // Reads past whatever is left of the line of the current piece.
    void finish_line() {
        while (!at_line_start_ && next()) {
        }
    }

    std::string_view piece() const { return piece_; }
    int lines() const { return lines_; }  // complete lines read so far
    bool ends_line() const { return !piece_.empty() && piece_.back() == '\n'; }
    // True for a piece that begins a line with this text.
    bool record(std::string_view start) const { return begins_line_ && piece_.starts_with(start); }

    size_t position() const { return at_; }  // of the next character to be read
    size_t piece_start() const { return piece_start_; }

private:
    std::string_view text_;
    size_t at_ = 0;
    size_t piece_start_ = 0;
    std::string_view piece_;
    bool begins_line_ = true;
    bool at_line_start_ = true;
    int lines_ = 0;
};

// An S line: the name after "S" and white space, up to the next white space;
// a reference when the next item starts with "R". A line that ends before a
// type letter follows its name is no symbol record and is not indexed (the
// passes report it when its module is read).
std::optional<IndexSymbol> parse_index_symbol(std::string_view piece) {
    size_t i = 1;
    while (i < piece.size() && is_white(piece[i])) ++i;
    size_t name_start = i;
    while (i < piece.size() && !is_white(piece[i])) ++i;
    if (i == name_start) return std::nullopt;
    IndexSymbol symbol;
    symbol.name = piece.substr(name_start, i - name_start);
    while (i < piece.size() && is_white(piece[i])) ++i;
    if (i == piece.size()) return std::nullopt;
    symbol.is_reference = piece[i] == 'R';
    return symbol;
}

IndexSymbol* keep_symbol(Link& lk, IndexSymbol symbol) {
    return &lk.libraries.symbols.emplace_back(std::move(symbol));
}

// The M line's text after "M" and white space, without its last character
// (the line feed). Text without a line end is reported; an empty text has
// nothing to remove.
std::string read_library_module_name(Link& lk, std::string_view piece) {
    size_t i = 1;
    while (i < piece.size() && is_white(piece[i])) ++i;
    std::string name(piece.substr(i));
    if (name.empty() || name.back() != '\n') diag_error(lk.diag, "incorrect module name format '%s'", name.c_str());
    if (!name.empty()) name.pop_back();
    return name;
}

bool readable_file(const std::string& path) {
    struct stat st{};
    return ::access(path.c_str(), R_OK) == 0 && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

enum class InputType { Object, Library, ElfObject, ElfArchive, Unknown };

InputType input_type(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return InputType::Unknown;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension == "o" || extension == "O") return InputType::Object;
    if (extension == "a" || extension == "A") return InputType::Library;
    return InputType::Unknown;
}

// An input read, and what it is: by its first bytes (ELF objects and ar
// archives), else by its extension.
struct ClassifiedInput {
    InputList::iterator entry;
    InputType type = InputType::Unknown;
    std::shared_ptr<const std::string> bytes;  // null: a library that could not be opened
    const ElfInput* elf = nullptr;             // an ELF object, once read
};

ClassifiedInput read_and_classify(Link& lk, InputList::iterator entry) {
    const std::string& name = entry->name;
    const InputType by_extension = input_type(name);
    ClassifiedInput input{entry, by_extension, nullptr, nullptr};
    FileRead result;
    if (by_extension == InputType::Library) {
        const std::string path = find_in_library_paths(lk, name);
        input.bytes = read_input_file(path, result);
        if (result.failure == FileRead::OPEN) {
            diag_error(lk.diag, "can't open library file '%s'%s", path.c_str(), system_reason(result.error).c_str());
            return input;
        }
        if (result.failure == FileRead::READ)
            diag_fatal(lk.diag, "cannot read '%s'%s", path.c_str(), system_reason(result.error).c_str());
    } else {
        input.bytes = read_input_file(name, result);
        if (result.failure != FileRead::NONE && by_extension == InputType::Unknown)
            diag_fatal(lk.diag, "unknown file type '%s'", name.c_str());
        if (result.failure == FileRead::OPEN)
            diag_fatal(lk.diag, "can't open file '%s'%s", name.c_str(), system_reason(result.error).c_str());
        if (result.failure == FileRead::READ)
            diag_fatal(lk.diag, "cannot read '%s'%s", name.c_str(), system_reason(result.error).c_str());
    }
    const std::string_view bytes = *input.bytes;
    if (import::looks_like_elf(bytes)) input.type = InputType::ElfObject;
    else if (bytes.starts_with(AR_MAGIC) || bytes.starts_with(AR_THIN_MAGIC)) input.type = InputType::ElfArchive;
    if (input.type == InputType::Unknown) diag_fatal(lk.diag, "unknown file type '%s'", name.c_str());
    return input;
}

// Writes all of text to the descriptor; false when anything was lost.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string temporary_directory(const Link& lk) {
    std::string dir = lk.env.tmpdir.value_or("");
    if (dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Makes the extract file under an unguessable name and registers it for
// removal before anything else can fail.
int create_extract_file(Link& lk) {
    std::string pattern = temporary_directory(lk) + "/lodex-lib-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) diag_fatal(lk.diag, "can't open temporary file '%s'", pattern.c_str());
    lk.libraries.extract_name = name.data();
    lk.temp_files.add(lk.libraries.extract_name);
    return fd;
}

}  // namespace

void add_library_path(Link& lk, const std::string& directory) {
    std::vector<std::string>& paths = lk.libraries.library_paths;
    if (paths.size() >= MAX_LIBRARY_PATHS) {
        diag_error(lk.diag, "No more than %d -L<path> allowed", static_cast<int>(MAX_LIBRARY_PATHS));
        return;
    }
    paths.push_back(normalize_path(directory));
}

std::string find_in_library_paths(Link& lk, const std::string& name) {
    const std::vector<std::string>& paths = lk.libraries.library_paths;
    if (paths.empty() || is_explicit_path(name)) {
        if (readable_file(name)) return name;
    } else {
        for (auto dir = paths.rbegin(); dir != paths.rend(); ++dir) {
            std::string path = path_in_directory(*dir, name);
            if (readable_file(path)) return path;
        }
    }
    diag_set_source(lk.diag, std::nullopt);
    diag_fatal(lk.diag, "Cannot open file '%s' in library path(s)", name.c_str());
}

void process_inputs(Link& lk) {
    std::vector<ClassifiedInput> inputs;
    for (auto entry = lk.inputs.begin(); entry != lk.inputs.end(); ++entry) {
        diag_set_source(lk.diag, std::nullopt);
        inputs.push_back(read_and_classify(lk, entry));
    }
    auto any = [&](std::initializer_list<InputType> types) {
        return std::any_of(inputs.begin(), inputs.end(), [&](const ClassifiedInput& i) {
            return std::find(types.begin(), types.end(), i.type) != types.end();
        });
    };
    const bool any_library = any({InputType::Library, InputType::ElfArchive});
    const bool any_elf = any({InputType::ElfObject, InputType::ElfArchive});
    // ELF objects are read ahead, all at once, and indexed in input order.
    std::vector<ClassifiedInput*> elf_objects;
    std::vector<InputFile*> elf_entries;
    for (ClassifiedInput& input : inputs) {
        if (input.type != InputType::ElfObject) continue;
        input.entry->contents = input.bytes;
        elf_objects.push_back(&input);
        elf_entries.push_back(&*input.entry);
    }
    const std::vector<ElfInput*> elf_read = read_elf_objects(lk, elf_entries);
    for (size_t n = 0; n < elf_read.size(); ++n) elf_objects[n]->elf = elf_read[n];
    // Without a library nothing can be pulled, and without ELF input no
    // weak symbol needs the other objects' definitions: the objects'
    // symbols need no index then. An ELF object's definitions matter
    // only to what can be pulled (a weak ELF definition yields to the
    // strong ones among the ELF objects without the index).
    const bool index = any_library || any_elf;
    for (ClassifiedInput& input : inputs) {
        diag_set_source(lk.diag, std::nullopt);
        InputFile& entry = *input.entry;
        switch (input.type) {
        case InputType::Object:
            entry.contents = input.bytes;
            if (index) scan_object(lk, input.bytes);
            continue;
        case InputType::ElfObject:
            add_elf_object(lk, *input.elf, any_library);
            continue;
        case InputType::Library:
            if (input.bytes) {
                diag_set_source(lk.diag, entry.name);
                index_library(lk, input.bytes);
            }
            break;
        default:
            index_elf_archive(lk, entry.name, input.bytes);
            break;
        }
        lk.inputs.erase(input.entry);
    }
    diag_set_source(lk.diag, std::nullopt);
    const bool extract = lk.diag.error_count == 0 && any_library;
    if (extract) pull_modules(lk, lk.libraries.object_references);
    if (any_elf) convert_elf_inputs(lk);
    if (!extract) return;

    // The extract file is written for the record, through the descriptor
    // mkstemp gave; the passes read its bytes from memory.
    int fd = create_extract_file(lk);
    InputFile& extract_entry = lk.inputs.emplace_back(lk.libraries.extract_name, INPUT_EXTRACT);
    auto text = std::make_shared<std::string>();
    write_extract(lk, *text);
    extract_entry.contents = text;
    bool written = write_all(fd, *text);
    if (::close(fd) != 0) written = false;
    if (!written) diag_fatal(lk.diag, "can't write temporary file '%s'", lk.libraries.extract_name.c_str());
}

void scan_object(Link& lk, std::shared_ptr<const std::string> bytes) {
    std::string_view text = *bytes;
    lk.libraries.scanned_bytes.push_back(std::move(bytes));
    PieceReader reader(text);
    while (reader.next()) {
        if (!reader.record("S")) continue;
        std::optional<IndexSymbol> symbol = parse_index_symbol(reader.piece());
        if (!symbol) continue;
        IndexSymbol* kept = keep_symbol(lk, std::move(*symbol));
        if (kept->is_reference) lk.libraries.object_references.push_back(kept);
        else index_define(lk, *kept, nullptr);
    }
}

void index_library(Link& lk, std::shared_ptr<const std::string> bytes) {
    Libraries& libs = lk.libraries;
    std::string_view text = *bytes;
    libs.scanned_bytes.push_back(std::move(bytes));
    PieceReader reader(text);
    // Messages locate the library line, as they locate an object line in
    // the passes.
    auto next = [&] {
        bool more = reader.next();
        lk.diag.line_number = reader.lines();
        return more;
    };
    lk.diag.line_number = 0;
    while (next()) {
        if (!reader.record(".start")) {
            diag_error(lk.diag, "bad library file, module start expected");
            return;
        }
        reader.finish_line();
        LibraryModule& module = libs.records.emplace_back();
        module.library = text;
        module.start_offset = reader.position();
        bool header_seen = false;
        bool name_seen = false;
        bool ended = false;
        while (next()) {
            if (reader.record(".end")) {
                module.end_offset = reader.piece_start();
                reader.finish_line();
                ended = true;
                break;
            }
            if (reader.record("S")) {
                std::optional<IndexSymbol> symbol = parse_index_symbol(reader.piece());
                if (!symbol) continue;
                IndexSymbol* kept = keep_symbol(lk, std::move(*symbol));
                if (kept->is_reference) module.references.push_back(kept);
                else index_define(lk, *kept, &module);
            } else if (reader.record("H")) {
                header_seen = true;
            } else if (reader.record("M")) {
                module.name = read_library_module_name(lk, reader.piece());
                name_seen = true;
            }
        }
        if (!ended) {
            if (name_seen)
                diag_error(lk.diag, "bad library file, module end expected '%s'", module.name.c_str());
            else
                diag_error(lk.diag, "bad library file, module end expected (the module has no M line)");
            return;
        }
        if (!header_seen) {
            diag_error(lk.diag, "missing header");
            return;
        }
        if (!name_seen) {
            diag_error(lk.diag, "missing module");
            return;
        }
        libs.modules.push_back(&module);
    }
}

void index_define(Link& lk, IndexSymbol& symbol, LibraryModule* owner) {
    symbol.owner = owner;
    NameIndex<IndexSymbol>& index = lk.libraries.index;
    const uint64_t hash = index.hash_of(symbol.name);
    if (!index.find(symbol.name, hash)) index.insert(&symbol, hash);
}

IndexSymbol* index_find(Link& lk, std::string_view name) {
    return lk.libraries.index.find(name, lk.libraries.index.hash_of(name));
}

void pull_modules(Link& lk, const std::vector<IndexSymbol*>& references) {
    // A work list instead of recursion: a long chain of modules, each needing
    // the next, must not exhaust the stack. The extract follows indexing
    // order, so the order of discovery does not show.
    std::vector<const std::vector<IndexSymbol*>*> work{&references};
    while (!work.empty()) {
        const std::vector<IndexSymbol*>* list = work.back();
        work.pop_back();
        for (const IndexSymbol* reference : *list) {
            IndexSymbol* definition = index_find(lk, reference->name);
            if (!definition || !definition->owner || definition->owner->pulled) continue;
            definition->owner->pulled = true;
            work.push_back(&definition->owner->references);
        }
    }
}

void write_extract(Link& lk, std::string& out) {
    for (const LibraryModule* module : lk.libraries.modules) {
        if (!module->pulled) continue;
        if (module->elf) out.append(module->converted);
        else out.append(module->library.substr(module->start_offset, module->end_offset - module->start_offset));
    }
}

std::string write_library_module(std::ostream& out, std::istream& object, const std::string& label) {
    std::string text((std::istreambuf_iterator<char>(object)), std::istreambuf_iterator<char>());
    if (object.bad()) return "cannot be read";
    if (!text.empty() && text.back() != '\n') text += '\n';
    bool header = false, name = false;
    size_t line_number = 0;
    for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
        ++line_number;
        std::string_view line = std::string_view(text).substr(start);
        if (line.starts_with(".start") || line.starts_with(".end"))
            return strprintf("line %zu starts with \"%s\", which would break the library apart", line_number,
                             line.starts_with(".start") ? ".start" : ".end");
        header = header || line.starts_with("H");
        name = name || line.starts_with("M");
    }
    if (!header) return "has no H record at the start of a line";
    if (!name) return "has no M record at the start of a line";
    out << ".start " << label << "\n" << text << ".end\n";
    return {};
}

}  // namespace lodex
