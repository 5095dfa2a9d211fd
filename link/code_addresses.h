// The importer's records of code addresses that the decoded code does not
// show: an absolute symbol named with the prefix "$ca$" and the symbol whose
// address an object keeps in writable data, in a table that also holds
// other values, in a vector outside the table Trimwise reads, or as an
// immediate kept with --keep-immediates. The linker needs none of them to
// compress soundly: relocation records every field that names code
// (link/relocated_fields.h), and Trimwise moves each one with the code or
// refuses the run. The records stay in the objects for whoever reads them.
#pragma once

#include <string_view>

namespace lodex {

inline constexpr std::string_view CODE_ADDRESS_PREFIX = "$ca$";

// A code-address record is bookkeeping between the importer and the linker:
// the map listing and the ELF symbols leave it out as they leave out the
// compiler's markers.
inline bool is_code_address_record(std::string_view symbol_name) {
    return symbol_name.starts_with(CODE_ADDRESS_PREFIX);
}

}  // namespace lodex
