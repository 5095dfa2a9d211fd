#include "link/library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "link/link.h"
#include "util/format.h"
#include "util/util.h"

namespace lodex {

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a stream in pieces of at most LIBRARY_PIECE characters, the line
// feed included. Only a piece that begins a line is a record: the rest of
// an overlong line is data, never taken for ".end" or an S line. The reader
// buffers blocks of its own, so it tracks the stream offset of what it
// hands out itself.
class PieceReader {
public:
    explicit PieceReader(std::istream& in) : buffer_(in.rdbuf()), block_(new char[kBlock]) {
        if (buffer_) {
            std::streamoff at = buffer_->pubseekoff(0, std::ios::cur, std::ios::in);
            block_offset_ = at < 0 ? 0 : at;
        }
    }

    // False at the end of the stream.
    bool next() {
        begins_line_ = at_line_start_;
        piece_.clear();
        while (piece_.size() < LIBRARY_PIECE && (used_ < filled_ || refill())) {
            const char* start = block_.get() + used_;
            size_t take = std::min(filled_ - used_, LIBRARY_PIECE - piece_.size());
            const void* lf = std::memchr(start, '\n', take);
            size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : take;
            piece_.append(start, n);
            used_ += n;
            if (lf) break;
        }
        at_line_start_ = ends_line();
        if (at_line_start_) ++lines_;
        return !piece_.empty();
    }

    // Reads past whatever is left of the line of the current piece.
    void finish_line() {
        while (!at_line_start_ && next()) {
        }
    }

    const std::string& piece() const { return piece_; }
    int lines() const { return lines_; }  // complete lines read so far
    bool ends_line() const { return !piece_.empty() && piece_.back() == '\n'; }
    // True for a piece that begins a line with this text.
    bool record(std::string_view start) const {
        return begins_line_ && std::string_view(piece_).substr(0, start.size()) == start;
    }

    // The stream offset of the next character to be read.
    std::streamoff position() const { return block_offset_ + static_cast<std::streamoff>(used_); }
    bool seek(std::streamoff offset) {
        at_line_start_ = true;
        used_ = filled_ = 0;
        block_offset_ = offset;
        return buffer_ && buffer_->pubseekpos(offset, std::ios::in) != std::streampos(std::streamoff(-1));
    }

private:
    static constexpr size_t kBlock = 16384;

    bool refill() {
        if (!buffer_) return false;
        block_offset_ += static_cast<std::streamoff>(filled_);
        used_ = 0;
        filled_ = static_cast<size_t>(std::max<std::streamsize>(0, buffer_->sgetn(block_.get(), kBlock)));
        return filled_ != 0;
    }

    std::streambuf* buffer_;
    std::unique_ptr<char[]> block_;
    size_t used_ = 0;
    size_t filled_ = 0;
    std::streamoff block_offset_ = 0;  // stream offset of block_[0]
    std::string piece_;
    bool begins_line_ = true;
    bool at_line_start_ = true;
    int lines_ = 0;
};

// An S line: the name after "S" and white space, up to the next white space;
// a reference when the next item starts with "R". A line that ends before a
// type letter follows its name is no symbol record and is not indexed (the
// passes report it when its module is read).
std::optional<IndexSymbol> parse_index_symbol(const std::string& piece) {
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
std::string read_library_module_name(Link& lk, const std::string& piece) {
    size_t i = 1;
    while (i < piece.size() && is_white(piece[i])) ++i;
    std::string name = piece.substr(i);
    if (name.empty() || name.back() != '\n') diag_error(lk.diag, "incorrect module name format '%s'", name.c_str());
    if (!name.empty()) name.pop_back();
    return name;
}

bool readable_file(const std::string& path) {
    struct stat st{};
    return ::access(path.c_str(), R_OK) == 0 && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

enum class InputType { Object, Library };

InputType classify_input(Link& lk, const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) diag_fatal(lk.diag, "unknown file type '%s'", name.c_str());
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension == "o" || extension == "O") return InputType::Object;
    if (extension == "a" || extension == "A") return InputType::Library;
    diag_fatal(lk.diag, "unknown file type '%s'", name.c_str());
}

void scan_object_file(Link& lk, InputFile& entry) {
    const std::string& name = entry.name;
    if (is_stream_input(name)) {
        entry.contents = read_stream_input(lk, name);
        std::istringstream bytes(*entry.contents);
        scan_object(lk, bytes);
        return;
    }
    errno = 0;
    std::ifstream file(name, std::ios::in | std::ios::binary);
    int error = errno;
    // A directory opens like a file but cannot be read.
    if (file.is_open() && !readable_file(name)) error = EISDIR;
    if (!file.is_open() || error == EISDIR)
        diag_fatal(lk.diag, "can't open file '%s'%s", name.c_str(), system_reason(error).c_str());
    scan_object(lk, file);
}

void index_library_file(Link& lk, const std::string& name) {
    std::string path = find_in_library_paths(lk, name);
    std::unique_ptr<std::istream> file;
    if (is_stream_input(path)) {
        file = std::make_unique<std::istringstream>(*read_stream_input(lk, path));
    } else {
        errno = 0;
        file = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
        if (!static_cast<std::ifstream&>(*file).is_open()) {
            diag_error(lk.diag, "can't open library file '%s'%s", path.c_str(), system_reason(errno).c_str());
            return;
        }
    }
    diag_set_source(lk.diag, name);
    std::istream& stream = *file;
    lk.libraries.open_files.push_back(std::move(file));
    index_library(lk, stream);
}

// An output stream over a file descriptor, so that the file mkstemp made is
// written through the descriptor it gave and never reopened by name.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(space_, space_ + sizeof space_); }
    ~DescriptorBuffer() override {
        if (fd_ >= 0) ::close(fd_);
    }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

