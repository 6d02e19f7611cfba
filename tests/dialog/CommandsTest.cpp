// The dialog's start-up, its dispatch and the bytes each button sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"

namespace tarvik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The command codes stand here as plain numbers, so a test fails when the dialog sends another
// code for the same button. SentFrame::command is compared with them.
constexpr std::uint8_t kStartSetup = 0, kConfigureBus = 1, kFilter = 2, kTransmit = 3,
                       kSetClock = 4, kEndRun = 6, kStopRun = 7, kAbortSlot = 8, kSetPause = 10;

constexpr wchar_t kNoDevice[] = L"Device Not Present! You must Plug-In USB Adaptor.";

// An opened dialog with its adapter found and nothing written yet.
class Ready : public ::testing::Test {
protected:
  // The order matters: the device must be found before a test clicks, or Init, Transmit, Pause and
  // Stop would only show the missing-device box. Forgetting the clock last drops the sleeps
  // recorded so far, so DialogSleeps holds only what the test's own clicks cause. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    d_.Open();
    ASSERT_TRUE(d_.WaitForDevice());
    d_.testClock.Forget();
  }

  // The payloads of the frames of `command` written so far.
  std::vector<Bytes> PayloadsOf(std::uint8_t command) const {
    std::vector<Bytes> payloads;
    // The order of writing is kept, so LastPayloadOf can take the last element as the newest
    // frame.
    for (const SentFrame& frame : d_.Sent()) {
      if (frame.command == command) {
        payloads.push_back(frame.payload);
      }
    }
    return payloads;
  }

  // An empty result can mean two things: no such frame was written, or its payload is empty, as
  // with kStartSetup and kEndRun. Use PayloadsOf where the difference matters.
  Bytes LastPayloadOf(std::uint8_t command) const {
    const auto payloads = PayloadsOf(command);
    return payloads.empty() ? Bytes{} : payloads.back();
  }

  Dialog d_;
};

// Goes through start-up in two steps, first the initialising message alone and then the first
// showing, because the bit rate is selected only by the second. No adapter is present, so the
// title stays without a device note.
TEST(StartUp, WindowShowsItsStartUpState) {
  Dialog d(Dialog::Setup{.adapter = false});
  EXPECT_TRUE(d.Send(kWmInitDialog));
  // Send tells whether the message was handled, LastResult what was answered. For this message, 0
  // tells Windows to leave the focus where the dialog put it, which is checked below.
  EXPECT_EQ(d.LastResult(), 0);
  test::MemoryWindow& w = d.window;
  EXPECT_TRUE(w.IconsSet());
  EXPECT_EQ(w.Focus(), IDC_TRANSMIT);
  EXPECT_TRUE(w.Checked(IDC_HIGH_SPEED));
  EXPECT_TRUE(w.Checked(IDC_TYPE_20A));
  EXPECT_FALSE(w.Checked(IDC_LOW_SPEED) || w.Checked(IDC_ONE_WIRE) || w.Checked(IDC_TYPE_20B));
  EXPECT_FALSE(w.Checked(IDC_PERIODIC) || w.Checked(IDC_REMOTE) || w.Checked(IDC_SHOW_TX));
  const std::pair<int, const wchar_t*> texts[] = {{IDC_RX_TIME, L"--:--:--.---"},
                                                  {IDC_RX_ID, L"--------"},
                                                  {IDC_RX_DATA, L"-- -- -- -- -- -- -- --"},
                                                  {IDC_PERIOD, L"100"},
                                                  {IDC_TX_ID, L"1FE"},
                                                  {IDC_TX_DATA, L"01 02"},
                                                  {IDC_TAG, L"0"},
                                                  {IDC_MASK, L"0"},
                                                  {IDC_COUNT, L"0"},
                                                  {IDC_ERRORS, L"0"},
                                                  {IDC_ONE_WIRE, L"One Wire"}};
  for (const auto& [id, text] : texts) {
    SCOPED_TRACE(id);
    EXPECT_EQ(w.Text(id), text);
  }
  // The order is part of the contract: the tests and the settings file name a bit rate by its
  // index in this list, so 4 is 83.3, 5 is 100, 6 is 125 and 10 is 1000.
  EXPECT_EQ(w.ListEntries(IDC_BIT_RATE),
            (std::vector<std::wstring>{L"10", L"20", L"33.3", L"50", L"83.3", L"100", L"125",
                                       L"250", L"500", L"800", L"1000"}));
  EXPECT_EQ(w.Selection(IDC_BIT_RATE), -1);
  // The flag starts at 1, not 0, and this decides what Pause sends before the first Init;
  // PauseAlternatesOnlyAfterInitOrStop follows the values.
  EXPECT_EQ(d.dlg->PauseFlag(), 1U);
  EXPECT_EQ(w.Title(), L"Tarvik");

  // The first showing applies the settings (none yet: the defaults).
  EXPECT_TRUE(d.Send(kWmShowWindow, 1));
  EXPECT_EQ(d.LastResult(), 0);
  EXPECT_EQ(w.Selection(IDC_BIT_RATE), 5);
  EXPECT_TRUE(w.Checked(IDC_TYPE_20A));
  EXPECT_FALSE(w.Checked(IDC_TYPE_20B));
  EXPECT_FALSE(w.Checked(IDC_LISTENING));
  EXPECT_FALSE(w.Minimized());
}

