/*
 * Gets the debug records of ELF objects from a child process and carries them over a byte stream.
 * read_dwarf_debug_all picks the objects with debug sections, run_reader sends them through a
 * socket pair and cuts the reply into length-prefixed answers, and Decoder turns each answer back
 * into units and warnings. The put_ helpers and Decoder describe one format from two sides, so a
 * change of field order or width has to be made in both. A reader that fails shows up as a warning
 * in the result of the object concerned.
 */
#include "link/import/debug_records.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "link/import/elf_object.h"
#include "util/format.h"

extern char** environ;

namespace lodex::import {

namespace {

// Writes the low byte first whatever the host's byte order: 0x102 becomes 02 01 00 00.
// Decoder::u32 and the length loop in run_reader undo exactly this.
void put_u32(std::string& out, uint32_t v) {
    for (int n = 0; n < 4; ++n) out.push_back(static_cast<char>(v >> (8 * n)));
}

void put_string(std::string& out, const std::string& s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// The fixed parts of a record add up to 13 bytes: 4 for the length of head, 1 for the flag, 4 for
// the offset and 4 for the length of tail. Decoder::records counts on that minimum.
void put_records(std::string& out, const std::vector<DebugRecord>& records) {
    put_u32(out, static_cast<uint32_t>(records.size()));
    for (const DebugRecord& r : records) {
        put_string(out, r.head);
        out.push_back(r.has_address ? 1 : 0);
        put_u32(out, r.offset);
        put_string(out, r.tail);
    }
}

// Walks once through the bytes with at_ as its position. at_ never passes in_.size(), so the
// subtraction in_.size() - at_ cannot wrap. The view is not a copy: the bytes must outlive the
// decoder.
class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}

    // On false, debug keeps whatever was decoded up to the bad place, so a caller has to drop it,
    // as run_reader does with its local object.
    bool decode(DwarfDebug& debug) {
        uint32_t units = 0;
        // An empty unit still takes 12 bytes: a path length, a count of types and a count of
        // sections, 4 each. With 24 bytes left, a count of 3 is refused before anything is
        // appended.
        if (!count(units, 12)) return false;
        for (uint32_t u = 0; u < units; ++u) {
            UnitDebugRecords& unit = debug.units.emplace_back();
            uint32_t sections = 0;
            if (!string(unit.path) || !records(unit.types) || !count(sections, 8)) return false;
            // The 8 bytes asked for per section are its index and its record count.
            for (uint32_t k = 0; k < sections; ++k) {
                SectionDebugRecords& s = unit.sections.emplace_back();
                if (!u32(s.elf_section) || !records(s.records)) return false;
            }
        }
        uint32_t warnings = 0;
        if (!count(warnings, 4)) return false;
        for (uint32_t k = 0; k < warnings; ++k)
            if (!string(debug.warnings.emplace_back())) return false;
        // Bytes left over mean that writer and reader disagree about the format, so they fail the
        // decoding too.
        return at_ == in_.size();
    }

private:
    std::string_view in_;
    size_t at_ = 0;

    bool u32(uint32_t& v) {
        if (in_.size() - at_ < 4) return false;
        v = 0;
        // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended and setting
        // all the higher bits of v.
        for (int n = 0; n < 4; ++n) v |= uint32_t{static_cast<uint8_t>(in_[at_ + n])} << (8 * n);
        at_ += 4;
        return true;
    }

    // A count of items of at least `least` bytes each.
    bool count(uint32_t& n, size_t least) { return u32(n) && n <= (in_.size() - at_) / least; }

    bool string(std::string& s) {
        uint32_t length = 0;
        if (!u32(length) || length > in_.size() - at_) return false;
        s.assign(in_.substr(at_, length));
        at_ += length;
        return true;
    }

