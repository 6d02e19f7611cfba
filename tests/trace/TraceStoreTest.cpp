/*
 * Checks the ring that holds trace records by filling it with records whose content is computed
 * from their sequence number. Any record read back can then be compared with a freshly computed
 * one, which reveals a wrong slot, a wrong number or a half-written copy. The single-threaded
 * tests cover overwriting, clearing and capacity limits. The last test runs one appending thread
 * against one copying thread on the same store and judges the copies by the same comparison.
 */
#include "trace/TraceStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvik::trace {
namespace {

// A record that says which sequence number it was appended as, in every field
// a torn copy would mix up.
TraceRecord Numbered(std::uint64_t n) {
  TraceRecord record;
  record.hostTimeUs = static_cast<std::int64_t>(n);
  // The factor 7 makes this field differ from the other two, so swapped fields show up as well as
  // torn ones.
  record.adapterTimeMs = static_cast<std::uint32_t>(n * 7);
  record.id = static_cast<std::uint32_t>(n & 0x1FFFFFFFU);
  record.length = 8;
  record.present = 8;
  for (std::size_t i = 0; i < 8; ++i) {
    // The number is spread with its low byte first: 1500 is 0x5DC, giving DC 05 and then six
    // zeros.
    record.data[i] = static_cast<std::uint8_t>(n >> (i * 8));
  }
  return record;
}

// Rebuilds the expected record and compares the fields that vary with n; length and present are
// the same for every numbered record, so they are left out.
bool IsNumbered(const TraceRecord& record, std::uint64_t n) {
  const TraceRecord want = Numbered(n);
  return record.hostTimeUs == want.hostTimeUs && record.adapterTimeMs == want.adapterTimeMs &&
         record.id == want.id && record.data == want.data;
}

TEST(TraceStoreTest, KeepsTheNewestAndCountsTheDropped) {
  TraceStore store(1000);
  ASSERT_EQ(store.Capacity(), 1000U);
  for (std::uint64_t n = 0; n < 2500; ++n) {
    store.Append(Numbered(n));
  }
  // 2500 appended less the 1000 held leaves 1500 as the oldest sequence number, which is also the
  // count dropped.
  EXPECT_EQ(store.FirstSeq(), 1500U);
  EXPECT_EQ(store.EndSeq(), 2500U);
  EXPECT_EQ(store.Dropped(), 1500U);
  EXPECT_EQ(store.Appended(), 2500U);
  EXPECT_FALSE(store.Get(1499));
  // The end is exclusive: 2499 is the newest record and 2500 does not exist yet.
  EXPECT_FALSE(store.Get(2500));
  ASSERT_TRUE(store.Get(1500));
  EXPECT_TRUE(IsNumbered(*store.Get(1500), 1500));
  EXPECT_TRUE(IsNumbered(*store.Get(2499), 2499));

  // A copy from before the oldest starts at the oldest.
  std::vector<TraceRecord> out(300);
  std::uint64_t first = 0;
  ASSERT_EQ(store.Copy(0, out, first), 300U);
  EXPECT_EQ(first, 1500U);
  // Index 299 of a copy that starts at 1500 is record 1799.
  EXPECT_TRUE(IsNumbered(out[299], 1799));
  // Near the end it copies what there is.
  ASSERT_EQ(store.Copy(2400, out, first), 100U);
  EXPECT_EQ(first, 2400U);
  EXPECT_EQ(store.Copy(2500, out, first), 0U);
}

TEST(TraceStoreTest, BoundaryOfTheRing) {
  // capacity - 1, capacity, capacity + 1 records appended.
  for (const std::uint64_t count : {999U, 1000U, 1001U}) {
    TraceStore store(1000);
    for (std::uint64_t n = 0; n < count; ++n) {
      store.Append(Numbered(n));
    }
    // Only the third round overwrites anything: 1001 records in 1000 places drop exactly one.
    const std::uint64_t dropped = count > 1000 ? count - 1000 : 0;
    EXPECT_EQ(store.FirstSeq(), dropped) << count;
    EXPECT_EQ(store.Dropped(), dropped) << count;
    ASSERT_TRUE(store.Get(dropped)) << count;
    EXPECT_TRUE(IsNumbered(*store.Get(dropped), dropped)) << count;
  }
}

TEST(TraceStoreTest, ClearForgetsHeldAndCounts) {
  TraceStore store(1000);
  for (std::uint64_t n = 0; n < 1200; ++n) {
    store.Append(Numbered(n));
  }
  store.Clear();
  EXPECT_EQ(store.FirstSeq(), store.EndSeq());
  EXPECT_EQ(store.Dropped(), 0U);
  EXPECT_EQ(store.Appended(), 0U);
  // Record 1199 was the newest one before the clear, so it would still be found if only the counts
  // had been reset.
  EXPECT_FALSE(store.Get(1199));
  const std::vector<TraceRecord> more = {Numbered(1200), Numbered(1201)};
  store.Append(more);
  EXPECT_EQ(store.Appended(), 2U);
  // Clearing resets the counts but not the numbering: 1200 records came before, so the next one is
  // number 1200.
  EXPECT_EQ(store.FirstSeq(), 1200U);
  ASSERT_TRUE(store.Get(1201));
  EXPECT_TRUE(IsNumbered(*store.Get(1201), 1201));
}

TEST(TraceStoreTest, CapacityIsClamped) {
  EXPECT_EQ(TraceStore(0).Capacity(), TraceStore::kMinCapacity);
  EXPECT_EQ(TraceStore(TraceStore::kMaxCapacity + 1).Capacity(), TraceStore::kMaxCapacity);
  EXPECT_EQ(TraceStore().Capacity(), 1'000'000U);
  // Memory is counted as 32 bytes a record for one slot more than the capacity.
  EXPECT_EQ(TraceStore().MemoryBytes(), 32U * 1'000'001U);
}

// A reader copying while the writer laps the ring many times never sees a
// record torn between two appends, nor one under a wrong sequence number.
TEST(TraceStoreTest, ReadersNeverSeeTornRecords) {
  TraceStore store(1000);
  constexpr std::uint64_t kTotal = 300'000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<TraceRecord> batch;
    for (std::uint64_t n = 0; n < kTotal;) {
      batch.clear();
      for (int i = 0; i < 7 && n < kTotal; ++i, ++n) {
        batch.push_back(Numbered(n));
      }
      store.Append(batch);
    }
    done.store(true);
  });
  std::vector<TraceRecord> out(1000);
  std::uint64_t copies = 0;
  std::uint64_t checked = 0;
  std::uint64_t bad = 0;
  // The second condition forces at least one copy even when the writer finishes before this loop
  // starts.
  while (!done.load() || copies == 0) {
    std::uint64_t first = 0;
    // Starting 900 behind the end leaves about 100 records before the writer overtakes the start,
    // so copies and overwrites collide often. The end only grows here, so the second read cannot
    // make the subtraction go below zero.
    const std::uint64_t from = store.EndSeq() > 900 ? store.EndSeq() - 900 : 0;
    const std::size_t got = store.Copy(from, out, first);
    for (std::size_t i = 0; i < got; ++i) {
      // Mismatches are counted and judged after the join, since leaving the test early would
      // destroy a joinable thread and end the process.
      bad += IsNumbered(out[i], first + i) ? 0U : 1U;
    }
    checked += got;
    ++copies;
  }
  writer.join();
  EXPECT_EQ(bad, 0U) << "of " << checked << " records in " << copies << " copies";
  EXPECT_EQ(store.EndSeq(), kTotal);
  EXPECT_TRUE(IsNumbered(*store.Get(kTotal - 1), kTotal - 1));
}

}  // namespace
}  // namespace tarvik::trace
