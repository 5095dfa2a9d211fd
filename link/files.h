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

}  // namespace lodex
