// Argument words from the environment, the command line and response
// files, and the path and name helpers shared by the tool chain.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

inline constexpr size_t ARGUMENT_TABLE_SIZE = 4196;

// Splits text into words and stores them in table from index first on;
// gives the index after the last word stored. A splitting run that reaches
// ARGUMENT_TABLE_SIZE words ends the run ("argument table overflow", 1).
size_t split_arguments(std::string_view text, std::vector<std::string>& table, size_t first);

// The words of text go after the program name, ahead of the other words.
std::vector<std::string> insert_environment_arguments(std::string_view text, std::vector<std::string> args);

// Expands every word that begins with "@" in place, recursively. Files named
// with "@-" are handed to remove_at_exit as soon as they are opened. A file
// that cannot be read, or that includes itself, ends the run with status 1.
std::vector<std::string> expand_response_files(std::vector<std::string> args,
                                               const std::function<void(const std::string&)>& remove_at_exit);
// The same, appending those files to delete_at_exit.
std::vector<std::string> expand_response_files(std::vector<std::string> args,
                                               std::vector<std::string>& delete_at_exit);

enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::Posix;
#endif

char path_separator(PathStyle style = kHostPathStyle);
// Every separator becomes the style's own ("\" on Windows; "/" on POSIX,
// where "\" is accepted too); one trailing separator is removed.
std::string normalize_path(std::string_view path, PathStyle style = kHostPathStyle);
// True for a path that names its directory itself: rooted, drive-letter,
// "./" or "../" (in either separator on POSIX, backslash forms on Windows).
bool is_explicit_path(std::string_view path, PathStyle style = kHostPathStyle);
// The name with its extension (from the last "." of its last path
// component) replaced by extension, which carries its own dot; appended
// when the name has none.
std::string replace_extension(std::string_view name, std::string_view extension);
// name inside the -L style directory dir; an empty dir names the current
// directory, not the root.
std::string path_in_directory(const std::string& dir, const std::string& name);

}  // namespace lodex
