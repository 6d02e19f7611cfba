// The whole program's logic on the simulated adapter and bus, in real time:
// what a new user sees with the demo, and the adapter going away and coming
// back while traffic flows.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <string>

#include "base/Clock.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "tests/support/DialogHarness.h"
#include "trace/TraceStore.h"

namespace tarvik::test {
namespace {

using sim::kDemoSerial;

// Runs each test against a simulated adapter already holding the demo scenario, with the window
// open and the device found before the test body starts. TearDown closes the window after every
// test and checks what must hold however the test went: the workers have ended, no call used a
// closed handle, and the adapter is no longer open.
class OnSimulator : public ::testing::Test {
protected:
  // Runs after both members are built but before SetUp opens the window, so the watcher's first
  // look already finds the demo adapter.
  OnSimulator() { sim::AddDemoScenario(sim_); }

  void SetUp() override {
    d_.Open();
    ASSERT_TRUE(d_.WaitForDevice());
    // The title is waited for separately: the device can be present a moment before the window is
    // retitled.
    ASSERT_TRUE(d_.WaitFor([&] { return d_.window.Title() == L"Tarvik - Device Present"; }));
  }

  void TearDown() override {
    d_.Close();
    EXPECT_TRUE(d_.dlg->WorkersEnded());
    EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
    const auto state = sim_.State(kDemoSerial);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->open);
  }

  // Throws if the control's text does not start with a number, so use it only for the counters.
  std::uint64_t Count(int id) const { return std::stoull(d_.window.Text(id)); }

  // Declared before d_, which keeps a pointer to it: members are destroyed in reverse order, so
  // the driver outlives the dialog.
  sim::SimDriver sim_;
  Dialog d_{Dialog::Setup{.realClock = true, .adapter = false, .driver = &sim_}};
};

TEST_F(OnSimulator, InitBringsTheBusTrafficIntoTheWindow) {
  // Before Init the adapter reports nothing.
  d_.WaitFor([] { return false; }, std::chrono::milliseconds(300));
  // The predicate above is never true, so the wait lasts its full 300 ms; a count of 0 then shows
  // silence, not just an early look.
  EXPECT_EQ(d_.window.Text(IDC_COUNT), L"0");

  d_.Click(IDC_INIT);
  ASSERT_TRUE(d_.WaitFor([&] { return Count(IDC_COUNT) >= 10; }));
  EXPECT_NE(d_.window.Text(IDC_RX_TIME), L"--:--:--.---");
  EXPECT_NE(d_.window.Text(IDC_RX_ID), L"--------");
  EXPECT_EQ(d_.window.Text(IDC_ERRORS), L"0");
  const auto state = sim_.State(kDemoSerial);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->mode, sim::AdapterMode::Running);
  EXPECT_EQ(state->busConfiguration,
            (std::array<std::uint8_t, 6>{0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}));
  EXPECT_EQ(state->commandsIgnored, 0U);

  // A periodic frame, reported back as it goes out.
  d_.window.SetCheck(IDC_PERIODIC, true);
  d_.window.SetCheck(IDC_SHOW_TX, true);
  d_.Click(IDC_TRANSMIT);
  ASSERT_TRUE(d_.WaitFor([&] {
    // Asked for again on every poll, because `state` above is a copy taken before the transmission
    // began.
    const auto s = sim_.State(kDemoSerial);
    return s && s->slots[0].sent >= 3;
  }));
  d_.Click(IDC_STOP);
  // Checked without a wait: Stop must have reached the adapter by the time the click returns.
  EXPECT_EQ(sim_.State(kDemoSerial)->mode, sim::AdapterMode::Off);
  EXPECT_EQ(d_.window.BoxCount(), 0U);
}

