/*
 * Each output is written under a temporary name and moved to its final name by rename, so an
 * unfinished file never stands under the name of a result. OutputSet holds the pairs of names and
 * keeps the signal cleanup list in step with them, adding a name before its file can exist and
 * dropping it once the file is renamed or removed. An output goes through create_output_file,
 * close_output_file and then commit_output_files, or keep_output_file when it is to outlive a
 * failed run. Failures inside OutputSet come back through errno, and the functions taking a Link
 * make them fatal.
 */
#include "link/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <random>

#include "link/link.h"
#include "util/format.h"
#include "util/signal_cleanup.h"

namespace lodex {

std::string system_reason(int error) { return error ? std::string(": ") + std::strerror(error) : std::string(); }

std::shared_ptr<const std::string> read_input_file(const std::string& path, FileRead& result) {
    auto bytes = std::make_shared<std::string>();
    result = read_whole_file(path, *bytes);
    if (!result.ok()) return nullptr;
    return bytes;
}

namespace {

[[noreturn]] void cannot_create(Link& lk, const std::string& name, int error) {
    diag_fatal(lk.diag, "cannot %s '%s'%s", "create", name.c_str(), system_reason(error).c_str());
}

}  // namespace

std::string name_with_extension(const std::string& base, const char* extension) {
    // A null extension leaves the base as it is, while an empty one still adds the dot: "prog"
    // with "hex" gives "prog.hex", with "" gives "prog.".
    return extension ? base + "." + extension : base;
}

OutputSet::~OutputSet() {
    if (!committed_) discard();
}

// Finds or adds the entry, so a name is registered for cleanup once however often it is asked for.
// The reference is good only until the next new entry, which may move the vector's storage.
OutputSet::Entry& OutputSet::entry(const std::string& name) {
    for (Entry& e : entries_)
        if (e.name == name) return e;
    signal_cleanup_add(name);
    return entries_.emplace_back(Entry{name, {}});
}

void OutputSet::expect(const std::string& name) { entry(name); }

std::string OutputSet::create_temporary(const std::string& name) {
    Entry& e = entry(name);
    if (!e.temp_name.empty()) {
        // Written a second time in one run: the new text replaces the old.
        ::unlink(e.temp_name.c_str());
        signal_cleanup_remove(e.temp_name);
        e.temp_name.clear();
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The mask keeps 24 bits, which %06x prints as exactly six digits, as in
        // "prog.hex.00a3f1.tmp".
        std::string candidate = strprintf("%s.%06x.tmp", name.c_str(), static_cast<unsigned>(random() & 0xFFFFFF));
        // Registered before it exists, so that no signal leaves it behind.
        signal_cleanup_add(candidate);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            e.temp_name = candidate;
            return candidate;
        }
        // The cleanup call may change errno, which the caller reads for its message.
        int error = errno;
        signal_cleanup_remove(candidate);
        errno = error;
        // Only a name already taken is worth another try; a missing folder or a lack of permission
        // would fail the same way each time.
        if (error != EEXIST) break;
    }
    return {};
}

bool OutputSet::commit(std::string& failed_name) {
    for (const Entry& e : entries_) {
        if (e.temp_name.empty()) continue;
        if (std::rename(e.temp_name.c_str(), e.name.c_str()) != 0) {
            failed_name = e.name;
            return false;
        }
    }
    // Reached only when all renames have succeeded. Until then the entries and registrations stay,
    // so after a failure halfway discard also removes the files already renamed.
    committed_ = true;
    for (const Entry& e : entries_) {
        signal_cleanup_remove(e.name);
        if (!e.temp_name.empty()) signal_cleanup_remove(e.temp_name);
    }
    entries_.clear();
    return true;
}

bool OutputSet::keep(const std::string& name) {
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        if (e->name != name) continue;
        if (!e->temp_name.empty()) {
            if (std::rename(e->temp_name.c_str(), e->name.c_str()) != 0) return false;
            signal_cleanup_remove(e->temp_name);
        }
        signal_cleanup_remove(e->name);
        entries_.erase(e);
        return true;
    }
    // A name that has no entry counts as success, with nothing to rename.
    return true;
}

void OutputSet::discard() {
    for (const Entry& e : entries_) {
        if (!e.temp_name.empty()) {
            ::unlink(e.temp_name.c_str());
            signal_cleanup_remove(e.temp_name);
        }
        // unlink, not remove: a directory of that name is not ours to delete.
        ::unlink(e.name.c_str());
        signal_cleanup_remove(e.name);
    }
    entries_.clear();
}

std::unique_ptr<OutputFile> create_output_file(Link& lk, const std::string& base, const char* extension,
                                               bool binary) {
    auto file = std::make_unique<OutputFile>();
    file->name = name_with_extension(base, extension);
    // A directory in the way would only fail the rename at the very end.
    std::error_code ec;
    if (std::filesystem::is_directory(file->name, ec)) cannot_create(lk, file->name, EISDIR);
    file->temp_name = lk.output_files.create_temporary(file->name);
    if (file->temp_name.empty()) cannot_create(lk, file->name, errno);
    auto mode = std::ios::out | std::ios::trunc;
    if (binary) mode |= std::ios::binary;
    // A stream need not set errno when it fails to open; zero makes the message end without a
    // reason instead of giving a stale one.
    errno = 0;
    file->open(file->temp_name, mode);
    if (!file->is_open()) cannot_create(lk, file->name, errno);
    return file;
}

void keep_output_file(Link& lk, const std::string& name) {
    if (!lk.output_files.keep(name)) cannot_create(lk, name, errno);
}

void commit_output_files(Link& lk) {
    std::string failed;
    if (!lk.output_files.commit(failed)) cannot_create(lk, failed, errno);
}

void close_output_file(Link& lk, std::unique_ptr<OutputFile>& file) {
    if (!file) return;
    file->flush();
    // Taken before the close, this catches a failed flush and any earlier failed write, since
    // stream errors stick; the close can then fail on its own.
    bool written = file->good();
    file->close();
    written = written && !file->fail();
    // Copied because the reset destroys the file together with its name.
    std::string name = file->name;
    file.reset();
    if (!written) diag_fatal(lk.diag, "cannot %s '%s'", "write", name.c_str());
}

}  // namespace lodex
