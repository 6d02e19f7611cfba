// The frames a session writes for its commands, and the waits between them:
// the set-up and stop sequences with their 50 ms steps, a frame in any slot.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "tests/support/DialogHarness.h"

namespace tarvik::test {
namespace {

using adapter::AcceptanceFilter;
using adapter::BusSettings;
using adapter::Session;
using adapter::SlotSchedule;
using adapter::Status;
using adapter::Transceiver;
using adapter::TxFrame;
using Bytes = std::vector<std::uint8_t>;

constexpr char kSessionSerial[] = "SESSION1";
constexpr std::uint8_t kStartSetup = 0, kConfigureBus = 1, kFilter = 2, kTransmit = 3,
                       kSetClock = 4, kEndRun = 6, kStopRun = 7, kAbortSlot = 8;

// A session on the fake driver, at the recording clock's 14:05:09, with
// nothing written or slept yet.
class SessionCommands : public ::testing::Test {
protected:
  void SetUp() override {
    driver_.AddAdapter(kSessionSerial);
    ASSERT_EQ(Session::Open(driver_, kSessionSerial, {.clock = &clock_}, session_), Status::Ok);
    Forget();
  }
  // Clears the bytes and the sleeps together, since a test compares both as whole lists. The table
  // tests call it before each case, because one session serves all their rows.
  void Forget() {
    driver_.ClearWritten(kSessionSerial);
    clock_.Forget();
  }
  std::vector<SentFrame> Sent() const { return SplitFrames(driver_.Written(kSessionSerial)); }
  // Counts the sleeps of the calling test thread alone, so a wait made through the same clock on
  // another thread cannot enter the comparison.
  std::vector<std::chrono::milliseconds> Sleeps() const {
    return clock_.SleepsOf(std::this_thread::get_id());
  }

  FakeDriver driver_;
  TestClock clock_;
  std::unique_ptr<Session> session_;
};

// One abort for each slot from 0 to 7, ascending. Setup and Stop are both held to this order,
// because the expected frames are compared as one list.
std::vector<SentFrame> AllSlotsAborted() {
  std::vector<SentFrame> frames;
  for (std::uint8_t slot = 0; slot < 8; ++slot) {
    frames.push_back({kAbortSlot, {slot}});
  }
  return frames;
}

TEST_F(SessionCommands, SetupSendsInitWithTheBusAndFilterOfItsSettings) {
  // In acceptanceFilter the tag and the mask take four bytes each, high byte first, after a
  // leading 0. An 11-bit identifier is shifted left by 21, so 0x7FF gives FF E0 00 00; a 29-bit
  // one by 3, so 0x18FEF100 gives C7 F7 88 00. A remote filter adds 0x04 to the last byte of both,
  // which makes that C7 F7 88 04. The closing byte is 0x08 for 11-bit and 0x18 for 29-bit filters.
  const struct {
    const char* name;
    BusSettings bus;
    AcceptanceFilter filter;
    Bytes configureBus;
    Bytes acceptanceFilter;
  } cases[] = {
      {"defaults", {}, {}, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}},
      {"low speed, 1000, listen-only",
       {10, Transceiver::LowSpeed, true},
       {},
       {0x00, 0x00, 0x24, 0x0A, 0x32, 0x01},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}},
      {"one wire normal, 83.3",
       {4, Transceiver::OneWireNormal, false},
       {},
       {0x0A, 0x00, 0x5E, 0x02, 0x32, 0xC4},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}},
      {"one wire high, 83.3",
       {4, Transceiver::OneWireHigh, false},
       {},
       {0x0A, 0x00, 0x5E, 0x02, 0x32, 0x44},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}},
      {"one wire wake, 10",
       {0, Transceiver::OneWireWake, false},
       {},
       {0x62, 0x00, 0x5E, 0x02, 0x32, 0x84},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}},
      {"11-bit filter, remote",
       {8, Transceiver::HighSpeed, false},
       {0x7FF, 0x7FF, false, true},
       {0x00, 0x00, 0x5E, 0x02, 0x32, 0x02},
       {0x00, 0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xE0, 0x00, 0x04, 0x08}},
      {"29-bit filter",
       {7, Transceiver::HighSpeed, false},
       {0x1FFFFFFF, 0, true, false},
       {0x02, 0x00, 0x5E, 0x02, 0x32, 0x02},
       {0x00, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x18}},
      {"29-bit filter, remote",
       {6, Transceiver::HighSpeed, false},
       {0x18FEF100, 0x1FFFFF00, true, true},
       {0x06, 0x00, 0x5E, 0x02, 0x32, 0x02},
       {0x00, 0xC7, 0xF7, 0x88, 0x04, 0xFF, 0xFF, 0xF8, 0x04, 0x18}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    EXPECT_EQ(session_->Setup(c.bus, c.filter), Status::Ok);
    // The clock bytes are the recording clock's 14:05:09 in plain binary: 0x0E, 0x05, 0x09.
    std::vector<SentFrame> expected = {{kStartSetup, {}}, {kSetClock, {0x0E, 0x05, 0x09, 0, 0}}};
    for (const SentFrame& abort : AllSlotsAborted()) {
      expected.push_back(abort);
    }
    // The bus is configured before the filter is sent, so the adapter can report a frame in
    // between; the session has to hold such a frame back itself.
    expected.push_back({kConfigureBus, c.configureBus});
    expected.push_back({kFilter, c.acceptanceFilter});
    EXPECT_EQ(Sent(), expected);
    // Fixes the number and length of the waits, not the frames they stand between, as bytes and
    // sleeps are recorded apart.
    EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{50ms, 50ms, 50ms, 50ms}));
  }
}