// Every report the window counts is in the trace store too, with the host's
// time of its chunk; the adapter's echo of our own frame is marked Tx.
TEST_F(OnSimulator, ReportsReachTheTraceStoreAsTheyReachTheWindow) {
  // Taken before Init, so that every record's host time must fall between this and `end`. The
  // dialog runs on the real clock, which makes the two comparable.
  const std::int64_t start = SystemClock().WallTimeUs();
  trace::TraceStore& store = d_.dlg->Trace().Store();
  d_.Click(IDC_INIT);
  d_.window.SetCheck(IDC_PERIODIC, true);
  d_.window.SetCheck(IDC_SHOW_TX, true);
  d_.Click(IDC_TRANSMIT);
  // Recounts the whole store on each poll. EndSeq is one past the newest record, and a sequence
  // number that yields no record counts as 0.
  const auto txRecords = [&] {
    std::uint64_t tx = 0;
    for (std::uint64_t seq = store.FirstSeq(); seq < store.EndSeq(); ++seq) {
      const auto record = store.Get(seq);
      tx += record && record->Is(trace::kTx) ? 1U : 0U;
    }
    return tx;
  };
  ASSERT_TRUE(d_.WaitFor([&] { return store.EndSeq() >= 10 && txRecords() >= 3; }));
  d_.Click(IDC_STOP);
  // Nothing more arrives after Stop; the window catches up with its counts.
  ASSERT_TRUE(d_.WaitFor([&] {
    // Both halves are needed: the text may lag behind the counter, and the store holds errors as
    // well as frames. With 12 frames and 1 error, the window must show 12 and the store must have
    // taken 13.
    return d_.window.Text(IDC_COUNT) == std::to_wstring(d_.dlg->FramesCounted()) &&
           store.Appended() == d_.dlg->FramesCounted() + d_.dlg->ErrorsCounted();
  }));
  const std::int64_t end = SystemClock().WallTimeUs();

  std::uint64_t frames = 0;
  std::uint64_t errors = 0;
  // Ends up as the newest frame, sent or received. Error records skip the assignment, as an error
  // report leaves the identifier on display unchanged.
  std::optional<trace::TraceRecord> last;
  for (std::uint64_t seq = store.FirstSeq(); seq < store.EndSeq(); ++seq) {
    const auto record = store.Get(seq);
    ASSERT_TRUE(record);
    EXPECT_GE(record->hostTimeUs, start);
    EXPECT_LE(record->hostTimeUs, end);
    if (record->Is(trace::kError)) {
      ++errors;
      continue;
    }
    ++frames;
    last = record;
    if (record->Is(trace::kTx)) {
      // What the window sent: 1FE, 11-bit, data 01 02.
      EXPECT_EQ(record->id, 0x1FEU);
      EXPECT_FALSE(record->Is(trace::kExtended));
      EXPECT_EQ(record->length, 2U);
      EXPECT_EQ(record->data[0], 1U);
      EXPECT_EQ(record->data[1], 2U);
    }
  }
  // The totals below rely on this: had the store discarded old records, the walk would find fewer
  // than the window counted.
  EXPECT_EQ(store.Dropped(), 0U);
  EXPECT_EQ(frames, d_.dlg->FramesCounted());
  EXPECT_EQ(errors, d_.dlg->ErrorsCounted());
  EXPECT_EQ(d_.window.Text(IDC_COUNT), std::to_wstring(frames));
  EXPECT_EQ(d_.window.Text(IDC_ERRORS), std::to_wstring(errors));
  ASSERT_TRUE(last);
  // The field holds hexadecimal text, hence base 16: "1FE" becomes 510, which is 0x1FE.
  EXPECT_EQ(std::stoul(d_.window.Text(IDC_RX_ID), nullptr, 16), last->id);
}

