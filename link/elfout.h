// The linked program as an ELF executable, for the debuggers, flash loaders
// and binary tools that read ELF: the final image in loadable segments, a
// section for every stretch of an area, and the global symbols.
#pragma once

namespace lodex {

struct Link;

// Writes lk.outputs.elf from memory map 0, after the absolute map has been
// merged into it and the compressor has run, and with -g after the debug
// file, whose writer moves the debug records' addresses past compression.
// A value that an ELF field cannot hold is a counted error: nothing is
// written to the file, and the failed link then leaves no ELF file at all.
void write_elf(Link& lk);

}  // namespace lodex