    bool records(std::vector<DebugRecord>& out) {
        uint32_t n = 0;
        if (!count(n, 13)) return false;
        for (uint32_t k = 0; k < n; ++k) {
            DebugRecord& r = out.emplace_back();
            // The flag is a single byte read without u32, so it needs its own check that a byte is
            // left.
            if (!string(r.head) || at_ == in_.size()) return false;
            r.has_address = in_[at_++] != 0;
            if (!u32(r.offset) || !string(r.tail)) return false;
        }
        return true;
    }
};

DwarfDebug unreadable(const std::string& why) {
    DwarfDebug debug;
    debug.warnings.push_back(why);
    return debug;
}

// The reading program: beside the running one, else in the directory the
// build put it in.
std::string dwarf_reader_path() {
    // With the error code, a link that cannot be read falls through to the build directory instead
    // of throwing.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = self.parent_path() / "lodex-dwarf";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
#ifdef LODEX_TOOL_DIR
    const std::string built = std::string(LODEX_TOOL_DIR) + "/lodex-dwarf";
    if (::access(built.c_str(), X_OK) == 0) return built;
#endif
    return {};
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a child that has gone into an error return; otherwise
        // SIGPIPE would by default end this process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string receive_all(int fd) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream and a receive error both end the loop. What is missing is noticed later,
        // when run_reader compares lengths.
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

// One child over the objects of `pending` not answered yet: it answers
// object by object, so the answers that arrived whole are kept even when it
// dies on a later object. False when no child could be started.
bool run_reader(const std::string& program, const std::vector<std::string_view>& pending,
                std::vector<DwarfDebug>& answers, std::string& failure) {
    // Answers line up with pending by index, so the number already held is also the index of the
    // first object to send.
    const size_t first = answers.size();
    int sockets[2];
    // Close-on-exec keeps both original descriptors out of the child; it keeps just the copies
    // made by dup2 below as its standard input and output. Once the parent has closed its own
    // sockets[1], the child's exit ends the stream that receive_all reads.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        failure = std::string("no channel to the DWARF reader: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    // posix_spawn returns the error number itself, so the message uses spawned and not errno.
    if (spawned != 0) {
        ::close(sockets[0]);
        failure = "cannot start the DWARF reader " + program + ": " + std::strerror(spawned);
        return false;
    }
    // The request is each object's length and then its bytes, back to back. No count goes first:
    // the shutdown of the sending side marks the end.
    std::string request;
    for (size_t k = first; k < pending.size(); ++k) {
        put_u32(request, static_cast<uint32_t>(pending[k].size()));
        request.append(pending[k]);
    }
    send_all(sockets[0], request);  // a child that died early is seen below
    ::shutdown(sockets[0], SHUT_WR);
    const std::string answer = receive_all(sockets[0]);
    ::close(sockets[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) break;

    size_t answered = 0, at = 0;
    // Each answer is a 4-byte length and that many bytes. With 30 bytes received and a first
    // length of 16, the first answer ends at 20; a second length of 12 then finds 6 bytes left and
    // stops the loop.
    while (first + answered < pending.size() && answer.size() - at >= 4) {
        uint32_t length = 0;
        for (int n = 0; n < 4; ++n) length |= uint32_t{static_cast<uint8_t>(answer[at + n])} << (8 * n);
        if (answer.size() - at - 4 < length) break;
        DwarfDebug debug;
        if (!decode_dwarf_debug(std::string_view(answer).substr(at + 4, length), debug)) break;
        answers.push_back(std::move(debug));
        at += 4 + length;
        ++answered;
    }
    // When all answers have arrived, the exit status no longer matters: a child that dies after
    // its last answer costs nothing.
    if (first + answered == pending.size()) return true;
    if (WIFSIGNALED(status))
        failure = std::string("LLVM's DWARF reader crashed (") + strsignal(WTERMSIG(status)) +
                  "); the object is imported without debug records";
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        failure = "LLVM's DWARF reader failed (exit status " + std::to_string(WEXITSTATUS(status)) +
                  "); the object is imported without debug records";
    else
        failure = "the DWARF reader's records arrived incomplete; the object is imported without debug records";
    // True here means that a child ran, not that it finished: the caller blames failure on the
    // first unanswered object alone.
    return true;
}

}  // namespace

// Just the start of the name counts, so a relocation section such as .rela.debug_info does not
// make an object wanted by itself.
bool has_debug_sections(const ElfObject& elf) {
    for (const ElfSection& s : elf.sections)
        if (s.name.starts_with(".debug_")) return true;
    return false;
}

// contents and objects run in parallel: contents[k] must hold the bytes of objects[k]. The result
// has one entry per object, left empty for those without debug sections.
std::vector<DwarfDebug> read_dwarf_debug_all(const std::vector<std::string_view>& contents,
                                             const std::vector<const ElfObject*>& objects) {
    std::vector<DwarfDebug> result(objects.size());
    std::vector<size_t> wanted;  // the objects with debug sections
    std::vector<std::string_view> pending;
    for (size_t k = 0; k < objects.size(); ++k)
        if (has_debug_sections(*objects[k])) {
            wanted.push_back(k);
            pending.push_back(contents[k]);
        }
    if (pending.empty()) return result;
    const std::string program = dwarf_reader_path();
    if (program.empty()) {
        for (size_t k : wanted)
            result[k] = unreadable("the DWARF reader lodex-dwarf is not installed beside this program; the object "
                                   "is imported without debug records");
        return result;
    }
    std::vector<DwarfDebug> answers;
    // Every round adds at least one answer, real or a warning, so the loop ends. If a child
    // answers two of five objects, the third gets the warning and the next child starts at the
    // fourth.
    while (answers.size() < pending.size()) {
        std::string failure;
        const bool started = run_reader(program, pending, answers, failure);
        if (answers.size() == pending.size()) break;
        // The object the child was reading when it stopped is the one it
        // could not read; a child that cannot start reads none.
        do answers.push_back(unreadable(failure));
        while (!started && answers.size() < pending.size());
    }
    // wanted maps back to the caller's order: with debug sections in objects 0 and 2, answers[1]
    // goes to result[2].
    for (size_t n = 0; n < wanted.size(); ++n) result[wanted[n]] = std::move(answers[n]);
    return result;
}

DwarfDebug read_dwarf_debug(std::string_view contents, const ElfObject& elf) {
    return std::move(read_dwarf_debug_all({contents}, {&elf}).front());
}

std::string encode_dwarf_debug(const DwarfDebug& debug) {
    std::string out;
    put_u32(out, static_cast<uint32_t>(debug.units.size()));
    for (const UnitDebugRecords& unit : debug.units) {
        put_string(out, unit.path);
        put_records(out, unit.types);
        put_u32(out, static_cast<uint32_t>(unit.sections.size()));
        for (const SectionDebugRecords& s : unit.sections) {
            put_u32(out, s.elf_section);
            put_records(out, s.records);
        }
    }
    put_u32(out, static_cast<uint32_t>(debug.warnings.size()));
    for (const std::string& w : debug.warnings) put_string(out, w);
    return out;
}

bool decode_dwarf_debug(std::string_view bytes, DwarfDebug& debug) { return Decoder(bytes).decode(debug); }

// The offset is widened before base is added, so the sum does not wrap at 32 bits. Offset 0x1A
// with base 0x4400 gives head, a blank, 441A and tail; tail brings its own separator if it needs
// one.
std::string debug_record_text(const DebugRecord& record, uint32_t base) {
    if (!record.has_address) return record.head;
    return record.head + " " + strprintf("%llX", static_cast<unsigned long long>(record.offset) + base) + record.tail;
}

}  // namespace lodex::import