// A replayed file goes out through the adapter, and its frames come back as
// the adapter's echo (Tx) into the trace.
TEST_F(OnSimulator, ReplayedFramesGoOutAndComeBackAsTx) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("tarvik-replay-" + std::to_string(std::random_device{}()) + ".log");
  {
    // The inner scope closes the stream, so the file is completely written before the replay opens
    // it. Binary mode keeps the line ends as given.
    std::ofstream out(file, std::ios::binary);
    // Three frames 10 ms apart: two with 11-bit identifiers and one or two data bytes, then a
    // remote frame whose eight digits make it a 29-bit one.
    out << "(1.000000) can0 321#11\n(1.010000) can0 322#2233\n(1.020000) can0 18DAF110#R\n";
  }
  d_.Click(IDC_INIT);
  TraceController& trace = d_.dlg->Trace();
  ASSERT_TRUE(trace.StartReplay(file));
  // Only Tx records match, so a frame merely received with the same identifier does not count as
  // an echo.
  const auto echoed = [&](std::uint32_t id) {
    trace::TraceStore& store = trace.Store();
    for (std::uint64_t seq = store.FirstSeq(); seq < store.EndSeq(); ++seq) {
      const auto record = store.Get(seq);
      if (record && record->Is(trace::kTx) && record->id == id) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(d_.WaitFor([&] { return echoed(0x321) && echoed(0x322) && echoed(0x18DAF110); }));
  // A separate wait, since the last echo can be in the store before the replay has marked itself
  // Done.
  ASSERT_TRUE(d_.WaitFor([&] { return trace.Replay().state == ReplayStatus::State::Done; }));
  EXPECT_EQ(trace.Replay().sent, 3U);
  std::filesystem::remove(file);
}

// The main window's Pause pauses the adapter. A replay whose frame waits for
// the adapter's echo then waits for as long as the pause lasts (far beyond
// the echo wait), sends nothing more and says it is held; Pause again and it
// goes on, every frame on the bus once, in the file's order. Init ends the
// hold too.
TEST_F(OnSimulator, ReplayWaitsWhileTheAdapterIsPaused) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("tarvik-held-" + std::to_string(std::random_device{}()) + ".log");
  std::vector<std::string> expected;
  {
    // Twenty frames 20 ms apart, each losing arbitration to the bus load.
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 20; ++i) {
      std::array<char, 64> line{};
      std::snprintf(line.data(), line.size(), "7F%01X#%02X", i % 16, i);
      expected.emplace_back(line.data());
      out << "(1." << std::setw(3) << std::setfill('0') << i * 20 << "000) can0 " << line.data()
          << "\n";
    }
  }
  const auto onTheBus = [&] {
    std::vector<std::string> out;
    for (const sim::BusTraffic& t : sim_.Traffic()) {
      if (t.sender == kDemoSerial && t.acknowledged) {
        std::array<char, 64> line{};
        std::snprintf(line.data(), line.size(), "%03X#%02X", t.frame.id, t.frame.data[0]);
        out.emplace_back(line.data());
      }
    }
    return out;
  };
  const auto text = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
  sim_.WithLock([](sim::VirtualBus& bus) { bus.KeepTraffic(100000); });
  d_.Click(IDC_INIT);
  TraceController& trace = d_.dlg->Trace();
  constexpr auto kEchoWait = std::chrono::seconds(1);
  trace.SetReplayEchoWait(kEchoWait);
  // The first frame cannot win the bus: it waits for its echo when the pause
  // comes, and it is the pause, not the load, that keeps it once the load ends.
  sim_.StartBusLoad(8);
  ASSERT_TRUE(trace.StartReplay(file));
  ASSERT_TRUE(d_.WaitFor([&] { return sim_.State(kDemoSerial)->slots[1].loaded; }));
  d_.Click(IDC_PAUSE);
  ASSERT_TRUE(d_.WaitFor([&] { return trace.Replay().heldByAdapter; }));
  sim_.StopBusLoad();
  d_.WaitFor([] { return false; }, 3 * kEchoWait);
  const ReplayStatus held = trace.Replay();
  EXPECT_EQ(held.state, ReplayStatus::State::Running) << text(held.error);
  EXPECT_TRUE(held.heldByAdapter);
  EXPECT_EQ(held.sent, 0U);
  EXPECT_EQ(onTheBus(), std::vector<std::string>{});
  EXPECT_NE(trace.StatusText().find(L"Replay: 0 of 20 (held: the adapter is paused)"),
            std::wstring::npos)
      << text(trace.StatusText());

  d_.Click(IDC_PAUSE);
  ASSERT_TRUE(d_.WaitFor([&] { return trace.Replay().state == ReplayStatus::State::Done; }))
      << text(trace.Replay().error);
  EXPECT_FALSE(trace.Replay().heldByAdapter);
  EXPECT_EQ(trace.Replay().sent, 20U);
  EXPECT_TRUE(d_.WaitFor([&] { return onTheBus().size() >= expected.size(); }));
  EXPECT_EQ(onTheBus(), expected);

  // Held again, between two frames, then Init: the replay is let go and ends.
  ASSERT_TRUE(trace.StartReplay(file));
  ASSERT_TRUE(d_.WaitFor([&] { return trace.Replay().sent >= 1; }));
  d_.Click(IDC_PAUSE);
  EXPECT_TRUE(trace.Replay().heldByAdapter);
  d_.Click(IDC_INIT);
  EXPECT_FALSE(trace.Replay().heldByAdapter);
  EXPECT_TRUE(d_.WaitFor([&] { return trace.Replay().state != ReplayStatus::State::Running; }));
  std::filesystem::remove(file);
}