TEST(Dispatch, HandlesExactlyItsMessagesAndClicks) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.Open();
  const int commands[] = {IDC_TRANSMIT, IDC_ABORT,      IDC_INIT,      IDC_PAUSE,   IDC_STOP,
                          IDC_CLEAR,    IDC_HIGH_SPEED, IDC_LOW_SPEED, IDC_ONE_WIRE};
  for (const int id : commands) {
    SCOPED_TRACE(id);
    // Any notification but a click goes to the default processing.
    EXPECT_FALSE(d.Command(id, 1));
    EXPECT_FALSE(d.Command(id, 0x0300));
  }
  // Enter, Escape, the two menu commands and the controls that keep their own
  // state: not handled, nothing happens.
  for (const int id : {1, 2, IDM_EXIT, IDM_ABOUT, IDC_BIT_RATE, IDC_LISTENING, IDC_SHOW_TX,
                       IDC_REMOTE, IDC_PERIODIC, IDC_TYPE_20A, IDC_TYPE_20B, IDC_PERIOD}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(d.Command(id));
  }
  for (const std::uint32_t message : {0x0000U, 0x0002U, 0x0005U, 0x0112U, 0x0200U, 0x8001U}) {
    EXPECT_FALSE(d.Send(message));
  }
  // Checked before the real clicks below, since without an adapter four of those do show a box.
  // The zero EndDialog count also proves that Enter and Escape, ids 1 and 2, do not close the
  // window.
  EXPECT_EQ(d.window.BoxCount(), 0U);
  EXPECT_EQ(d.window.EndDialogCount(), 0);

  // Each of the nine clicks is handled with 0.
  for (const int id : commands) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(d.Command(id));
    EXPECT_EQ(d.LastResult(), 0);
  }
}

TEST(NoDevice, DeviceCommandsShowOneBoxAndSendNothing) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.Open();
  for (const int id : {IDC_INIT, IDC_TRANSMIT, IDC_PAUSE, IDC_STOP}) {
    SCOPED_TRACE(id);
    // The boxes add up over the loop, so each click is measured against the count just before it.
    // The assertion on that count also guards the call of back() on the list.
    const std::size_t before = d.window.BoxCount();
    EXPECT_TRUE(d.Click(id));
    ASSERT_EQ(d.window.BoxCount(), before + 1);
    const auto box = d.window.Boxes().back();
    EXPECT_EQ(box.text, kNoDevice);
    EXPECT_EQ(box.caption, L"Error");
    // The box must come from the thread that made the click, not from a background thread of the
    // dialog.
    EXPECT_EQ(box.thread, std::this_thread::get_id());
  }
  // Abort alone says nothing.
  EXPECT_TRUE(d.Click(IDC_ABORT));
  EXPECT_EQ(d.window.BoxCount(), 4U);
  EXPECT_EQ(d.driver.CallCount(Op::Write), 0U);
  // Still the start value: without a device, Init and Stop do not reset the flag and Pause does
  // not complement it.
  EXPECT_EQ(d.dlg->PauseFlag(), 1U);
  EXPECT_TRUE(d.DialogSleeps().empty());
}

