// An index of records by name that never walks a chain: open addressing
// with linear probing over a power-of-two table kept at most half full. A
// slot keeps its name's hash, so probes compare names only on a hash match
// and growing never hashes a name again. The records stay where their owner
// keeps them; Record has a `name` that compares with a std::string_view.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lodex {

// The hash every NameIndex keys on: a word at a time, mixed.
uint64_t name_index_hash(std::string_view name);

template <class Record>
class NameIndex {
public:
    static uint64_t hash_of(std::string_view name) { return name_index_hash(name); }

    Record* find(std::string_view name, uint64_t hash) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.record) return nullptr;
            if (slot.hash == hash && slot.record->name == name) return slot.record;
        }
    }

    // The name must not be in the index yet.
    void insert(Record* record, uint64_t hash) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].record) i = (i + 1) & mask;
        slots_[i] = Slot{hash, record};
        ++count_;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        Record* record = nullptr;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.record) insert(slot.record, slot.hash);
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace lodex
