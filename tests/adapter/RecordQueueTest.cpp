// The queue between the receive thread and its readers.
#include "adapter/RecordQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarvik::adapter {
namespace {

using namespace std::chrono_literals;
using trace::TraceRecord;

// Checks a bounded queue of trace records: the order and the drop count when its ring runs full,
// and the four results a waiting reader can get. The records are numbered, so the ids that come
// out show which ones were kept and in what order.
std::vector<TraceRecord> Records(std::uint32_t first, std::uint32_t count) {
  std::vector<TraceRecord> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i].id = first + i;
  }
  return out;
}

TEST(RecordQueue, KeepsOrderAcrossTheRingsEndAndDropsWhatDoesNotFit) {
  RecordQueue q(4);
  EXPECT_EQ(q.Push(Records(0, 3)), 0U);
  std::array<TraceRecord, 2> out{};
  std::size_t got = 0;
  ASSERT_EQ(q.Pop(out, got, 0ms), RecordQueue::Wait::Got);
  ASSERT_EQ(got, 2U);
  EXPECT_EQ(out[0].id, 0U);
  EXPECT_EQ(out[1].id, 1U);
  // One held; three more fit, two are dropped (the newest).
  EXPECT_EQ(q.Push(Records(10, 5)), 2U);
  EXPECT_EQ(q.Dropped(), 2U);
  // Only accepted records count as pushed: three from the first call and three of the five from
  // the second.
  EXPECT_EQ(q.Pushed(), 6U);
  std::vector<std::uint32_t> ids;
  while (q.Pop(out, got, 0ms) == RecordQueue::Wait::Got) {
    for (std::size_t i = 0; i < got; ++i) {
      ids.push_back(out[i].id);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 10, 11, 12}));
}

TEST(RecordQueue, WaitingReaderWakesForRecordsForCloseAndForTheTimeOut) {
  RecordQueue q(8);
  std::array<TraceRecord, 8> out{};
  std::size_t got = 0;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(q.Pop(out, got, 100ms), RecordQueue::Wait::TimedOut);
  // The 5 ms of slack lets a wait that ends a shade early still pass.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 95ms);

  std::thread pusher([&] {
    std::this_thread::sleep_for(50ms);
    q.Push(Records(7, 1));
  });
  // The 10 s is only a ceiling: a lost wake-up would show as TimedOut here, not as Got.
  EXPECT_EQ(q.Pop(out, got, 10s), RecordQueue::Wait::Got);
  EXPECT_EQ(out[0].id, 7U);
  pusher.join();

  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    q.Wake();
  });
  EXPECT_EQ(q.Pop(out, got, 10s), RecordQueue::Wait::Woken);
  waker.join();

  q.Push(Records(1, 1));
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    q.Close();
  });
  // What was queued before the close is still handed out.
  EXPECT_EQ(q.Pop(out, got, 10s), RecordQueue::Wait::Got);
  EXPECT_EQ(q.Pop(out, got, 10s), RecordQueue::Wait::Closed);
  closer.join();
  // Closed is a lasting state, not a signal used up by the first reader that sees it.
  EXPECT_EQ(q.Pop(out, got, 10s), RecordQueue::Wait::Closed);
}

}  // namespace
}  // namespace tarvik::adapter