TEST_F(Ready, InitSendsTheWholeSequenceWithTheStartUpValues) {
  EXPECT_TRUE(d_.Click(IDC_INIT));
  // Five parts make up these twelve frames: set-up, clock, the eight slot aborts taken together,
  // bus and filter. The aborts have no wait between them, which is why only four sleeps are
  // expected below and not eleven.
  const std::vector<SentFrame> expected = {
      {kStartSetup, {}},
      {kSetClock, {0x0E, 0x05, 0x09, 0x00, 0x00}},
      {kAbortSlot, {0}},
      {kAbortSlot, {1}},
      {kAbortSlot, {2}},
      {kAbortSlot, {3}},
      {kAbortSlot, {4}},
      {kAbortSlot, {5}},
      {kAbortSlot, {6}},
      {kAbortSlot, {7}},
      {kConfigureBus, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}},
      {kFilter, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}},
  };
  EXPECT_EQ(d_.Sent(), expected);
  // A 50 ms step after each part but the last.
  EXPECT_EQ(d_.DialogSleeps(), (std::vector<std::chrono::milliseconds>{50ms, 50ms, 50ms, 50ms}));
  EXPECT_EQ(d_.dlg->PauseFlag(), 0U);
  EXPECT_EQ(d_.window.BoxCount(), 0U);
}

TEST_F(Ready, InitEmptiesTheReceiveBufferFirst) {
  // Half a frame waits in the buffer for its end.
  ASSERT_TRUE(d_.driver.Inject(kSerial, {0xFA, 0xF5, 0x0B, 0x0D, 0x00}));
  // Injected bytes reach the buffer only after a while. Without this wait the click could empty
  // the buffer before they arrive, and the count checked afterwards would prove nothing.
  ASSERT_TRUE(d_.WaitFor([&] { return d_.dlg->ReceiveCount() == 5; }));
  d_.Click(IDC_INIT);
  EXPECT_EQ(d_.dlg->ReceiveCount(), 0U);
}

struct BusCase {
  const char* name;
  std::vector<int> clicks;  // speed radio buttons, in order
  int bitRate;              // selected after the clicks; -1: none
  bool listening;
  // The last byte is the mode: 0x02 for high speed, 0x01 for low speed, and for one wire a low
  // digit of 4 with 0xC0, 0x40 or 0x80 added for normal, high or wake. The first and third bytes
  // change with the bit rate: index 5 gives 0x08 and 0x5E, index 9 gives 0x00 and 0x36.
  Bytes configureBus;
};

TEST_F(Ready, ConfigureBusFollowsSpeedBitRateAndListening) {
  const BusCase cases[] = {
      {"start-up", {}, 5, false, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}},
      {"low speed, 1000, listening",
       {IDC_LOW_SPEED},
       10,
       true,
       {0x00, 0x00, 0x24, 0x0A, 0x32, 0x01}},
      {"no selection uses 100", {}, -1, false, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}},
      {"800", {}, 9, false, {0x00, 0x00, 0x36, 0x02, 0x32, 0x02}},
      {"10", {}, 0, false, {0x62, 0x00, 0x5E, 0x02, 0x32, 0x02}},
      {"one wire wake, 10",
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE},
       0,
       false,
       {0x62, 0x00, 0x5E, 0x02, 0x32, 0x84}},
      {"one wire normal", {IDC_ONE_WIRE}, 4, false, {0x0A, 0x00, 0x5E, 0x02, 0x32, 0xC4}},
      {"one wire high",
       {IDC_ONE_WIRE, IDC_ONE_WIRE},
       4,
       false,
       {0x0A, 0x00, 0x5E, 0x02, 0x32, 0x44}},
      {"one wire wake",
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE},
       4,
       false,
       {0x0A, 0x00, 0x5E, 0x02, 0x32, 0x84}},
      {"one wire, fourth click",
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE},
       4,
       false,
       {0x0A, 0x00, 0x5E, 0x02, 0x32, 0xC4}},
      {"back to high speed",
       {IDC_ONE_WIRE, IDC_HIGH_SPEED},
       4,
       false,
       {0x0A, 0x00, 0x5E, 0x02, 0x32, 0x02}},
  };
  for (const BusCase& c : cases) {
    SCOPED_TRACE(c.name);
    d_.Click(IDC_HIGH_SPEED);
    for (const int id : c.clicks) {
      d_.Click(id);
    }
    d_.window.SetListSelection(IDC_BIT_RATE, c.bitRate);
    d_.window.SetCheck(IDC_LISTENING, c.listening);
    d_.Click(IDC_INIT);
    EXPECT_EQ(Hex(LastPayloadOf(kConfigureBus)), Hex(c.configureBus));
  }
}

