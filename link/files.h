// Opening the files a link reads and writes, named from a base name and an
// extension.
#pragma once

#include <fstream>
#include <memory>
#include <string>

namespace lodex {

struct Link;

using FileStream = std::unique_ptr<std::fstream>;

// The name is base alone (extension null) or base "." extension. Mode "r"
// reads, "w" writes text, "wb" writes bytes. A failure is fatal:
// "cannot open '%s'" or "cannot create '%s'".
FileStream open_with_extension(Link& lk, const std::string& base, const char* extension, const char* mode);

std::string name_with_extension(const std::string& base, const char* extension);

// ": " and the system's words for error (errno), to follow a message that
// names a file; empty for 0.
std::string system_reason(int error);

// True for a path that names something other than a regular file or a
// directory: a pipe, a terminal, /dev/stdin. Such an input gives its bytes
// only once, so the link reads it into memory.
bool is_stream_input(const std::string& path);
// The whole of a stream input; a failure is fatal: "can't open file '%s'"
// or "cannot read '%s'", with the system's reason.
std::shared_ptr<const std::string> read_stream_input(Link& lk, const std::string& path);

// An output file that keeps its name, so that a failed write (a full disk)
// can be reported naming it instead of leaving a truncated file behind.
struct OutputFile : std::ofstream {
    std::string name;
};

// Creates base "." extension; a failure is fatal: "cannot create '%s'".
std::unique_ptr<OutputFile> create_output_file(Link& lk, const std::string& base, const char* extension,
                                               bool binary);

// Flushes and closes the file; any failed write since it was created is
// fatal: "cannot write '%s'". A null file is left alone.
void close_output_file(Link& lk, std::unique_ptr<OutputFile>& file);

}  // namespace lodex
