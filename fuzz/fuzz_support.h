// What the fuzz targets share: a scratch directory for the files a link
// reads and writes, made once per process, and whole-file writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lodex::fuzz {

// A directory of this process's own under the system's temporary
// directory; it lives until the process ends.
const std::string& scratch_dir();

// Writes bytes to name inside the scratch directory and gives its path.
std::string write_scratch(const std::string& name, std::string_view bytes);

// One whole in-process link of argv, its temporary files in the scratch
// directory and its messages discarded.
void run_quiet_link(const std::vector<std::string>& argv);

// An input split at its first line that begins with ".start": the object
// text before it, a library's text from it on (empty when there is none).
struct ObjectAndLibrary {
    std::string_view object;
    std::string_view library;
};

inline ObjectAndLibrary split_object_and_library(std::string_view text) {
    size_t split = text.rfind(".start", 0) == 0 ? 0 : text.find("\n.start");
    if (split == std::string_view::npos) return {text, {}};
    // The object keeps its last line end: the library starts on the
    // ".start" line itself, as a library file must.
    if (split > 0) ++split;
    return {text.substr(0, split), text.substr(split)};
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace lodex::fuzz