TEST_F(OnSimulator, WrongBitRateShowsErrorsInsteadOfFrames) {
  d_.window.SetListSelection(IDC_BIT_RATE, 8);  // 500 on a 100 kbit/s bus
  d_.Click(IDC_INIT);
  ASSERT_TRUE(d_.WaitFor([&] { return Count(IDC_ERRORS) >= 1; }));
  // Means something only after the wait above: an error has arrived, so the adapter was listening
  // and still delivered no frame.
  EXPECT_EQ(d_.window.Text(IDC_COUNT), L"0");
}

TEST_F(OnSimulator, UnplugAndReplugWhileTrafficFlows) {
  d_.Click(IDC_INIT);
  ASSERT_TRUE(d_.WaitFor([&] { return Count(IDC_COUNT) >= 5; }));

  sim_.Unplug(kDemoSerial);
  ASSERT_TRUE(d_.WaitFor([&] { return d_.window.Title() == L"Tarvik"; }));
  // The title can change before the watcher closes the lost handle, so the test waits for both.
  ASSERT_TRUE(d_.WaitFor([&] { return !sim_.State(kDemoSerial)->open; }));
  // Commands now say there is no adapter.
  d_.Click(IDC_INIT);
  EXPECT_EQ(d_.window.BoxCount(), 1U);

  sim_.Plug(kDemoSerial);
  ASSERT_TRUE(d_.WaitForDevice());
  ASSERT_TRUE(d_.WaitFor([&] { return d_.window.Title() == L"Tarvik - Device Present"; }));
  // Plugging in powers the adapter up afresh: Init again, and frames come.
  d_.Click(IDC_CLEAR);
  d_.Click(IDC_INIT);
  // The count was at least 5 before the unplugging; without the Clear, old frames would satisfy
  // this wait at once.
  EXPECT_TRUE(d_.WaitFor([&] { return Count(IDC_COUNT) >= 5; }));
  EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
}

TEST_F(OnSimulator, UnplugRightBeforeClosing) {
  d_.Click(IDC_INIT);
  ASSERT_TRUE(d_.WaitFor([&] { return Count(IDC_COUNT) >= 1; }));
  sim_.Unplug(kDemoSerial);
  // TearDown closes at once, whatever the watcher has noticed by then.
}

// ---- the close paths on the simulator ----------------------------------

