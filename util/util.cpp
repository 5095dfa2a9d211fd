#include "util/util.h"

#include <filesystem>
#include <fstream>
#include <set>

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

struct Word {
    std::string text;
    std::set<std::string> origins;  // response files whose expansion produced it
};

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

std::vector<std::string> expand_response_files(std::vector<std::string> args,
                                               std::vector<std::string>& delete_at_exit) {
    std::vector<Word> words;
    words.reserve(args.size());
    for (auto& a : args) words.push_back(Word{std::move(a), {}});

    size_t at = 1;
    for (;;) {
        while (at < words.size() && (words[at].text.empty() || words[at].text[0] != '@')) ++at;
        if (at >= words.size()) break;

        const std::string& word = words[at].text;
        bool remove_after = word.size() > 1 && word[1] == '-';
        std::string name = word.substr(remove_after ? 2 : 1);
        size_t consumed = 1;
        if (name.empty()) {
            if (at + 1 < words.size()) name = words[at + 1].text;
            consumed = at + 1 < words.size() ? 2 : 1;
        }

        std::set<std::string> origins = words[at].origins;
        std::string identity = file_identity(name);
        if (origins.count(identity)) throw RunExit(1, "response file " + name + " includes itself\n");

        std::ifstream in(name);
        if (!in) throw RunExit(1, "can't open file " + name + "\n");
        // Registered before the words are read, so that every later exit
        // removes it; a directory is no response file to remove.
        std::error_code ec;
        if (remove_after && !std::filesystem::is_directory(name, ec)) delete_at_exit.push_back(name);

        std::vector<std::string> table;
        size_t count = 0;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!in.eof()) line.push_back('\n');
            count = split_arguments(line, table, count);
        }
        // A directory opens like a file but gives a read error, not an
        // empty list of words.
        if (in.bad()) throw RunExit(1, "can't open file " + name + "\n");
        origins.insert(identity);

        std::vector<Word> expanded;
        expanded.reserve(words.size() + count);
        for (size_t k = 0; k < at; ++k) expanded.push_back(std::move(words[k]));
        for (size_t k = 0; k < count; ++k) expanded.push_back(Word{std::move(table[k]), origins});
        for (size_t k = at + consumed; k < words.size(); ++k) expanded.push_back(std::move(words[k]));
        words = std::move(expanded);
        // Words from the file are expanded in their turn, at their place.
    }

    std::vector<std::string> result;
    result.reserve(words.size());
    for (auto& w : words) result.push_back(std::move(w.text));
    return result;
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
