#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "link/driver.h"
#include "util/run_exit.h"

namespace lodex::fuzz {

namespace {

std::string make_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// Removes the directory when the process ends normally (libFuzzer's -runs
// and -max_total_time end through exit()).
struct ScratchDir {
    std::string path = make_scratch_dir();
    ~ScratchDir() {
        std::error_code ec;
        // Failures go into ec: an exception leaving this destructor would end the process through
        // std::terminate.
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratch_dir() {
    static ScratchDir dir;
    return dir.path;
}

std::string write_scratch(const std::string& name, std::string_view bytes) {
    std::string path = scratch_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

[[noreturn]] void finding(const std::string& what, const std::string& messages) {
    std::fprintf(stderr, "property failed: %s\n--- the link's messages ---\n%s", what.c_str(), messages.c_str());
    std::abort();
}

namespace {

// Texts that only an internal failure writes.
constexpr const char* kInternalMarks[] = {
    "!X The compiler has failed an internal consistency check",
    "The linker has encountered an internal error",
    "![Internal Error]",
    "internal error util/",
    "Arena: Bad Arena",
};

// The checks of input that end the run through the internal-failure path
// by design: an R record naming a section or mode the module does not have,
// a T record past the image, a malformed type, structure or field text or
// line list in the debug records, more pending structure tags than COFF
// holds. These are the
// readers' own refusals of what they were given.
constexpr const char* kInputChecks[] = {
    " max areas is ",
    "} relocation mode ",
    "has_hibyte == 0 at ",
    "addr+(rtcnt-2) <= image->size at ",
    "*p == '[' at ", "*p == ':' at ", "*p == ']' at ", "val == 2 at ", "tymapper[i] at ", "*p == 0 at ",
    "items == 2 at ", "items == 3 at ",  // a structure's or a field's text that is not "number name ..."
    "COFF backpatch table overflowed",
    "dbfunc->dbline_head->next at ", "dbline->next at ",
};

// Whether a line reports an error in the input.
bool is_error_line(std::string_view line) { return line.starts_with("!E ") || line.starts_with("!ERROR "); }

}  // namespace

void check_link_outcome(const LinkOutcome& outcome) {
    const std::string& messages = outcome.messages;
    const int status = outcome.status;
    if (status != 0 && status != 1 && status != -1) finding("exit status " + std::to_string(status), messages);
    if (status == 0 && outcome.error_count != 0) finding("status 0 after an error was reported", messages);
    if (status != 0 && messages.empty()) finding("a failed link that says nothing", messages);
    size_t internal = std::string::npos;
    for (const char* mark : kInternalMarks) internal = std::min(internal, messages.find(mark));
    if (internal == std::string::npos) return;
    std::istringstream before(messages.substr(0, internal));
    for (std::string line; std::getline(before, line);)
        if (is_error_line(line)) return;  // the input was already refused
    for (const char* check : kInputChecks)
        if (messages.find(check, internal) != std::string::npos) return;
    finding("an internal failure on input that passed every reader's checks", messages);
}

LinkOutcome run_quiet_link(const std::vector<std::string>& argv) {
    LinkEnvironment env;
    env.tmpdir = scratch_dir();
    env.source_date_epoch = "0";
    std::ostringstream out, err;
    int status = 0, errors = 0;
    std::string thrown;
    {
        Link lk(out, err, env);
        try {
            link_main(lk, argv);
        } catch (const RunExit& e) {
            thrown = e.message;
            status = e.status;
        } catch (const std::bad_alloc&) {
            status = 1;  // the fuzzer's memory limit, as the top level reports it
            thrown = "out of memory\n";
        } catch (const std::exception& e) {
            finding(std::string("an exception escaped the link: ") + e.what(), err.str());
        }
        errors = lk.diag.error_count;
    }
    LinkOutcome outcome{status, errors, err.str() + thrown};
    check_link_outcome(outcome);
    return outcome;
}

bool reports_an_error(const std::string& messages) {
    std::istringstream in(messages);
    for (std::string line; std::getline(in, line);)
        if (is_error_line(line)) return true;
    return false;
}

}  // namespace lodex::fuzz
