#include "link/image.h"

#include <algorithm>

#include "link/link.h"
#include "link/relocation.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

std::unique_ptr<Image> make_image(int number, uint8_t fill, uint32_t size) {
    auto image = std::make_unique<Image>();
    image->number = number;
    image->size = size;
    image->written.resize(size);
    image->bytes.resize(size);
    if (fill != 0) std::fill(image->bytes.begin(), image->bytes.end(), fill);
    return image;
}

// The maps are made as large as the ROM end, but a link may write beyond
// it: the vectors above a text range that ends lower, an area placed in
// another range. Both maps grow together to hold every byte written, up to
// the end of the address space; the ROM end stays as computed.
void grow_memory_maps(Link& lk, uint32_t end) {
    for (auto& map : lk.images.maps) {
        if (map->size >= end) continue;
        const uint32_t old_size = map->size;
        map->written.resize(end);
        map->bytes.resize(end);
        const uint8_t fill = map->number == 0 ? static_cast<uint8_t>(lk.options.fill_byte) : 0;
        if (fill != 0) std::fill(map->bytes.begin() + old_size, map->bytes.end(), fill);
        map->size = end;
    }
}

const char* name_of(const Module* module) { return module ? module->name.c_str() : "?"; }

// Absolute records of two modules (or two of one) give one address two
// values: the later would win silently.
void report_absolute_conflict(Link& lk, uint32_t address, const Module* first, const Module* second) {
    diag_set_source(lk.diag, std::nullopt);
    diag_error(lk.diag, "absolute address %#x is written by module '%s' and again, with another value, by module '%s'",
               address, name_of(first), name_of(second));
    if (second) diag_set_source(lk.diag, second->name);
}

}  // namespace

void create_memory_maps(Link& lk, int fill, uint32_t size) {
    lk.images.maps.clear();
    lk.images.maps.push_back(make_image(0, static_cast<uint8_t>(fill), size));
    lk.images.maps.push_back(make_image(2, 0, size));
}

Image& find_memory_map(Link& lk, int number) {
    for (auto& map : lk.images.maps)
        if (map->number == number) return *map;
    diag_internal_fatal(lk.diag, "Can't find matching memory map %d", number);
}

void write_record(Link& lk, const TextRecord& r, bool msb_first, int number) {
    Image& map = find_memory_map(lk, number);
    uint32_t addr = (static_cast<uint32_t>(r.address_high) << 16) | r.address16(msb_first);

    const int64_t end = static_cast<int64_t>(addr) + (r.rtcnt - 2);
    if (end > static_cast<int64_t>(map.size) && end <= static_cast<int64_t>(ROM_END_LIMIT))
        grow_memory_maps(lk, static_cast<uint32_t>(end));
    if (lk.images.output_end != 0 && end > static_cast<int64_t>(lk.images.output_end) &&
        end <= static_cast<int64_t>(map.size))
        lk.images.output_end = static_cast<uint32_t>(end);
    if (end > static_cast<int64_t>(map.size)) {
        diag_plain(lk.diag, "addr %#x rtcnt %d MAX %#x\n", addr, r.rtcnt, map.size);
        consistency_failure("addr+(rtcnt-2) <= image->size", "lksubs", __LINE__);
    }

    // Only code placed in the text range is checked for overwrites; while
    // text_start is unknown (all ones) nothing is.
    bool check_overwrite = addr >= lk.areas.text_start && addr < lk.areas.max_address;
    // Through local pointers: a byte store could alias the vectors' own
    // pointers, which would then be loaded again for every byte.
    uint8_t* bytes = map.bytes.data() + addr;
    uint8_t* written = map.written.data() + addr;
    bool conflict_reported = false;
    for (int i = 2; i < r.rtcnt; ++i) {
        if (!r.text_kept[i]) continue;
        uint8_t byte = static_cast<uint8_t>(r.text_values[i] & 0xFF);
        const uint32_t at = static_cast<uint32_t>(bytes - map.bytes.data());
        if (check_overwrite && *written && *bytes != byte)
            diag_error(lk.diag, "Code address %d:%#x already contains a value", number, at);
        if (number == 2) {
            const Module*& writer = map.writers[at];
            if (*written && *bytes != byte && !conflict_reported) {
                report_absolute_conflict(lk, at, writer, r.module);
                conflict_reported = true;
            }
            writer = r.module;
        }
        *bytes++ = byte;
        *written++ = 1;
    }
}

void merge_absolute_map(Link& lk) {
    Image& main = find_memory_map(lk, 0);
    const Image& absolute = find_memory_map(lk, 2);
    uint32_t n = std::min(main.size, absolute.size);
    const uint8_t* written = absolute.written.data();
    for (uint32_t i = 0; i < n; ++i) {
        // Absolute areas are few and small: most of the map is skipped at once.
        i = static_cast<uint32_t>(find_flag(written + i, written + n, 1) - written);
        if (i == n) break;
        if (main.written[i]) {
            diag_error(lk.diag, "Trying to write to absolute address %#x but it already contains a value", i);
            continue;
        }
        main.bytes[i] = absolute.bytes[i];
        main.written[i] = 1;
    }
}

}  // namespace lodex
