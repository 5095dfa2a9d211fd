// Code addresses that Trimwise cannot follow. Trimwise moves and deletes
// code and then corrects calls, branches, jumps, the interrupt vectors and
// the func_lit table; an address of code kept anywhere else (in writable
// data, in a table that also holds other values) would go on pointing at
// the old place. The object importer records every such use by an absolute
// symbol named with the prefix "$ca$" followed by the symbol whose address
// is used. Before compression the driver asks here whether any of them
// names code that Trimwise would change; if so -O and -elim are not run.
#pragma once

#include <string_view>

namespace lodex {

struct Link;

inline constexpr std::string_view CODE_ADDRESS_PREFIX = "$ca$";

// With a compressor bit set: when a record names a symbol in the text area
// (or the -elim area), writes which symbols of which modules stop the
// compression and clears both compressor bits.
void refuse_compression_for_hidden_code_addresses(Link& lk);

}  // namespace lodex
