// The program with the simulated adapter, through the real FTD2XX.dll loading
// path: what it writes, what it shows, its boxes, and how it ends.
#include <cwctype>
#include <thread>

#include "Fixture.h"

namespace tarvik::e2e {
namespace {

using AdapterTest = TarvikTest;

// Compared with Frame::command, the byte that SplitFrames takes from offset 2 of a frame.
constexpr std::uint8_t kStartSetup = 0;
constexpr std::uint8_t kConfigureBus = 1;
constexpr std::uint8_t kSetAcceptanceFilter = 2;
constexpr std::uint8_t kTransmitFrame = 3;
constexpr std::uint8_t kSetClock = 4;
constexpr std::uint8_t kEndRun = 6;
constexpr std::uint8_t kStopRun = 7;
constexpr std::uint8_t kAbortSlot = 8;

using Bytes = std::vector<std::uint8_t>;

// Milliseconds are dropped and the count starts again at midnight: 14:05:09 gives (14 * 60 + 5) *
// 60 + 9 = 50709.
int SecondOfDay(const SYSTEMTIME& t) {
  return (t.wHour * 60 + t.wMinute) * 60 + t.wSecond;
}

bool LooksLikeArrivalTime(const std::wstring& text) {
  // h:mm:ss.mmm, the hour without a leading zero (0:02:48.268, 14:05:09.500)
  if (text.size() != 11 && text.size() != 12) {
    return false;
  }
  // h is 0 for a one-digit hour and 1 for two digits, and the separators are counted from it. In
  // 14:05:09.500 h is 1, so the colons stand at 2 and 5 and the point at 8. Only the shape is
  // checked, not the range of the numbers.
  const std::size_t h = text.size() - 11;  // where the hour's last digit stands
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i == h + 1 || i == h + 4 || i == h + 7;
    if (separator ? (text[i] != (i == h + 7 ? L'.' : L':')) : (std::iswdigit(text[i]) == 0)) {
      return false;
    }
  }
  return true;
}

TEST_F(AdapterTest, TitleFollowsUnplugAndReplug) {
  StartWithAdapter();
  sim_.Ok("unplug " + serial_);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(window_) == kTitle; }));
  sim_.Ok("plug " + serial_);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(window_) == kTitlePresent; }));
  // Asked before the close, because the simulator runs inside the program and stops answering when
  // it ends.
  EXPECT_EQ(sim_.Ok("closedcalls"), "0");
  EXPECT_EQ(CloseAndWait(), 0U);
}

