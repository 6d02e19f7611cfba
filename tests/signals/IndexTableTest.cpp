// The index table behind the database's and the reader's lookups: the first
// entry added under a key is the one found, through every growth of the
// table, with keys that collide and runs that wrap round its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "signals/IndexTable.h"

namespace tarvik::signals {
namespace {

TEST(IndexTable, FindsTheFirstEntryOfEachKeyAsItGrows) {
  struct Case {
    const char* name;
    std::uint32_t keys;  // keys drawn from 0 .. keys-1
    std::uint32_t entries;
  };
  for (const Case& c : {Case{"one key", 1, 50}, Case{"few keys, many repeats", 7, 3000},
                        Case{"mostly distinct", 1U << 30, 20000}}) {
    IndexTable table;
    std::mt19937 rng(23);
    std::map<std::uint32_t, std::uint32_t> first;  // key -> first index
    std::map<std::uint32_t, std::vector<std::uint32_t>> all;
    for (std::uint32_t i = 0; i < c.entries; ++i) {
      // Identifiers as the reader makes them: bit 31 for a 29-bit one.
      const auto key = static_cast<std::uint32_t>(rng() % c.keys) | (i % 2 == 0 ? 0x80000000U : 0U);
      table.Add(key, i);
      first.emplace(key, i);
      all[key].push_back(i);
      if (i % 97 == 0) {
        // Every key added so far, after however many growths.
        for (const auto& [k, index] : first) {
          ASSERT_EQ(table.First(k), index) << c.name << ", key " << k << " after " << i;
        }
      }
    }
    EXPECT_EQ(table.Size(), c.entries) << c.name;
    for (const auto& [k, indexes] : all) {
      ASSERT_EQ(table.First(k), indexes.front()) << c.name << ", key " << k;
      // The predicate walks every entry of the key: the last one is found.
      const std::uint32_t last = indexes.back();
      EXPECT_EQ(table.Find(k, [last](std::uint32_t index) { return index == last; }), last)
          << c.name;
    }
    EXPECT_EQ(table.First(0x7FFFFFFFU), IndexTable::kNone) << c.name;
    EXPECT_EQ(table.Find(first.begin()->first, [](std::uint32_t) { return false; }),
              IndexTable::kNone)
        << c.name;
  }
  const IndexTable empty;
  EXPECT_EQ(empty.First(0), IndexTable::kNone);
  EXPECT_TRUE(empty.Empty());
}

// A table grown while its runs wrap past the last slot: keys whose home is
// the last slot fill the first ones, and growing keeps their order.
TEST(IndexTable, RunsThatWrapRoundKeepTheirOrderWhenTheTableGrows) {
  IndexTable table;
  table.Reserve(4);  // 8 slots: home = (key * 0x9E3779B1) >> 29
  std::vector<std::uint32_t> last;
  for (std::uint32_t key = 0; last.size() < 3; ++key) {
    if ((static_cast<std::uint32_t>(key * 0x9E3779B1U) >> 29) == 7) {
      last.push_back(key);
    }
  }
  table.Add(last[0], 0);
  table.Add(last[0], 1);
  table.Add(last[1], 2);
  table.Add(last[0], 3);
  for (std::uint32_t i = 4; i < 40; ++i) {
    table.Add(last[2] + i * 0x1000, i);  // grows the table several times
  }
  EXPECT_EQ(table.First(last[0]), 0U);
  EXPECT_EQ(table.First(last[1]), 2U);
  EXPECT_EQ(table.Find(last[0], [](std::uint32_t index) { return index != 0; }), 1U);
}

}  // namespace
}  // namespace tarvik::signals
