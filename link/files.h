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
