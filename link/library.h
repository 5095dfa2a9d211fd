// Libraries, library search paths, the start-up module, and the pulling of
// needed library modules into one temporary file.
//
// A library archive is a text file of object modules, each between a line
// that starts with ".start" and a line that starts with ".end". Libraries
// are indexed once; the object files' references then pull, transitively,
// the library modules that define them, and the pulled modules are copied
// in indexing order into one temporary file that the passes read like an
// object file.
#pragma once

#include <deque>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "link/elf_inputs.h"
#include "link/files.h"
#include "util/name_index.h"

namespace lodex {

struct Link;

inline constexpr size_t MAX_LIBRARY_PATHS = 10;
// Library and object lines are read in pieces of at most this many
// characters, the line feed included.
inline constexpr size_t LIBRARY_PIECE = 255;

struct LibraryModule;

// One S line as the index sees it.
struct IndexSymbol {
    std::string_view name;  // in the scanned bytes, which the link keeps
    bool is_reference = false;
    bool elf = false;  // from an ELF object's symbol table
    LibraryModule* owner = nullptr;  // definitions: the defining library module, or none (object file)
};

// One ".start" ... ".end" block of a library.
struct LibraryModule {
    std::string name;         // the M line's text without its line feed
    std::string_view library;  // the bytes of its library, kept for the run
    size_t start_offset = 0;  // just after the whole ".start" line
    size_t end_offset = 0;    // where its ".end" line starts
    std::vector<IndexSymbol*> references;
    bool pulled = false;
    // A member of an ar archive of ELF objects, and once converted, its
    // module text for the extract.
    ElfInput* elf = nullptr;
    std::string converted;
};

struct Libraries {
    std::vector<std::string> library_paths;  // -L directories, normalized, in option order
    // Every module record made, including those of a library whose indexing
    // stopped inside them; only finished ones enter `modules`.
    std::deque<LibraryModule> records;
    std::vector<LibraryModule*> modules;  // indexing order
    std::deque<IndexSymbol> symbols;      // owns every IndexSymbol
    NameIndex<IndexSymbol> index;  // the first definition of each name
    std::vector<IndexSymbol*> object_references;
    std::string extract_name;            // the temporary file of pulled modules, once made
    // The bytes of every library and object file scanned, kept for the run:
    // the index's names view them, and pulled modules are copied from them.
    std::vector<std::shared_ptr<const std::string>> scanned_bytes;
    // Every ELF object read, named or archive member, in indexing order.
    std::deque<ElfInput> elf_inputs;
};

// Appends a -L directory; the eleventh is refused with a counted error.
void add_library_path(Link& lk, const std::string& directory);
// The path of a library or of the start-up module: the name itself when no
// -L was given or the name carries its own directory, else the first
// readable "<dir>/<name>" from the last -L to the first. A miss is fatal.
std::string find_in_library_paths(Link& lk, const std::string& name);
// Takes the libraries out of the input list, indexes them, scans the object
// files, pulls the needed modules and appends the temporary file holding
// them as the list's last entry.
void process_inputs(Link& lk);

// Indexes one library from its bytes, which the link keeps for the run.
void index_library(Link& lk, std::shared_ptr<const std::string> bytes);
// Enters the S lines of one object file: references to pull, definitions
// that no library may supply afterwards.
// The link keeps the bytes for the run.
void scan_object(Link& lk, std::shared_ptr<const std::string> bytes);
// The first definition of a name stays; later ones are dropped.
void index_define(Link& lk, IndexSymbol& symbol, LibraryModule* owner);
IndexSymbol* index_find(Link& lk, std::string_view name);
// Marks every library module reachable from the references as pulled.
void pull_modules(Link& lk, const std::vector<IndexSymbol*>& references);
// Appends every pulled module, in indexing order, to out.
void write_extract(Link& lk, std::string& out);

// Writes one object file's lines between a ".start" line (carrying label
// as a note) and an ".end" line, the form index_library reads. Gives an
// empty text, or why the object cannot be a library module; nothing is
// written then.
std::string write_library_module(std::ostream& out, std::istream& object, const std::string& label);

}  // namespace lodex