// Calls Start directly, because StartWithAdapter would copy the simulator's library beside the
// program. That is why window_, sim_ and serial_ are filled by hand here.
TEST_F(AdapterTest, SimulateRunsOnTheSimulatorInsideTheProgramWithoutTheLibrary) {
  program_ = Start(L"/Simulate");
  window_ = program_->MainWindow();
  ASSERT_NE(window_, nullptr);
  // Shows that the "Device Present" title awaited next cannot come from a library in the program's
  // folder.
  EXPECT_FALSE(std::filesystem::exists(AppDir() / L"FTD2XX.dll"));
  EXPECT_TRUE(WaitUntil([&] { return WindowText(window_) == kTitlePresent; }));
  ASSERT_TRUE(sim_.Connect(port_));
  serial_ = sim_.Ok("devices");
  // Empties the record of written bytes, so that the one frame expected below can only come from
  // the abort command.
  sim_.Ok("clearwritten " + serial_);
  PostCommand(window_, IDC_ABORT);
  const std::vector<Frame> frames = WaitForWritten(1);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].command, kAbortSlot);
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(AdapterTest, InitSendsTheSetUpSequenceOfTheStartUpSettings) {
  StartWithAdapter();
  sim_.Ok("clearwritten " + serial_);
  SYSTEMTIME before{};
  GetLocalTime(&before);
  PostCommand(window_, IDC_INIT);
  // Twelve frames: one start, one clock, eight slot aborts, the bus and the filter. WaitForWritten
  // also returns when its time runs out, so the size is asserted before any frame is indexed.
  const std::vector<Frame> frames = WaitForWritten(12);
  SYSTEMTIME after{};
  GetLocalTime(&after);

  ASSERT_EQ(frames.size(), 12U);
  EXPECT_EQ(frames[0].command, kStartSetup);
  EXPECT_TRUE(frames[0].payload.empty());

  EXPECT_EQ(frames[1].command, kSetClock);
  ASSERT_EQ(frames[1].payload.size(), 5U);
  const Bytes& clock = frames[1].payload;
  const int sent = (clock[0] * 60 + clock[1]) * 60 + clock[2];
  // Between the two readings, which may lie on both sides of midnight.
  const int from = SecondOfDay(before) - 1;
  const int to = SecondOfDay(after) + 1;
  // With midnight between the readings, from is greater than to and the accepted range wraps.
  // Readings of 23:59:59 and 0:00:00 give from = 86398 and to = 1, so 86398, 86399, 0 and 1 pass.
  // The second of slack at each end is already included.
  EXPECT_TRUE(from <= to ? (sent >= from && sent <= to) : (sent >= from || sent <= to))
      << sent << " not in " << from << ".." << to;
  EXPECT_EQ(clock[3], 0);
  EXPECT_EQ(clock[4], 0);

  // Slot 0 is frame 2 and slot 7 is frame 9, so all slots are aborted before the bus is configured
  // in frame 10.
  for (std::uint8_t slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(frames[2U + slot].command, kAbortSlot);
    EXPECT_EQ(frames[2U + slot].payload, Bytes{slot});
  }
  EXPECT_EQ(frames[10].command, kConfigureBus);
  EXPECT_EQ(frames[10].payload, (Bytes{0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}));
  EXPECT_EQ(frames[11].command, kSetAcceptanceFilter);
  EXPECT_EQ(frames[11].payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}));
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(AdapterTest, TransmittedFrameIsShownBackInTheReceiveFields) {
  StartWithAdapter();
  // Only the frame we send gets through the filter, not the demo bus's traffic.
  SetItemText(window_, IDC_TAG, L"1FE");
  SetItemText(window_, IDC_MASK, L"7FF");
  PostCommand(window_, IDC_INIT);
  ASSERT_EQ(WaitForWritten(12).size(), 12U);
  // Frames that went by before the filter was set are counted first.
  ASSERT_TRUE(WaitUntil([&] {
    return ItemText(window_, IDC_COUNT) == std::to_wstring(std::stoi(sim_.Ok("sent " + serial_)));
  }));
  // Clearing is only useful once the window has caught up with the adapter. A frame still on its
  // way would be counted after the reset and spoil the count of 1 expected below.
  PostCommand(window_, IDC_CLEAR);
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == L"0"; }));
  sim_.Ok("clearwritten " + serial_);

  // SetChecked waits for the control to take the new state, while PostCommand only queues. The box
  // is therefore ticked before the transmit command is handled.
  SetChecked(window_, IDC_SHOW_TX, true);
  PostCommand(window_, IDC_TRANSMIT);
  const std::vector<Frame> frames = WaitForWritten(1);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].command, kTransmitFrame);
  ASSERT_EQ(frames[0].payload.size(), 17U);
  // Slot 0, period 100, single frame shown back, 1FE, two bytes 01 02.
  EXPECT_EQ(Bytes(frames[0].payload.begin(), frames[0].payload.begin() + 11),
            (Bytes{0x00, 0x00, 0x64, 0x09, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}));

  EXPECT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == L"1"; }))
      << "adapter: " << sim_.Ok("state " + serial_);
  EXPECT_EQ(ItemText(window_, IDC_RX_ID), L"1FE");
  EXPECT_EQ(ItemText(window_, IDC_RX_DATA), L"01 02");
  EXPECT_TRUE(LooksLikeArrivalTime(ItemText(window_, IDC_RX_TIME)))
      << testing::PrintToString(ItemText(window_, IDC_RX_TIME));
  EXPECT_EQ(ItemText(window_, IDC_ERRORS), L"0");
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(AdapterTest, ReportsReachTheWindowAndClearResetsTheCounters) {
  StartWithAdapter();
  // The payload starts with the time: 0E, 05, 09 and 01F4 are 14, 5, 9 and 500, shown as
  // 14:05:09.500. Then come the identifier 3FC00000, the length 02 and the two data bytes.
  sim_.Ok("report " + serial_ + " 0B 000E050901F43FC00000020102");
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == L"1"; }));
  EXPECT_EQ(ItemText(window_, IDC_RX_TIME), L"14:05:09.500");
  EXPECT_EQ(ItemText(window_, IDC_RX_ID), L"1FE");
  EXPECT_EQ(ItemText(window_, IDC_RX_DATA), L"01 02");

  sim_.Ok("report " + serial_ + " 0D");
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_ERRORS) == L"1"; }));
  // A 29-bit identifier, no data.
  sim_.Ok("report " + serial_ + " 0C 000E050901F4FFFFFFF810");
  // A 29-bit identifier is left-aligned too: FFFFFFF8 shifted right by 3 is 1FFFFFFF.
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == L"2"; }));
  EXPECT_EQ(ItemText(window_, IDC_RX_ID), L"1FFFFFFF");
  EXPECT_EQ(ItemText(window_, IDC_RX_DATA), L"");

  PostCommand(window_, IDC_CLEAR);
  EXPECT_TRUE(WaitUntil([&] {
    return ItemText(window_, IDC_COUNT) == L"0" && ItemText(window_, IDC_ERRORS) == L"0";
  }));
  // Clear sets the two counters to zero but leaves the last frame's fields standing.
  EXPECT_EQ(ItemText(window_, IDC_RX_ID), L"1FFFFFFF");
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(AdapterTest, CorruptedFrameShowsItsBoxAndChangesNothing) {
  StartWithAdapter();
  // A frame report whose check byte is wrong (00 instead of its XOR).
  sim_.Ok("inject " + serial_ + " FAF50B0D000E050901F43FC0000002010200AF5F");
  // "inject" passes raw bytes, head and tail included, where "report" takes only a command and its
  // payload. The XOR of this frame's length, command and payload is 0F, so the 00 in its place
  // must bring up the box.
  HWND box = program_->WaitForBox(window_);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(WindowText(box), L"Error");
  EXPECT_EQ(BoxText(box), L"Received message is corrupted and cannot be displayed.");
  PressOk(box);
  EXPECT_TRUE(WaitUntil([&] { return program_->FindBox(window_) == nullptr; }));
  EXPECT_EQ(ItemText(window_, IDC_COUNT), L"0");
  EXPECT_EQ(ItemText(window_, IDC_RX_ID), L"--------");

  // Reading goes on after the box.
  sim_.Ok("report " + serial_ + " 0B 000E050901F43FC00000020102");
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == L"1"; }));
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(AdapterTest, BurstThatArrivedWithOneSignalIsReadWithoutWaitingForMore) {
  StartWithAdapter();
  // 2,000 frame reports (52,000 bytes) queued at once: the driver signals
  // that arrival once, and nothing more arrives. Read 500 bytes per 250 ms
  // wait, they would take 26 s.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (int i = 0; i < 2000; ++i) {
    // The loop's number fills the two millisecond bytes, high byte first, so 1999 goes in as 07 CF
    // and the reports differ from each other.
    const std::vector<std::uint8_t> payload = {0x00,
                                               0x0E,
                                               0x05,
                                               0x09,
                                               static_cast<std::uint8_t>(i >> 8),
                                               static_cast<std::uint8_t>(i),
                                               0x3F,
                                               0xC0,
                                               0x00,
                                               0x00,
                                               0x08,
                                               1,
                                               2,
                                               3,
                                               4,
                                               5,
                                               6,
                                               7,
                                               8};
    // Four bytes of head, 19 (0x13) of payload and three of tail make 26 bytes per report. The
    // check byte starts as length XOR command and takes in each payload byte.
    std::vector<std::uint8_t> frame = {0xFA, 0xF5, 0x0B, 0x13};
    std::uint8_t check = 0x13 ^ 0x0B;
    for (const std::uint8_t b : payload) {
      frame.push_back(b);
      check ^= b;
    }
    frame.insert(frame.end(), {check, 0xAF, 0x5F});
    for (const std::uint8_t b : frame) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 0x0F]);
    }
  }
  sim_.Ok("inject " + serial_ + " " + hex);
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == L"2000"; }))
      << "count: " << testing::PrintToString(ItemText(window_, IDC_COUNT));
  // A report lost or cut at the border between two reads could show as a corrupted frame, so no
  // box may be open either.
  EXPECT_EQ(program_->FindBox(window_), nullptr);
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(AdapterTest, NotificationFailureShowsItsBoxThenClosesTheProgram) {
  StartWithAdapter();
  // The receiver registers for notification again for the next handle it sees.
  sim_.Ok("fail " + serial_ + " SetEventNotification always");
  // The failure is set only now, after the registration at start-up has succeeded. The title must
  // lose "Device Present" before the plug, so that the program has seen the adapter go and opens
  // it anew.
  sim_.Ok("unplug " + serial_);
  ASSERT_TRUE(WaitUntil([&] { return WindowText(window_) == kTitle; }));
  sim_.Ok("plug " + serial_);

  HWND box = program_->WaitForBox(window_);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(WindowText(box), L"Error");
  EXPECT_EQ(BoxText(box),
            L"Cannot initialize notification system for receiving. Application will be closed.");
  // The program has to wait for the box to be answered. It then ends by itself, so no WM_CLOSE is
  // sent here: that would hide a program that stays open.
  EXPECT_TRUE(program_->Running());
  PressOk(box);
  EXPECT_EQ(program_->WaitForExit(std::chrono::seconds(15)), 0U);
}

