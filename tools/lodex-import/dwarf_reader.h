// LLVM's DWARF reader over one ELF object, in the process that calls it.
// Only the program lodex-dwarf calls this (link/import/debug_records.h runs
// it in a child): LLVM can crash on malformed DWARF.
#pragma once

#include <string_view>

#include "link/import/debug_records.h"

namespace lodex::import {

DwarfDebug read_dwarf_in_this_process(std::string_view contents, const ElfObject& elf);

}  // namespace lodex::import