// The aborts come first, so no slot is still loaded when the run is stopped and ended. Three waits
// belong to this sequence, one fewer than to Setup.
TEST_F(SessionCommands, StopAbortsEverySlotAndEndsTheRunWithTheSteps) {
  EXPECT_EQ(session_->Stop(), Status::Ok);
  std::vector<SentFrame> expected = AllSlotsAborted();
  expected.push_back({kStopRun, {0}});
  expected.push_back({kEndRun, {}});
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{50ms, 50ms, 50ms}));
}

TEST_F(SessionCommands, TransmitPutsTheFrameIntoItsSlotWithoutAWait) {
  // The payload is 17 bytes: slot, period in two bytes with the high one first (100 is 00 64), a
  // flag byte, four identifier bytes, length and eight data bytes padded with 0. The flag byte is
  // 0x01 for a single send, gains 0x02 when periodic and 0x08 when reported back, hence 0x0B in
  // the second row. 0x1FE shifted left by 21 gives 3F C0 00 00. A 29-bit frame adds 0x10 to the
  // length, so 8 becomes 0x18.
  const struct {
    const char* name;
    TxFrame frame;
    SlotSchedule schedule;
    Bytes payload;
  } cases[] = {
      {"11-bit, two bytes, once",
       {{0x1FE, false, false, 2, {1, 2}}, false},
       {0, 100, false},
       {0, 0x00, 0x64, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"periodic remote reported back",
       {{0x1FE, false, true, 2, {1, 2}}, true},
       {0, 100, true},
       {0, 0x00, 0x64, 0x0B, 0x3F, 0xC0, 0x00, 0x04, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"29-bit, eight bytes, 65535 ms",
       {{0x1FFFFFFF, true, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, false},
       {0, 65535, true},
       {0, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xF8, 0x18, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
        0x88}},
      {"no data, no period",
       {{0, false, false, 0, {}}, false},
       {0, 0, false},
       {0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"slot 5, every 10 ms",
       {{0x123, false, false, 1, {0xAB}}, false},
       {5, 10, true},
       {0x05, 0x00, 0x0A, 0x03, 0x24, 0x60, 0x00, 0x00, 0x01, 0xAB, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    EXPECT_EQ(session_->Transmit(c.frame, c.schedule), Status::Ok);
    EXPECT_EQ(Sent(), (std::vector<SentFrame>{{kTransmit, c.payload}}));
    // Transmit is a single command, so unlike Setup and Stop it must not hold its caller for a
    // step.
    EXPECT_TRUE(Sleeps().empty());
  }
}

}  // namespace
}  // namespace tarvik::test