// Start-up checks high speed, so this state is forced by hand. It pins the fallback of the mode
// byte, the last one of the payload, when none of the three buttons is checked.
TEST_F(Ready, ModeByteWithoutAnySpeedButtonIsHighSpeed) {
  for (const int id : {IDC_HIGH_SPEED, IDC_LOW_SPEED, IDC_ONE_WIRE}) {
    d_.window.SetCheck(id, false);
  }
  d_.Click(IDC_INIT);
  EXPECT_EQ(LastPayloadOf(kConfigureBus).back(), 0x02);
}

TEST_F(Ready, FilterEncodesTagAndMaskForTheSelectedType) {
  const struct {
    const char* name;
    const wchar_t* tag;
    const wchar_t* mask;
    bool standard;
    bool remote;
    Bytes filter;
  } cases[] = {
      {"11-bit with remote",
       L"7FF",
       L"7FF",
       true,
       true,
       {0x00, 0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xE0, 0x00, 0x04, 0x08}},
      {"29-bit",
       L"1FFFFFFF",
       L"0",
       false,
       false,
       {0x00, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x18}},
      {"29-bit with remote",
       L"18FEF100",
       L"1FFFFF00",
       false,
       true,
       {0x00, 0xC7, 0xF7, 0x88, 0x04, 0xFF, 0xFF, 0xF8, 0x04, 0x18}},
      {"unreadable texts become 0",
       L"xyz",
       L"",
       true,
       false,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d_.window.TypeText(IDC_TAG, c.tag);
    d_.window.TypeText(IDC_MASK, c.mask);
    d_.window.Click(c.standard ? IDC_TYPE_20A : IDC_TYPE_20B);
    d_.window.SetCheck(IDC_REMOTE, c.remote);
    d_.Click(IDC_INIT);
    EXPECT_EQ(Hex(LastPayloadOf(kFilter)), Hex(c.filter));
  }
}

TEST_F(Ready, TransmitBuildsItsPayloadFromTheFields) {
  const struct {
    const char* name;
    const wchar_t* period;
    const wchar_t* id;
    const wchar_t* data;
    bool standard;
    bool periodic;
    bool remote;
    bool show;
    Bytes payload;
  } cases[] = {
      {"start-up values",
       L"100",
       L"1FE",
       L"01 02",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x64, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"periodic, remote, shown",
       L"100",
       L"1FE",
       L"01 02",
       true,
       true,
       true,
       true,
       {0, 0x00, 0x64, 0x0B, 0x3F, 0xC0, 0x00, 0x04, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"29-bit",
       L"100",
       L"1FE",
       L"01 02",
       false,
       false,
       false,
       false,
       {0, 0x00, 0x64, 0x01, 0x00, 0x00, 0x0F, 0xF0, 0x12, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"period 1000",
       L"1000",
       L"1FE",
       L"01 02",
       true,
       false,
       false,
       false,
       {0, 0x03, 0xE8, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"period 65536 keeps 16 bits",
       L"65536",
       L"1FE",
       L"01 02",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"empty period",
       L"",
       L"1FE",
       L"01 02",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
      {"empty data, 11-bit",
       L"100",
       L"1FE",
       L"",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x64, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty data, 29-bit",
       L"100",
       L"1FE",
       L"",
       false,
       false,
       false,
       false,
       {0, 0x00, 0x64, 0x01, 0x00, 0x00, 0x0F, 0xF0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ten data bytes send eight",
       L"100",
       L"1FE",
       L"00 11 22 33 44 55 66 77 88 99",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x64, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
        0x77}},
      {"29-bit, periodic, eight bytes, 65535 ms",
       L"65535",
       L"1FFFFFFF",
       L"11 22 33 44 55 66 77 88",
       false,
       true,
       false,
       false,
       {0, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xF8, 0x18, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
        0x88}},
      {"identifier 0, no period, no data",
       L"",
       L"0",
       L"",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"identifier wider than 11 bits",
       L"100",
       L"800",
       L"01 02",
       true,
       false,
       false,
       false,
       {0, 0x00, 0x64, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d_.window.TypeText(IDC_PERIOD, c.period);
    d_.window.TypeText(IDC_TX_ID, c.id);
    d_.window.TypeText(IDC_TX_DATA, c.data);
    d_.window.Click(c.standard ? IDC_TYPE_20A : IDC_TYPE_20B);
    d_.window.SetCheck(IDC_PERIODIC, c.periodic);
    d_.window.SetCheck(IDC_REMOTE, c.remote);
    d_.window.SetCheck(IDC_SHOW_TX, c.show);
    d_.testClock.Forget();
    d_.Click(IDC_TRANSMIT);
    EXPECT_EQ(Hex(LastPayloadOf(kTransmit)), Hex(c.payload));
    EXPECT_EQ(d_.DialogSleeps(), std::vector<std::chrono::milliseconds>{50ms});
  }
  EXPECT_EQ(PayloadsOf(kTransmit).size(), std::size(cases));
}

// Pause complements all 32 bits of the flag, then sends 0xFF if the result is not 0 and 0x00 if it
// is. Only a flag that starts from 0 therefore alternates, between FFFFFFFF and 0, and only Init
// and Stop set it to 0.
TEST_F(Ready, PauseAlternatesOnlyAfterInitOrStop) {
  // The start value 1 complements to FFFFFFFE and back to 1: never 0.
  for (int i = 0; i < 3; ++i) {
    d_.Click(IDC_PAUSE);
  }
  EXPECT_EQ(PayloadsOf(kSetPause), (std::vector<Bytes>{{0xFF}, {0xFF}, {0xFF}}));
  EXPECT_EQ(d_.dlg->PauseFlag(), 0xFFFFFFFEU);

  d_.driver.ClearWritten(kSerial);
  d_.Click(IDC_INIT);
  for (int i = 0; i < 3; ++i) {
    d_.Click(IDC_PAUSE);
  }
  EXPECT_EQ(PayloadsOf(kSetPause), (std::vector<Bytes>{{0xFF}, {0x00}, {0xFF}}));

  d_.driver.ClearWritten(kSerial);
  // The third Pause above left the flag at FFFFFFFF, so another one would send 0x00. The 0xFF
  // expected here shows that Stop has set the flag back to 0.
  d_.Click(IDC_STOP);
  d_.Click(IDC_PAUSE);
  EXPECT_EQ(PayloadsOf(kSetPause), (std::vector<Bytes>{{0xFF}}));
}

TEST_F(Ready, StopAbortsEverySlotEndsTheRunAndEmptiesTheBuffer) {
  d_.Click(IDC_INIT);
  ASSERT_TRUE(d_.driver.Inject(kSerial, {0x12, 0x34, 0xFA}));
  ASSERT_TRUE(d_.WaitFor([&] { return d_.dlg->ReceiveCount() == 3; }));
  d_.driver.ClearWritten(kSerial);
  d_.testClock.Forget();

  d_.Click(IDC_STOP);
  // The eight aborts again count as one part, so there are three parts. Unlike Init, Stop also
  // waits after its last part, which gives three sleeps and not two.
  const std::vector<SentFrame> expected = {
      {kAbortSlot, {0}}, {kAbortSlot, {1}}, {kAbortSlot, {2}}, {kAbortSlot, {3}}, {kAbortSlot, {4}},
      {kAbortSlot, {5}}, {kAbortSlot, {6}}, {kAbortSlot, {7}}, {kStopRun, {0}},   {kEndRun, {}},
  };
  EXPECT_EQ(d_.Sent(), expected);
  EXPECT_EQ(d_.DialogSleeps(), (std::vector<std::chrono::milliseconds>{50ms, 50ms, 50ms}));
  EXPECT_EQ(d_.dlg->PauseFlag(), 0U);
  EXPECT_EQ(d_.dlg->ReceiveCount(), 0U);
}

// Init and Stop abort all eight slots and pause between their parts; this button writes a single
// frame and returns at once.
TEST_F(Ready, AbortSendsSlotZeroWithoutWaiting) {
  d_.Click(IDC_ABORT);
  EXPECT_EQ(d_.Sent(), (std::vector<SentFrame>{{kAbortSlot, {0}}}));
  EXPECT_TRUE(d_.DialogSleeps().empty());
}

TEST_F(Ready, FailedWritesNeitherStopASequenceNorShowAnything) {
  // The refused writes are the first three of the sequence: set-up, clock and the abort of slot 0.
  // CallCount includes refused writes, while Sent lists only those that went through, hence 12 and
  // 9.
  d_.driver.Fail(kSerial, Op::Write, 3);
  d_.Click(IDC_INIT);
  // Twelve frames were tried, the first three refused.
  EXPECT_EQ(d_.driver.CallCount(Op::Write, kSerial), 12U);
  EXPECT_EQ(d_.Sent().size(), 9U);
  EXPECT_EQ(d_.window.BoxCount(), 0U);
}

// Low speed limits the list index to 6 and one wire to 4; a lower index, or -1 for no selection,
// stays as it is, and high speed does not restore an earlier choice. The sub-mode runs 1, 2, 3 and
// back to 1 with each one-wire click, and is 0 in the other two modes.
TEST(SpeedButtons, CapTheBitRateAndStepTheOneWireSubMode) {
  const struct {
    const char* name;
    int before;
    std::vector<int> clicks;
    int after;
    const wchar_t* oneWireText;
    std::int32_t subMode;
  } cases[] = {
      {"500, low speed -> 125", 8, {IDC_LOW_SPEED}, 6, L"One Wire", 0},
      {"then high speed leaves 125", 8, {IDC_LOW_SPEED, IDC_HIGH_SPEED}, 6, L"One Wire", 0},
      {"125, low speed: no change", 6, {IDC_LOW_SPEED}, 6, L"One Wire", 0},
      {"125, one wire -> 83.3", 6, {IDC_ONE_WIRE}, 4, L"One Wire (Normal)", 1},
      {"100, one wire -> 83.3", 5, {IDC_ONE_WIRE}, 4, L"One Wire (Normal)", 1},
      {"33.3, one wire stays", 2, {IDC_ONE_WIRE}, 2, L"One Wire (Normal)", 1},
      {"no selection stays none",
       -1,
       {IDC_LOW_SPEED, IDC_ONE_WIRE, IDC_HIGH_SPEED},
       -1,
       L"One Wire",
       0},
      {"two clicks", 4, {IDC_ONE_WIRE, IDC_ONE_WIRE}, 4, L"One Wire (High)", 2},
      {"three clicks", 4, {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE}, 4, L"One Wire (Wake)", 3},
      {"four clicks",
       4,
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE},
       4,
       L"One Wire (Normal)",
       1},
      {"wake, then low speed",
       4,
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_LOW_SPEED},
       4,
       L"One Wire",
       0},
      {"then one wire again starts at normal",
       4,
       {IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_ONE_WIRE, IDC_LOW_SPEED, IDC_ONE_WIRE},
       4,
       L"One Wire (Normal)",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so the sub-mode starts at 0 and the clicks of one case cannot
    // count towards the next.
    Dialog d(Dialog::Setup{.adapter = false});
    d.Open();
    d.window.SetListSelection(IDC_BIT_RATE, c.before);
    for (const int id : c.clicks) {
      d.Click(id);
    }
    EXPECT_EQ(d.window.Selection(IDC_BIT_RATE), c.after);
    EXPECT_EQ(d.window.Text(IDC_ONE_WIRE), c.oneWireText);
    EXPECT_EQ(d.dlg->OneWireSubMode(), c.subMode);
    EXPECT_EQ(d.window.BoxCount(), 0U);
  }
}

TEST(Clear, SetsBothCountersToZeroAndNothingElse) {
  // The result must not depend on how reports reach the window, so both display modes are tried.
  for (const ReportDisplay display : {ReportDisplay::Deferred, ReportDisplay::Direct}) {
    SCOPED_TRACE(display == ReportDisplay::Direct ? "direct" : "deferred");
    Dialog d(Dialog::Setup{.options = {display}, .adapter = false});
    d.Open();
    d.window.SetItemText(IDC_COUNT, L"12");
    d.window.SetItemText(IDC_ERRORS, L"3");
    // Stands for everything Clear must leave alone: the last received identifier has to survive
    // the click.
    d.window.SetItemText(IDC_RX_ID, L"1FE");
    EXPECT_TRUE(d.Click(IDC_CLEAR));
    EXPECT_EQ(d.window.Text(IDC_COUNT), L"0");
    EXPECT_EQ(d.window.Text(IDC_ERRORS), L"0");
    EXPECT_EQ(d.window.Text(IDC_RX_ID), L"1FE");
    EXPECT_EQ(d.window.BoxCount(), 0U);
  }
}

}  // namespace
}  // namespace tarvik::test