Dialog::Setup OnSim(sim::SimDriver& driver, ReportDisplay display = ReportDisplay::Deferred) {
  // Only the driver's address is kept, so the caller must declare the driver before the Dialog and
  // let it live longer.
  return Dialog::Setup{
      .options = {display}, .realClock = true, .adapter = false, .driver = &driver};
}

// Accepts a window that is still open or one that has already ended itself. The second is not
// closed again, and in both cases the dialog must have ended exactly once, within two seconds.
void ExpectClosedCleanly(Dialog& d, sim::SimDriver& driver) {
  const auto start = std::chrono::steady_clock::now();
  if (d.window.EndDialogCount() == 0) {
    d.Close();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(d.window.EndDialogCount(), 1);
  EXPECT_TRUE(d.dlg->WorkersEnded());
  EXPECT_EQ(driver.ClosedHandleCalls(), 0U);
  EXPECT_FALSE(driver.State(kDemoSerial)->open);
  EXPECT_EQ(d.window.OpenBoxCount(), 0U);
}

TEST(SimClosing, DuringAReportStreamAsFastAsItIsRead) {
  for (const ReportDisplay display : {ReportDisplay::Deferred, ReportDisplay::Direct}) {
    SCOPED_TRACE(display == ReportDisplay::Direct ? "direct" : "deferred");
    // A fresh driver and dialog for each display mode, so the count of 200 starts from 0 both
    // times.
    sim::SimDriver driver;
    sim::AddDemoScenario(driver);
    Dialog d(OnSim(driver, display));
    d.Open();
    ASSERT_TRUE(d.WaitForDevice());
    ASSERT_TRUE(driver.StartReportLoad(kDemoSerial, 0, 8));
    // Shows that reports are flowing; the load is not stopped before the close, which therefore
    // has to cut through it.
    ASSERT_TRUE(d.WaitFor([&] { return std::stoull(d.window.Text(IDC_COUNT)) >= 200; }));
    ExpectClosedCleanly(d, driver);
  }
}

TEST(SimClosing, AfterTheNotificationFails) {
  sim::SimDriver driver;
  sim::AddDemoScenario(driver);
  // Set before Open, so that the receiver's first attempt to register is the one that fails.
  driver.Fail(kDemoSerial, sim::DriverOp::SetEventNotification, sim::FailRule::Once());
  Dialog d(OnSim(driver));
  d.Open();
  // Nobody calls Close here: the window ends by itself after its message, and ExpectClosedCleanly
  // then skips its own Close.
  ASSERT_TRUE(d.WaitFor([&] { return d.window.EndDialogCount() == 1; }));
  ASSERT_EQ(d.window.BoxCount(), 1U);
  EXPECT_EQ(d.window.Boxes().front().text,
            L"Cannot initialize notification system for receiving. Application will be closed.");
  ExpectClosedCleanly(d, driver);
}

TEST(SimClosing, WhileACorruptedFramesBoxIsOpen) {
  sim::SimDriver driver;
  sim::AddDemoScenario(driver);
  Dialog d(OnSim(driver));
  // Held boxes stay open until something ends them, so the close below meets one that is still
  // showing.
  d.window.SetHoldBoxes(true);
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  std::vector<std::uint8_t> bad = ReportFrame(11, {0, 1, 2, 3, 0, 0, 0x3F, 0xC0, 0, 0, 0});
  // XOR with a nonzero value always changes the byte, so the frame cannot match what ReportFrame
  // built.
  bad[bad.size() - 3] ^= 0x55;
  // Retried until the simulator accepts the bytes.
  ASSERT_TRUE(d.WaitFor([&] { return driver.Inject(kDemoSerial, bad); }));
  ASSERT_TRUE(d.WaitFor([&] { return d.window.OpenBoxCount() == 1; }));
  ExpectClosedCleanly(d, driver);
}

}  // namespace
}  // namespace tarvik::test
