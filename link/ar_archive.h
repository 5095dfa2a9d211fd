// The members of an ar archive (the System V / GNU form llvm-ar and
// msp430-elf-ar write, and the BSD form's "#1/N" names), each a view into
// the archive's bytes. Every header, size and long-name offset is checked
// against the bytes: a broken archive gives a reason, never a read outside
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lodex {

inline constexpr std::string_view AR_MAGIC = "!<arch>\n";
inline constexpr std::string_view AR_THIN_MAGIC = "!<thin>\n";

struct ArchiveMember {
    std::string name;
    std::string_view bytes;
};

// Fills members with every member but the archive's own tables (the
// symbol table and the long-name table). Gives an empty text, or what is
// wrong with the archive.
std::string read_ar_archive(std::string_view archive, std::vector<ArchiveMember>& members);

}  // namespace lodex
