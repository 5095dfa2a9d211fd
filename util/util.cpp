#include "util/util.h"

#include <filesystem>
#include <functional>
#include <unordered_map>

#include "util/read_file.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool ends_unquoted_word(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '"'; }

// Identity of a response file for the self-inclusion test.
std::string file_identity(const std::string& name) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::path(name), ec);
    return ec ? name : p.string();
}

}  // namespace

size_t split_arguments(std::string_view text, std::vector<std::string>& table, size_t i) {
    size_t pos = 0;
    const size_t n = text.size();
    for (;;) {
        while (pos < n && is_space(text[pos])) ++pos;
        if (pos >= n) return i;
        if (i >= ARGUMENT_TABLE_SIZE) throw RunExit(1, "argument table overflow\n");
        size_t start = pos;
        size_t end;
        bool quoted = text[start] == '"';
        if (quoted) {
            end = text.find('"', start + 1);
            if (end == std::string_view::npos) end = n;
        } else {
            end = start + 1;
            while (end < n && !ends_unquoted_word(text[end])) ++end;
        }
        std::string word = (quoted && end < n) ? std::string(text.substr(start + 1, end - start - 1))
                                               : std::string(text.substr(start, end - start));
        if (table.size() <= i) table.resize(i + 1);
        table[i] = std::move(word);
        ++i;
        // The closing quote counts as a blank: scanning resumes after it.
        pos = (quoted && end < n) ? end + 1 : end;
    }
}

std::vector<std::string> insert_environment_arguments(std::string_view text, std::vector<std::string> args) {
    std::vector<std::string> words;
    size_t n = split_arguments(text, words, 0);
    if (n == 0) return args;
    std::vector<std::string> result;
    result.reserve(args.size() + n);
    result.push_back(args.empty() ? std::string() : args[0]);
    result.insert(result.end(), words.begin(), words.begin() + static_cast<long>(n));
    if (!args.empty()) result.insert(result.end(), args.begin() + 1, args.end());
    return result;
}

namespace {

// One response file being expanded: its words and the next one to take.
// identities are the files this frame stands for among the ancestors of its
// words: its own, and those of frames that a lone "@" at their end left
// while it took its name from the words after them.
struct ResponseFrame {
    std::vector<std::string> words;
    size_t next = 0;
    std::vector<std::string> identities;
};

// Expands depth first with a stack of open frames, so that every word is
// moved once and a chain of nested files costs time linear in its length.
class ResponseExpansion {
public:
    explicit ResponseExpansion(const std::function<void(const std::string&)>& remove_at_exit)
        : remove_at_exit_(remove_at_exit) {}

    std::vector<std::string> run(std::vector<std::string> args) {
        std::vector<std::string> result;
        if (args.empty()) return result;
        result.push_back(std::move(args[0]));
        frames_.push_back(ResponseFrame{std::move(args), 1, {}});
        std::vector<std::string> left;
        while (take(left)) {
            std::string& word = words_of_top()[frames_.back().next++];
            if (word.empty() || word[0] != '@') {
                result.push_back(std::move(word));
                continue;
            }
            expand(word.substr(1));
        }
        return result;
    }

private:
    std::vector<std::string>& words_of_top() { return frames_.back().words; }

    // Pops finished frames; false when every word is taken. The identities
    // of popped frames go to left.
    bool take(std::vector<std::string>& left) {
        left.clear();
        while (!frames_.empty() && frames_.back().next >= frames_.back().words.size()) pop(left);
        return !frames_.empty();
    }

    void pop(std::vector<std::string>& left) {
        for (std::string& identity : frames_.back().identities) {
            leave(identity);
            left.push_back(std::move(identity));
        }
        frames_.pop_back();
    }

    void enter(const std::string& identity) { ++active_[identity]; }
    void leave(const std::string& identity) {
        auto it = active_.find(identity);
        if (it != active_.end() && --it->second == 0) active_.erase(it);
    }

    // text is the word after its "@".
    void expand(const std::string& text) {
        bool remove_after = !text.empty() && text[0] == '-';
        std::string name = text.substr(remove_after ? 1 : 0);
        // The ancestors of the "@" word: every open frame's files.
        std::vector<std::string> identities;
        if (name.empty()) {
            // A lone "@" takes the next word as the name, wherever it is:
            // frames that end before it still count as ancestors.
            std::vector<std::string> popped;
            if (take(popped)) name = words_of_top()[frames_.back().next++];
            identities = std::move(popped);
            for (const std::string& identity : identities) enter(identity);
        }
        std::string identity = file_identity(name);
        if (active_.count(identity)) throw RunExit(1, "response file " + name + " includes itself\n");

        std::string bytes;
        FileRead read = read_whole_file(name, bytes);
        // A directory is no response file, and none to remove.
        if (read.failure == FileRead::OPEN) throw RunExit(1, "can't open file " + name + "\n");
        // Registered before the words are split, so that every later exit
        // removes it.
        if (remove_after) remove_at_exit_(name);
        if (read.failure == FileRead::READ) throw RunExit(1, "can't open file " + name + "\n");

        std::vector<std::string> table;
        size_t count = 0;
        for (size_t start = 0; start < bytes.size();) {
            size_t end = bytes.find('\n', start);
            bool ended = end != std::string::npos;
            std::string line = bytes.substr(start, ended ? end - start : std::string::npos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Each line is split with its line feed, which a quote left open
            // takes into its word.
            if (ended) line.push_back('\n');
            count = split_arguments(line, table, count);
            start = ended ? end + 1 : bytes.size();
        }
        table.resize(count);
        identities.push_back(identity);
        enter(identity);
        frames_.push_back(ResponseFrame{std::move(table), 0, std::move(identities)});
    }

    const std::function<void(const std::string&)>& remove_at_exit_;
    std::vector<ResponseFrame> frames_;
    std::unordered_map<std::string, int> active_;  // identities of the open files, counted
};

}  // namespace

std::vector<std::string> expand_response_files(std::vector<std::string> args,
                                               const std::function<void(const std::string&)>& remove_at_exit) {
    return ResponseExpansion(remove_at_exit).run(std::move(args));
}

std::vector<std::string> expand_response_files(std::vector<std::string> args,
                                               std::vector<std::string>& delete_at_exit) {
    return expand_response_files(std::move(args), [&](const std::string& path) { delete_at_exit.push_back(path); });
}

char path_separator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

std::string normalize_path(std::string_view path, PathStyle style) {
    std::string out(path);
    char sep = path_separator(style);
    for (char& c : out)
        if (c == '/' || c == '\\') c = sep;
    if (!out.empty() && out.back() == sep) out.pop_back();
    return out;
}

bool is_explicit_path(std::string_view path, PathStyle style) {
    std::string p = normalize_path(path, style);
    char sep = path_separator(style);
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!p.empty() && p[0] == sep) return true;
    if (p.size() >= 2 && letter(p[0]) && p[1] == ':') return true;
    std::string dotdot = std::string("..") + sep, dot = std::string(".") + sep;
    return p.rfind(dotdot, 0) == 0 || p.rfind(dot, 0) == 0;
}

std::string path_in_directory(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    std::string path = dir;
    path += path_separator();
    path += name;
    return path;
}

std::string replace_extension(std::string_view name, std::string_view extension) {
    std::string out(name);
    // Only the last path component has an extension: "build.d/app" has none.
    size_t component = out.find_last_of("/\\");
    size_t dot = out.rfind('.');
    if (dot != std::string::npos && (component == std::string::npos || dot > component)) out.erase(dot);
    out += extension;
    return out;
}

}  // namespace lodex
