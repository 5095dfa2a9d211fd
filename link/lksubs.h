// The two memory images: map 0 for relocatable records, map 2 for absolute.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lodex {

struct Link;
struct TextRecord;

// A memory image indexed directly by target address.
struct Image {
    int number = 0;
    uint32_t size = 0;
    std::vector<uint8_t> written;  // 1 where a byte has been stored
    std::vector<uint8_t> bytes;
};

struct Images {
    std::vector<std::unique_ptr<Image>> maps;  // map 0 first, then map 2
};

void create_memory_maps(Link& lk, int fill, uint32_t size);
// The map with that number; a missing one is an internal fatal error.
Image& find_memory_map(Link& lk, int number);
// Stores the kept data bytes of a relocated text record into the map.
void write_record(Link& lk, const TextRecord& r, bool msb_first, int number);
// Copies the absolute map into map 0; bytes both wrote are reported and
// keep map 0's value.
void merge_absolute_map(Link& lk);

}  // namespace lodex
