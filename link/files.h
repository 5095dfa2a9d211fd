// The files a link reads and writes: its inputs, read into memory once, and
// its outputs, named from a base name and an extension.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "util/read_file.h"

namespace lodex {

struct Link;

std::string name_with_extension(const std::string& base, const char* extension);

// ": " and the system's words for error (errno), to follow a message that
// names a file; empty for 0.
std::string system_reason(int error);

// The whole of an input (an object, a library, a pipe, /dev/stdin), read
// into memory once for the run: the library step and both passes work from
// these bytes. Null when it cannot be read; result says why, and the caller
// words the message.
std::shared_ptr<const std::string> read_input_file(const std::string& path, FileRead& result);

// An output file that keeps its name, so that a failed write (a full disk)
// can be reported naming it. It is written under temp_name, in the same
// folder, and takes its name only when the whole link succeeds.
struct OutputFile : std::ofstream {
    std::string name;
    std::string temp_name;
};

// The output files of one run, by the names they are to have. Nothing a
// failed link writes may be taken for its result, so each is written under
// a temporary name and renamed into place only by commit_output_files, once
// the link has ended with status 0. A run that ends any other way (its
// OutputSet destroyed uncommitted, or a fatal signal) removes the
// temporaries and any older file of those names.
class OutputSet {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet();

    // A file the run will write: if the run fails, an older file of that
    // name goes, even when the run ended before creating it.
    void expect(const std::string& name);
    // A fresh temporary name beside name, created empty and exclusively.
    // Empty, with errno set, when it cannot be created.
    std::string create_temporary(const std::string& name);
    // Renames every temporary into place; false (errno set, name given)
    // when a rename fails.
    bool commit(std::string& failed_name);
    // Renames one temporary into place now and forgets the file, which then
    // stays however the run ends; false (errno set) when the rename fails.
    bool keep(const std::string& name);
    // Removes the temporaries and the files of the expected names.
    void discard();

private:
    struct Entry {
        std::string name;
        std::string temp_name;  // empty until created
    };
    Entry& entry(const std::string& name);

    std::vector<Entry> entries_;
    bool committed_ = false;
};

// Creates base "." extension under a temporary name; a failure is fatal:
// "cannot create '%s'".
std::unique_ptr<OutputFile> create_output_file(Link& lk, const std::string& base, const char* extension,
                                               bool binary);

// Flushes and closes the file; any failed write since it was created is
// fatal: "cannot write '%s'". A null file is left alone. The file keeps its
// temporary name until commit_output_files.
void close_output_file(Link& lk, std::unique_ptr<OutputFile>& file);

// A diagnostic output (the -D listing before compression) takes its name
// at once and stays, whatever the end of the run; a failure is fatal.
void keep_output_file(Link& lk, const std::string& name);

// The last step of a successful link: every output takes its name. A
// failure is fatal: "cannot create '%s'" with the system's reason.
void commit_output_files(Link& lk);

}  // namespace lodex
