/*
 * Checks IDMap's lookups and overwrites on a few edge keys, then against std::unordered_map
 * through repeated growth, and last its memory per entry.
 */
#include "internal/id_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace migration {
namespace {

TEST(IDMap, FindsWhatWasSetAndKeepsTheLatestValue) {
  IDMap map;
  EXPECT_EQ(map.find(7), nullptr);
  map.set(7, 1001);
  map.set(9, 1002);
  // Zero and the largest value are ordinary keys: an empty slot is marked by its distance of 0,
  // not by a reserved key.
  map.set(0, 5);
  map.set(UINT64_MAX, UINT64_MAX);
  map.set(7, 2001);  // a later row with the same source id wins
  EXPECT_EQ(map.size(), 4u);
  ASSERT_NE(map.find(7), nullptr);
  EXPECT_EQ(*map.find(7), 2001u);
  EXPECT_EQ(*map.find(9), 1002u);
  EXPECT_EQ(*map.find(0), 5u);
  EXPECT_EQ(*map.find(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(map.find(8), nullptr);
}

TEST(IDMap, AgreesWithAStandardMapThroughManyGrowths) {
  IDMap map;
  std::unordered_map<uint64_t, uint64_t> reference;
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    // Mostly sequential ids as a table hands them out, some random and some repeated.
    uint64_t key = i % 3 == 0 ? rng() : (i % 7 == 0 ? static_cast<uint64_t>(i / 2) : 1000000 + i);
    map.set(key, static_cast<uint64_t>(i));
    reference[key] = static_cast<uint64_t>(i);
  }
  ASSERT_EQ(map.size(), reference.size());
  for (const auto& [k, v] : reference) {
    const uint64_t* found = map.find(k);
    ASSERT_NE(found, nullptr) << k;
    EXPECT_EQ(*found, v);
  }
  // Fresh 64-bit draws almost surely miss the stored keys, so this mostly tests lookups of absent
  // ones.
  for (int i = 0; i < 10000; ++i) {
    uint64_t k = rng();
    EXPECT_EQ(map.find(k) != nullptr, reference.contains(k));
  }
}

TEST(IDMap, StaysCompactAtAMillionEntries) {
  IDMap map;
  for (uint64_t i = 1; i <= 1000000; ++i) map.set(i * 3, i + 5000000);
  EXPECT_EQ(map.size(), 1000000u);
  // Growing by a quarter at nine tenths full leaves about 0.72 of the slots used, so 17 bytes a
  // slot come to about 23.6 an entry.
  EXPECT_LE(map.memoryBytes(), 24u * 1000000u);
  EXPECT_EQ(*map.find(3 * uint64_t{777777}), 777777u + 5000000u);
}

}  // namespace
}  // namespace migration
