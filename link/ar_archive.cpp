/*
 * Walks an ar archive front to back, header by header, and appends one entry per ordinary member.
 * Each header gives the size that leads to the next, so the first bad one ends the walk with its
 * reason, and entries appended before it stay in the caller's vector. The long-name table is
 * remembered when met, so it must come before the members that refer to it.
 */
#include "link/ar_archive.h"

#include "util/format.h"

namespace lodex {

namespace {

constexpr size_t kHeaderSize = 60;

std::string_view trimmed(std::string_view field) {
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return field;
}

// A decimal field of blanks after the digits; false for anything else.
bool decimal(std::string_view field, size_t& value) {
    field = trimmed(field);
    // Ten digits are the full width of the size field and keep the value far from wrapping a
    // 64-bit size_t.
    if (field.empty() || field.size() > 10) return false;
    value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

}  // namespace

std::string read_ar_archive(std::string_view archive, std::vector<ArchiveMember>& members) {
    if (archive.starts_with(AR_THIN_MAGIC))
        return "a thin archive, whose members are files elsewhere: lodex reads archives that hold their members";
    if (!archive.starts_with(AR_MAGIC)) return "not an ar archive";
    std::string_view long_names;
    for (size_t at = AR_MAGIC.size(); at < archive.size();) {
        if (archive.size() - at < kHeaderSize)
            return strprintf("corrupt archive: a member header at offset %zu runs past the end", at);
        const std::string_view header = archive.substr(at, kHeaderSize);
        if (header.substr(58, 2) != "`\n")
            return strprintf("corrupt archive: the member header at offset %zu does not end in \"`\\n\"", at);
        size_t size = 0;
        if (!decimal(header.substr(48, 10), size))
            return strprintf("corrupt archive: the member at offset %zu has no decimal size", at);
        const size_t data = at + kHeaderSize;
        // The header check keeps data within the archive, so this subtraction cannot wrap, as
        // adding a huge size to data could.
        if (size > archive.size() - data)
            return strprintf("corrupt archive: the member at offset %zu of %zu bytes runs past the end", at, size);
        std::string_view bytes = archive.substr(data, size);
        // Members start on even offsets: 5 bytes of data at 68 put the next header at 74. From
        // here on at is the next header, so later messages use data - kHeaderSize.
        at = data + size + (size & 1);
        const std::string_view name = trimmed(header.substr(0, 16));
        if (name == "/" || name == "/SYM64/" || name == "__.SYMDEF" || name == "__.SYMDEF SORTED") continue;
        if (name == "//") {
            long_names = bytes;
            continue;
        }
        ArchiveMember member;
        if (name.starts_with("#1/")) {
            size_t length = 0;
            if (!decimal(name.substr(3), length) || length > bytes.size())
                return strprintf("corrupt archive: the member at offset %zu has a bad BSD name", data - kHeaderSize);
            member.name.assign(bytes.substr(0, length));
            // Strips the NUL padding; for a name of NULs alone, npos + 1 wraps to 0 and the whole
            // name goes.
            member.name.erase(member.name.find_last_not_of('\0') + 1);
            // The size counts the name too: with "#1/20" and size 120, 100 bytes of content
            // remain.
            bytes.remove_prefix(length);
        } else if (name.starts_with("/")) {
            size_t offset = 0;
            // With no table read yet long_names is empty, so every offset fails here.
            if (!decimal(name.substr(1), offset) || offset >= long_names.size())
                return strprintf("corrupt archive: the member at offset %zu names a long name that is not there",
                                 data - kHeaderSize);
            const size_t end = long_names.find('\n', offset);
            if (end == std::string_view::npos)
                return strprintf("corrupt archive: the long name of the member at offset %zu has no end",
                                 data - kHeaderSize);
            member.name.assign(long_names.substr(offset, end - offset));
            if (!member.name.empty() && member.name.back() == '/') member.name.pop_back();
        } else {
            member.name.assign(name.ends_with("/") ? name.substr(0, name.size() - 1) : name);
        }
        member.bytes = bytes;
        members.push_back(std::move(member));
    }
    return {};
}

}  // namespace lodex
