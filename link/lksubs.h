// The two memory images: map 0 for relocatable records, map 2 for absolute.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lodex {

struct Link;

struct Image {
    int number = 0;
    uint32_t size = 0;
    std::vector<uint8_t> written;
    std::vector<uint8_t> bytes;
};

struct Images {
    std::vector<std::unique_ptr<Image>> maps;  // map 0 first, then map 2
};

void create_memory_maps(Link& lk, int fill, uint32_t size);
Image& find_memory_map(Link& lk, int number);
void write_record(Link& lk, int number);
void merge_absolute_map(Link& lk);

}  // namespace lodex
