// The session sends what the window sends: Init, Stop and Transmit with the
// same settings give the same frames, in the same order, with the same pauses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"

namespace tarvik::test {
namespace {

using adapter::AcceptanceFilter;
using adapter::BusSettings;
using adapter::Session;
using adapter::Status;
using adapter::Transceiver;

// Drives the dialog and a Session through the same request, each on a fake driver of its own, and
// compares what the two drivers were sent. SetUp opens the dialog and waits for its device; the
// session is already open by then, as the fixture's member. A test then sets the dialog's controls
// and clicks a button, makes the matching Session call and compares the frames, and for Init and
// Stop also the pauses. Both sides live through a whole test, so tests that loop over cases clear
// the written bytes before each one.
constexpr char kSessionSerial[] = "SESSION1";

// A session on a fake driver of its own, on the same recording clock as the
// dialog's (the same time of day).
struct SessionSide {
  SessionSide() {
    driver.AddAdapter(kSessionSerial);
    EXPECT_EQ(Session::Open(driver, kSessionSerial, {.clock = &clock}, session), Status::Ok);
    // Pauses taken while opening are forgotten, but written bytes are not: a frame sent by Open
    // would show up in the Stop and slot number tests, which never clear this driver.
    clock.Forget();
  }
  std::vector<SentFrame> Sent() const { return SplitFrames(driver.Written(kSessionSerial)); }
  std::vector<std::chrono::milliseconds> Sleeps() const {
    // Counts the calling thread's pauses alone, so waits of the session's receive thread stay out
    // of the comparison.
    return clock.SleepsOf(std::this_thread::get_id());
  }