    // Writes what is buffered and closes; false when anything was lost.
    bool close() {
        bool ok = drain();
        if (::close(fd_) != 0) ok = false;
        fd_ = -1;
        return ok;
    }

protected:
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const char* p = pbase();
        while (p < pptr()) {
            ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
        }
        setp(space_, space_ + sizeof space_);
        return true;
    }

    int fd_;
    char space_[4096];
};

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
            // An empty -L names the current directory, not the root.
            std::string path = dir->empty() ? name : strprintf("%s%c%s", dir->c_str(), path_separator(), name.c_str());
            if (readable_file(path)) return path;
        }
    }
    diag_set_source(lk.diag, std::nullopt);
    diag_fatal(lk.diag, "Cannot open file '%s' in library path(s)", name.c_str());
}

void process_inputs(Link& lk) {
    bool any_library = false;
    for (auto entry = lk.inputs.begin(); entry != lk.inputs.end();) {
        diag_set_source(lk.diag, std::nullopt);
        if (classify_input(lk, entry->name) == InputType::Object) {
            scan_object_file(lk, *entry);
            ++entry;
            continue;
        }
        index_library_file(lk, entry->name);
        any_library = true;
        entry = lk.inputs.erase(entry);
    }
    if (lk.diag.error_count != 0 || !any_library) return;

    int fd = create_extract_file(lk);
    DescriptorBuffer buffer(fd);
    lk.inputs.push_back(InputFile{lk.libraries.extract_name, INPUT_EXTRACT});
    pull_modules(lk, lk.libraries.object_references);
    std::ostream extract(&buffer);
    write_extract(lk, extract);
    extract.flush();
    bool written = extract.good();
    if (!buffer.close() || !written)
        diag_fatal(lk.diag, "can't write temporary file '%s'", lk.libraries.extract_name.c_str());
}

void scan_object(Link& lk, std::istream& stream) {
    PieceReader reader(stream);
    while (reader.next()) {
        if (!reader.record("S")) continue;
        std::optional<IndexSymbol> symbol = parse_index_symbol(reader.piece());
        if (!symbol) continue;
        IndexSymbol* kept = keep_symbol(lk, std::move(*symbol));
        if (kept->is_reference) lk.libraries.object_references.push_back(kept);
        else index_define(lk, *kept, nullptr);
    }
}

void index_library(Link& lk, std::istream& stream) {
    Libraries& libs = lk.libraries;
    PieceReader reader(stream);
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
        module.start_offset = reader.position();
        module.stream = &stream;
        bool header_seen = false;
        bool name_seen = false;
        bool ended = false;
        while (next()) {
            if (reader.record(".end")) {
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
    lk.libraries.index.try_emplace(symbol.name, &symbol);
}

IndexSymbol* index_find(Link& lk, std::string_view name) {
    auto found = lk.libraries.index.find(name);
    return found == lk.libraries.index.end() ? nullptr : found->second;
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

void write_extract(Link& lk, std::ostream& out) {
    for (const LibraryModule* module : lk.libraries.modules) {
        if (!module->pulled) continue;
        module->stream->clear();
        PieceReader reader(*module->stream);
        if (!reader.seek(module->start_offset))
            diag_fatal(lk.diag, "can't read library module '%s'", module->name.c_str());
        while (reader.next() && !reader.record(".end")) out.write(reader.piece().data(), reader.piece().size());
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
