// What the session's receive thread makes of the adapter's byte stream: one
// record per frame or error report, stamped with the time of the read that
// completed it, and a count of what it could not use.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "adapter/AdapterSession.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FrameBytes.h"

namespace tarvik::adapter {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::MakeFrame;
using trace::TraceRecord;

constexpr char kSerial[] = "FAKE1";

// Each read gets a wall time of its own: 1 s, 2 s, 3 s ...
class CountingClock final : public Clock {
public:
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  TimeOfDay LocalTimeOfDay() override { return {}; }
  std::int64_t WallTimeUs() override { return 1'000'000 * ++reads_; }

private:
  std::atomic<std::int64_t> reads_{0};
};

class SessionReports : public ::testing::Test {
protected:
  void SetUp() override {
    driver_.AddAdapter(kSerial);
    ASSERT_EQ(Session::Open(driver_, kSerial, {.clock = &clock_}, session_), Status::Ok);
  }
  void TearDown() override {
    session_->Close();
    EXPECT_EQ(driver_.ClosedHandleCalls(), 0U);
  }

  std::vector<TraceRecord> Take(std::size_t count) {
    std::vector<TraceRecord> out;
    std::array<TraceRecord, 8> chunk{};
    while (out.size() < count) {
      std::size_t got = 0;
      if (session_->Receive(chunk, got, 5s) != Status::Ok) {
        ADD_FAILURE() << "only " << out.size() << " of " << count << " records";
        break;
      }
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
  }

  test::FakeDriver driver_;
  CountingClock clock_;
  std::unique_ptr<Session> session_;
};

// 14:05:09.500, 11-bit 1FE, data 01 02.
const Bytes kFrameReport = MakeFrame(0x0B, {0, 14, 5, 9, 1, 0xF4, 0x3F, 0xC0, 0, 0, 2, 1, 2});
// The same reported back (our own frame), 29-bit 1FFFFFFF, no data.
const Bytes kEcho = MakeFrame(0x0C, {0, 14, 5, 9, 1, 0xF4, 0xFF, 0xFF, 0xFF, 0xF8, 0x10});

TEST_F(SessionReports, EveryReportBecomesARecordStampedWithItsRead) {
  const Bytes corrupted = MakeFrame(0x0B, {0, 1, 2}, 0x00);
  const Bytes ignored = MakeFrame(0x05, {1, 2, 3});
  const Bytes error = MakeFrame(0x0D, {0x01, 0, 0, 0, 0, 0, 0, 1});
  const Bytes first = test::Concat({kFrameReport, corrupted, ignored, error});
  // The echo is split over two reads: it belongs to the second.
  const Bytes head(kEcho.begin(), kEcho.begin() + 5);
  const Bytes tail(kEcho.begin() + 5, kEcho.end());

  ASSERT_TRUE(driver_.Inject(kSerial, test::Concat({first, head})));
  const auto one = Take(2);
  ASSERT_TRUE(driver_.Inject(kSerial, tail));
  const auto two = Take(1);
  ASSERT_EQ(one.size(), 2U);
  ASSERT_EQ(two.size(), 1U);

  EXPECT_EQ(one[0].id, 0x1FEU);
  EXPECT_EQ(one[0].flags, 0);
  EXPECT_EQ(one[0].adapterTimeMs, ((14U * 60 + 5) * 60 + 9) * 1000 + 500);
  EXPECT_EQ(one[0].length, 2);
  EXPECT_EQ(one[0].data[1], 2);
  EXPECT_EQ(one[1].flags, trace::kError | trace::kNoIdentifier | trace::kNoAdapterTime);
  EXPECT_EQ(two[0].id, 0x1FFFFFFFU);
  EXPECT_EQ(two[0].flags, trace::kTx | trace::kExtended);

  // Both records of the first read carry its time; the echo that of the
  // read that completed it, a later one.
  EXPECT_EQ(one[0].hostTimeUs, one[1].hostTimeUs);
  EXPECT_EQ(one[0].hostTimeUs % 1'000'000, 0);
  EXPECT_GT(two[0].hostTimeUs, one[0].hostTimeUs);

  const auto counts = session_->Counts();
  EXPECT_EQ(counts.frames, 2U);
  EXPECT_EQ(counts.errorReports, 1U);
  EXPECT_EQ(counts.corrupted, 1U);
  EXPECT_EQ(counts.dropped, 0U);
}

TEST_F(SessionReports, NoiseThatFillsTheReassemblyBufferIsCountedAndReceivingGoesOn) {
  ASSERT_TRUE(driver_.Inject(kSerial, Bytes(70000, 0x55)));
  ASSERT_TRUE(driver_.Inject(kSerial, kFrameReport));
  const auto records = Take(1);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].id, 0x1FEU);
  EXPECT_GE(session_->Counts().bufferErrors, 1U);
}

}  // namespace
}  // namespace tarvik::adapter
