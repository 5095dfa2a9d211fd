// The Trimwise driver: the compressor's blocks set up from the linked image,
// its phases in order (analysis, unused-code elimination, repeat
// abstraction, rewriting) with their thresholds and messages, the dump
// files, and the hand-back of the result to the link: symbols moved, area
// sizes updated, the new text written into memory map 0.
//
// After a run that changed the code, translate_address(lk, old) gives the
// new address of any old address of the compressed stretch; the debug
// information is moved through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/compressor/codeblock.h"
#include "link/compressor/rewrite.h"

namespace lodex {

struct Image;
struct Link;
struct Symbol;

// Smaller text is not worth compressing.
inline constexpr uint32_t MIN_COMPRESS_SIZE = 256;
// The vector block: 64 vectors at the top of the 16-bit space.
inline constexpr uint32_t VECTOR_BLOCK_START = 0xFF80;
inline constexpr uint32_t VECTOR_BLOCK_SIZE = 0x80;
// Compression moves only code below this address.
inline constexpr uint32_t COMPRESS_ADDRESS_LIMIT = 0x10000;

// Bytes of an image as they were before the run changed them, so that a
// refused run leaves the image as the link made it.
struct SavedBytes {
    Image* image = nullptr;
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> written;
};

struct CompressorSetup {
    CodeBlock vector_block;    // memory map 2 over the vectors
    CodeBlock func_lit_block;  // memory map 0 over [__func_lit_start, __func_lit_end)
    CodeBlock text_block;      // memory map 0 over [__text_start, __text_end), or wider with -elim:<area>
    CodeBlock result_block;    // after a run that changed the code: the rewritten block
    uint32_t procs_address = 0;  // of the first created procedure
    bool widened = false;      // the block takes in the -elim area before 'text'
    // Functions flagged SYM_ELIMINATED by this run, cleared again when the
    // run is discarded.
    std::vector<Symbol*> eliminated;
    // What the run changes in the images outside the result block.
    std::vector<SavedBytes> saved;
};

// Keeps [address, address + size) of the image for restore_image_bytes.
void save_image_bytes(CompressorSetup& setup, Image& image, uint32_t address, uint32_t size);
void restore_image_bytes(CompressorSetup& setup);

// After run_compressor refused: the image as the link made it, no function
// flagged as eliminated, the Info message with the reason, and both
// compressor jobs off; the link goes on uncompressed.
void discard_refused_run(Link& lk, CompressorSetup& setup, const CompressorRefused& refusal);

// What stays of a run for the writers that come after it.
struct CompressorRun {
    std::unique_ptr<CompressorSetup> setup;
    TargetMap map;
};

// The blocks of the run, or none when one of "__func_lit_start",
// "__func_lit_end", "__text_start" and "__text_end" is undefined, or when
// the text reaches above 0x10000.
std::unique_ptr<CompressorSetup> compressor_setup(Link& lk);

// The phases in order; saving receives the bytes repeat abstraction saved.
// Gives the target map, or none when nothing is to change. Throws
// CompressorAbandoned when the run must be given up.
std::optional<TargetMap> run_compressor(Link& lk, CompressorSetup& setup, const std::string& base_name,
                                        uint32_t& saving);

// The driver's side after run_compressor returned: the summary line, the
// symbols, the area sizes and memory map 0. Keeps the run for
// translate_address.
void hand_back_compressor_result(Link& lk, std::unique_ptr<CompressorSetup> setup, std::optional<TargetMap> map,
                                 uint32_t saving);

// Gives every symbol of the compressed stretch its new address and the
// areas their new sizes.
void relocate_text_symbols(Link& lk, CompressorRun& run);

bool is_compressed(const Link& lk);
uint32_t created_procedures_address(const Link& lk);

// The new address of an address of the compressed stretch (its end
// included); unchanged when no run changed the code; nothing for an address
// outside the stretch, which did not move.
std::optional<uint32_t> translate_address(Link& lk, uint32_t address);

// The dump file name: the base name with its extension replaced by suffix.
std::string dump_file_name(const std::string& base_name, const char* suffix);

}  // namespace lodex
