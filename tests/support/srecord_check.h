// Reading HEX and S-record files back with the srecord tools (srec_cat,
// srec_info), to compare what they load with the image the linker built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lodex::testing {

// An image as the srecord tools load it: a value and a written flag for
// every address from 0.
struct LoadedImage {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> written;
};

bool srecord_tools_available();

// Loads the file ("-intel" or "-motorola") over the addresses 0 .. size - 1.
// srec_cat checks every line's checksum and syntax; when it refuses the
// file the result is empty and error holds its message. Bytes above size
// make the loaded image longer than size.
std::optional<LoadedImage> load_with_srec_cat(const std::string& path, const char* format, uint32_t size,
                                              std::string* error);

// The data ranges that srec_info reports, inclusive, in its order.
std::vector<std::pair<uint32_t, uint32_t>> srec_info_ranges(const std::string& path, const char* format,
                                                            std::string* report = nullptr);

// Inclusive ranges of the set flags of written, from address 0.
std::vector<std::pair<uint32_t, uint32_t>> written_ranges(std::span<const uint8_t> written);

}  // namespace lodex::testing
