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
// directory and its messages kept quiet, checked for what every link
// promises on any input: it succeeds with no error reported, or it ends
// with a message and its status (1, or -1 for a fatal error). A finding
// aborts the process with the messages printed:
//   - an exception other than the run's typed end escapes the link;
//   - an internal consistency check or internal error on input that
//     passed every reader's checks (no error reported before it);
//   - status 0 after an error was reported.
//   - a failed link that says nothing.
struct LinkOutcome {
    int status = 0;
    int error_count = 0;   // errors the run counted
    std::string messages;  // all it wrote to the diagnostic stream, the thrown text last
};
LinkOutcome run_quiet_link(const std::vector<std::string>& argv);

// The property above over a finished run. Aborts on a finding.
void check_link_outcome(const LinkOutcome& outcome);

// Whether the messages hold a line that reports an error in the input.
bool reports_an_error(const std::string& messages);

// Prints what failed and the messages, and aborts: a finding.
[[noreturn]] void finding(const std::string& what, const std::string& messages);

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
