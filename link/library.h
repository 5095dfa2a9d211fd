// Libraries, library search paths, the start-up module, and the pulling of
// needed library modules into one temporary file.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "link/reader.h"

namespace lodex {

struct Link;

inline constexpr size_t MAX_LIBRARY_PATHS = 10;
inline constexpr size_t LIBRARY_INDEX_BUCKETS = 64;

struct LibraryModule;

struct IndexSymbol {
    IndexSymbol* next = nullptr;  // bucket chain
    std::string name;
    bool is_reference = false;
    LibraryModule* owner = nullptr;  // definitions: the defining library module, or none
};

struct LibraryModule {
    std::string name;
    long start_offset = 0;
    std::vector<IndexSymbol*> references;
    std::fstream* stream = nullptr;  // owned by Libraries::open_files
    bool pulled = false;
};

struct Libraries {
    std::vector<std::string> library_paths;  // normalized
    std::deque<LibraryModule> modules;       // indexing order
    std::deque<IndexSymbol> symbols;         // owns every IndexSymbol
    std::array<IndexSymbol*, LIBRARY_INDEX_BUCKETS> index{};
    std::vector<IndexSymbol*> object_references;
    std::string extract_name;  // the temporary file of pulled modules, once made
    std::vector<FileStream> open_files;  // library files stay open for the run
};

void add_library_path(Link& lk, const std::string& directory);
// Gives the path found; a miss is fatal.
std::string find_in_library_paths(Link& lk, const std::string& name);
void process_inputs(Link& lk);

}  // namespace lodex
