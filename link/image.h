// The two memory images: map 0 for relocatable records, map 2 for absolute.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <memory>
#include <unordered_map>
#include <vector>

namespace lodex {

struct Link;
struct Module;
struct TextRecord;

// Storage for an image's bytes that starts zeroed without being written:
// the system hands out large zeroed blocks whose pages cost nothing until
// touched, and an image spans the whole address space though a program
// fills a small part of it.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}

    T* allocate(size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    // A value-initialised element is already zero.
    template <typename U>
    void construct(U*) {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const { return true; }
};

using ImageBytes = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

// A memory image indexed directly by target address.
struct Image {
    int number = 0;
    uint32_t size = 0;
    ImageBytes written;  // 1 where a byte has been stored
    ImageBytes bytes;
    // The absolute map's writer of each byte, for naming both modules when
    // two write one address (two handlers for one vector).
    std::unordered_map<uint32_t, const Module*> writers;
};

struct Images {
    std::vector<std::unique_ptr<Image>> maps;  // map 0 first, then map 2
    // Where the output files end: the ROM end, raised to the end of every
    // record the link wrote (the vectors above a text range that ends lower),
    // which is the size the maps have without a compressor option. A map made
    // larger for a compressor option is cut here whatever the compressor did.
    // 0 until a link lays the maps out: the whole map.
    uint32_t output_end = 0;
};

// The end of map 0 that the output files carry.
inline uint32_t output_end(const Images& images, const Image& map) {
    return images.output_end != 0 && images.output_end < map.size ? images.output_end : map.size;
}

// The first written flag in [from, to) that equals flag (0 or 1), or to.
// Images are long stretches of unwritten bytes and of written ones, so the
// search skips them a word at a time (or with the library's byte search)
// instead of a byte at a time.
inline const uint8_t* find_flag(const uint8_t* from, const uint8_t* to, uint8_t flag) {
    if (flag != 0) {
        const void* found = from < to ? std::memchr(from, flag, static_cast<size_t>(to - from)) : nullptr;
        return found ? static_cast<const uint8_t*>(found) : to;
    }
    constexpr uint64_t kAllWritten = 0x0101010101010101u;
    for (uint64_t word; to - from >= 8; from += 8) {
        std::memcpy(&word, from, 8);
        if (word != kAllWritten) break;
    }
    while (from < to && *from) ++from;
    return from;
}

void create_memory_maps(Link& lk, int fill, uint32_t size);
// The map with that number; a missing one is an internal fatal error.
Image& find_memory_map(Link& lk, int number);
// Stores the kept data bytes of a relocated text record into the map.
void write_record(Link& lk, const TextRecord& r, bool msb_first, int number);
// Copies the absolute map into map 0; bytes both wrote are reported and
// keep map 0's value.
void merge_absolute_map(Link& lk);

}  // namespace lodex
