/*
 * Makes the text of a synthetic module library and of the main module that pulls from it. A module
 * depends on its index alone, so a caller can write single ones as object files or let
 * library_archive_text pass them all, in index order, to write_library_module.
 */
#include "bench/generated_library.h"

#include <sstream>

#include "link/library.h"
#include "util/format.h"

namespace lodex::bench {

std::string library_module(int i) {
    // Module 3 defines f3 and refers to f253; module 253 calls nothing, so each chain ends after
    // one step.
    int needs = i + kLibraryModules / 2;
    bool calls = i < kNamedByProgram;
    std::string text = strprintf("XL\nH 1 areas %d global symbols\nM mod%d\nA text size 10 flags 0\nS f%d Def0000\n",
                                 calls ? 2 : 1, i, i);
    // Must stay the second S record: the call's relocation names symbol slot 1.
    if (calls) text += strprintf("S f%d Ref0000\n", needs);
    // The call is calla, whose 20-bit field holds the callee wherever the
    // library lands (after a large program, past the first 64 KiB).
    text += calls ? "T 00 00 B0 13 00 00 30 41 0F 4E\nR 00 00 00 00 08 02 22 04 01 00\n"
                  : "T 00 00 0A 12 00 00 30 41 0F 4E\nR 00 00 00 00\n";
    text += "T 08 00 1E 53 0F 93 FB 23 30 41\nR 00 00 00 00\n";
    return text;
}

std::string library_main_module() {
    std::string text = strprintf("XL\nH 1 areas %d global symbols\nM main\nA text size 4 flags 0\nS main Def0000\n",
                                 kNamedByProgram + 1);
    for (int i = 0; i < kNamedByProgram; ++i) text += strprintf("S f%d Ref0000\n", i);
    text += "T 00 00 30 41 30 41\nR 00 00 00 00\n";
    return text;
}

std::string library_archive_text() {
    std::ostringstream library;
    for (int i = 0; i < kLibraryModules; ++i) {
        std::istringstream in(library_module(i));
        write_library_module(library, in, strprintf("mod%d.o", i));
    }
    return library.str();
}

}  // namespace lodex::bench
