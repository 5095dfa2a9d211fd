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

}  // namespace lodex