  FakeDriver driver;
  TestClock clock;
  // Declared last so that it is destroyed first, while the driver and the clock it was opened with
  // still exist.
  std::unique_ptr<Session> session;
};

class WindowParity : public ::testing::Test {
protected:
  void SetUp() override {
    d_.Open();
    ASSERT_TRUE(d_.WaitForDevice());
    // Drops what the dialog sent and slept while opening, so a test sees just its own click.
    d_.driver.ClearWritten(kSerial);
    d_.testClock.Forget();
  }
  Dialog d_;
  SessionSide s_;
};

TEST_F(WindowParity, SetupSendsTheWindowsInit) {
  const struct {
    const char* name;
    // IDC_ONE_WIRE steps through its modes: one click is OneWireNormal, two OneWireHigh, three
    // OneWireWake.
    std::vector<int> clicks;  // speed buttons, in order
    int row;
    bool listening;
    const wchar_t* tag;
    const wchar_t* mask;
    bool standard;
    bool remote;
    // The first value is the row of the bit rate list, not a rate. The empty braces of the first
    // case check the defaults against row 5, high speed, not listening.
    BusSettings bus;
    // Tag, mask, 29-bit, remote: the third value is the opposite of `standard`.
    AcceptanceFilter filter;
  } cases[] = {
      {"start-up values", {}, 5, false, L"0", L"0", true, false, {}, {}},
      {"low speed, 1000, listening",
       {IDC_LOW_SPEED},
       10,
       true,
       L"0",
       L"0",
       true,
       false,
       {10, Transceiver::LowSpeed, true},
       {}},
      {"one wire normal, 83.3",
       {IDC_ONE_WIRE},
       4,
       false,
       L"0",
       L"0",
       true,
       false,
       {4, Transceiver::OneWireNormal, false},
       {}},
      {"one wire high",
       {IDC_ONE_WIRE, IDC_ONE_WIRE},
       4,
       false,
       L"0",
       L"0",
       true,
       false,
       {4, Transceiver::OneWireHigh, false},
       {}},
      {"one wire wake, 10",
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE},
       0,
       false,
       L"0",
       L"0",
       true,
       false,
       {0, Transceiver::OneWireWake, false},
       {}},
      {"11-bit filter with remote",
       {},
       8,
       false,
       L"7FF",
       L"7FF",
       true,
       true,
       {8, Transceiver::HighSpeed, false},
       {0x7FF, 0x7FF, false, true}},
      {"29-bit filter",
       {},
       7,
       false,
       L"1FFFFFFF",
       L"0",
       false,
       false,
       {7, Transceiver::HighSpeed, false},
       {0x1FFFFFFF, 0, true, false}},
      {"29-bit filter with remote",
       {},
       6,
       false,
       L"18FEF100",
       L"1FFFFF00",
       false,
       true,
       {6, Transceiver::HighSpeed, false},
       {0x18FEF100, 0x1FFFFF00, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the same speed mode; otherwise one-wire clicks would count on from the
    // case before.
    d_.Click(IDC_HIGH_SPEED);
    for (const int id : c.clicks) {
      d_.Click(id);
    }
    d_.window.SetListSelection(IDC_BIT_RATE, c.row);
    d_.window.SetCheck(IDC_LISTENING, c.listening);
    d_.window.TypeText(IDC_TAG, c.tag);
    d_.window.TypeText(IDC_MASK, c.mask);
    d_.window.Click(c.standard ? IDC_TYPE_20A : IDC_TYPE_20B);
    d_.window.SetCheck(IDC_REMOTE, c.remote);
    // Cleared after the controls are set, so that the click on Init alone is measured.
    d_.driver.ClearWritten(kSerial);
    d_.testClock.Forget();
    d_.Click(IDC_INIT);

    s_.driver.ClearWritten(kSessionSerial);
    s_.clock.Forget();
    EXPECT_EQ(s_.session->Setup(c.bus, c.filter), Status::Ok);

    const auto window = d_.Sent();
    // The fixed count also keeps two empty lists from passing as equal.
    ASSERT_EQ(window.size(), 12U);  // StartSetup, SetClock, 8 AbortSlot, ConfigureBus, filter
    EXPECT_EQ(s_.Sent(), window);
    EXPECT_EQ(s_.Sleeps(), d_.DialogSleeps());
  }
}

TEST_F(WindowParity, StopSendsTheWindowsStop) {
  d_.Click(IDC_STOP);
  EXPECT_EQ(s_.session->Stop(), Status::Ok);
  ASSERT_EQ(d_.Sent().size(), 10U);
  EXPECT_EQ(s_.Sent(), d_.Sent());
  EXPECT_EQ(s_.Sleeps(), d_.DialogSleeps());
}

TEST_F(WindowParity, TransmitInSlotZeroIsTheWindowsTransmit) {
  const struct {
    const char* name = nullptr;
    const wchar_t* period = nullptr;
    const wchar_t* id = nullptr;
    const wchar_t* data = nullptr;
    bool standard = false, periodic = false, remote = false, show = false;
    // Identifier, 29-bit, remote, length and data, then whether the frame is reported back
    // (`show`).
    adapter::TxFrame frame;
    // Slot, period in ms, periodic. The period is passed on even when periodic is off (0, 100,
    // false), and an empty period field counts as 0.
    adapter::SlotSchedule schedule;
  } cases[] = {
      {"start-up values",
       L"100",
       L"1FE",
       L"01 02",
       true,
       false,
       false,
       false,
       {{0x1FE, false, false, 2, {1, 2}}, false},
       {0, 100, false}},
      {"periodic remote reported back",
       L"100",
       L"1FE",
       L"01 02",
       true,
       true,
       true,
       true,
       {{0x1FE, false, true, 2, {1, 2}}, true},
       {0, 100, true}},
      {"29-bit, eight bytes, 65535 ms",
       L"65535",
       L"1FFFFFFF",
       L"11 22 33 44 55 66 77 88",
       false,
       true,
       false,
       false,
       {{0x1FFFFFFF, true, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, false},
       {0, 65535, true}},
      {"no data, no period",
       L"",
       L"0",
       L"",
       true,
       false,
       false,
       false,
       {{0, false, false, 0, {}}, false},
       {0, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d_.window.TypeText(IDC_PERIOD, c.period);
    d_.window.TypeText(IDC_TX_ID, c.id);
    d_.window.TypeText(IDC_TX_DATA, c.data);
    d_.window.Click(c.standard ? IDC_TYPE_20A : IDC_TYPE_20B);
    d_.window.SetCheck(IDC_PERIODIC, c.periodic);
    // The same check box, like the 20A/20B choice, serves the acceptance filter in the Init cases
    // and the frame here.
    d_.window.SetCheck(IDC_REMOTE, c.remote);
    d_.window.SetCheck(IDC_SHOW_TX, c.show);
    d_.driver.ClearWritten(kSerial);
    d_.Click(IDC_TRANSMIT);
    s_.driver.ClearWritten(kSessionSerial);
    EXPECT_EQ(s_.session->Transmit(c.frame, c.schedule), Status::Ok);
    ASSERT_EQ(d_.Sent().size(), 1U);
    EXPECT_EQ(s_.Sent(), d_.Sent());
  }
}

TEST_F(WindowParity, SlotNumberIsTheFirstPayloadByte) {
  EXPECT_EQ(s_.session->Transmit({{0x123, false, false, 1, {0xAB}}, false}, {5, 10, true}),
            Status::Ok);
  const auto sent = s_.Sent();
  ASSERT_EQ(sent.size(), 1U);
  // Slot 5 gives 05 and the period of 10 gives 00 0A, high byte first. The 11-bit identifier sits
  // at the top of four bytes: 0x123 shifted left by 21 is 24 60 00 00. Then come the length 01 and
  // the data AB, filled with zeros to eight bytes, 17 bytes in all.
  EXPECT_EQ(Hex(sent[0].payload), "05 00 0A 03 24 60 00 00 01 AB 00 00 00 00 00 00 00");
}

}  // namespace
}  // namespace tarvik::test
