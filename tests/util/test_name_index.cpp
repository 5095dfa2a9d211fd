/*
 * Checks an index that finds a record by its name, through growth, misses and colliding hashes.
 * The caller computes the hash and hands it to both insert and find, so one test can put every
 * record under one number. Records sit in a deque because the index is given their addresses, and
 * emplace_back on a deque leaves those unchanged.
 */
#include "util/name_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace lodex {
namespace {

struct Named {
    std::string name;
};

TEST(NameIndex, FindsEveryNameAcrossGrowthAndNoOther) {
    std::deque<Named> records;
    NameIndex<Named> index;
    EXPECT_EQ(index.find("x", NameIndex<Named>::hash_of("x")), nullptr) << "an empty index";
    for (int i = 0; i < 5000; ++i) {
        Named& r = records.emplace_back(Named{"name" + std::to_string(i)});
        index.insert(&r, NameIndex<Named>::hash_of(r.name));
    }
    for (const Named& r : records) EXPECT_EQ(index.find(r.name, NameIndex<Named>::hash_of(r.name)), &r) << r.name;
    // "name5000" is one past the last stored name, and "Name1" differs from a stored one only in
    // case.
    for (std::string missing : {"name5000", "name", "", "Name1"})
        EXPECT_EQ(index.find(missing, NameIndex<Named>::hash_of(missing)), nullptr) << missing;
}

TEST(NameIndex, NamesOfOneHashAreToldApartByTheirText) {
    // Every record under one hash: each probe runs past the others.
    std::deque<Named> records;
    NameIndex<Named> index;
    for (int i = 0; i < 100; ++i) index.insert(&records.emplace_back(Named{std::string(i + 1, 'a')}), 42);
    for (const Named& r : records) EXPECT_EQ(index.find(r.name, 42), &r);
    EXPECT_EQ(index.find(std::string(101, 'a'), 42), nullptr);
    EXPECT_EQ(index.find("a", 43), nullptr) << "the same text under another hash";
}

TEST(NameIndex, TheHashSeesEveryByteAndTheLength) {
    const std::string base = "abcdefghijklmnopq";  // two words and a tail
    for (size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        changed[i] ^= 1;
        EXPECT_NE(name_index_hash(changed), name_index_hash(base)) << i;
    }
    // The explicit length keeps the zero byte in the view; without it both texts would be "a".
    EXPECT_NE(name_index_hash(std::string_view("a\0", 2)), name_index_hash("a"));
}

}  // namespace
}  // namespace lodex