TEST_F(AdapterTest, ClosingStopsTheAdapterClosesTheDriverAndEndsWithZero) {
  StartWithAdapter();
  PostCommand(window_, IDC_INIT);
  ASSERT_EQ(WaitForWritten(12).size(), 12U);
  // The demo bus's traffic is streaming in while the window closes.
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) != L"0"; }));
  sim_.Ok("clearwritten " + serial_);

  // The simulator lives inside the program: watch it until the program is gone.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  // Hold the last complete pair of answers, which is the latest state that can be seen from
  // outside before the process ends.
  std::string lastWritten;
  std::string lastClosedCalls;
  while (program_->Running()) {
    // Ask is used instead of Ok, because the connection is expected to break as the program ends,
    // and Ok would record that as a test failure.
    const std::optional<std::string> written = sim_.Ask("written " + serial_);
    const std::optional<std::string> closedCalls = sim_.Ask("closedcalls");
    if (!written || !closedCalls) {
      break;
    }
    lastWritten = *written;
    lastClosedCalls = *closedCalls;
  }
  EXPECT_EQ(program_->WaitForExit(std::chrono::seconds(15)), 0U);

  // Also catches the case in which no answer came at all, before substr(3) cuts off "ok ". The ten
  // frames are eight slot aborts, the stop and the end, in that order.
  ASSERT_EQ(lastWritten.rfind("ok ", 0), 0U) << lastWritten;
  const std::vector<Frame> frames = SplitFrames(FromHex(lastWritten.substr(3)));
  ASSERT_EQ(frames.size(), 10U) << lastWritten;
  for (std::uint8_t slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(frames[slot].command, kAbortSlot);
    EXPECT_EQ(frames[slot].payload, Bytes{slot});
  }
  EXPECT_EQ(frames[8].command, kStopRun);
  EXPECT_EQ(frames[8].payload, Bytes{0});
  EXPECT_EQ(frames[9].command, kEndRun);
  EXPECT_TRUE(frames[9].payload.empty());
  EXPECT_EQ(lastClosedCalls, "ok 0");
}

}  // namespace
}  // namespace tarvik::e2e
