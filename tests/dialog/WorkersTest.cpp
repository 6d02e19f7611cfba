// The device watcher and the receiver, seen through the dialog: titles,
// losses and re-opens, several adapters, the received reports and the boxes
// of the receive path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/DeviceWatcher.h"
#include "link/SendLinkFrame.h"
#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/ForwardingDriver.h"
#include "ui/DlgReportModel.h"

namespace tarvik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Ms = std::chrono::milliseconds;

constexpr wchar_t kPresentTitle[] = L"Tarvik - Device Present";

// The thread whose first sleep is `first`.
std::thread::id ThreadStartingWith(const TestClock& clock, Ms first) {
  for (const std::thread::id id : clock.Threads()) {
    const auto sleeps = clock.SleepsOf(id);
    if (!sleeps.empty() && sleeps.front() == first) {
      return id;
    }
  }
  return {};
}

TEST(Watcher, WithoutAdapterCountsDevicesEveryTurnAndKeepsTheCaption) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.Open();
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.CallCount(Op::ListDevices) >= 5; }));
  EXPECT_EQ(d.window.Title(), L"Tarvik");
  // Only the count is asked for; nothing else reaches the driver.
  EXPECT_EQ(d.driver.Calls().size(), d.driver.CallCount(Op::ListDevices));

  const std::thread::id watcher = ThreadStartingWith(d.testClock, 500ms);
  ASSERT_NE(watcher, std::thread::id{});
  const auto sleeps = d.testClock.SleepsOf(watcher);
  for (std::size_t i = 1; i < sleeps.size(); ++i) {
    EXPECT_EQ(sleeps[i], 100ms) << "turn " << i;
  }
  // The receiver looks for the adapter every 100 ms and calls no driver operation.
  for (const std::thread::id id : d.testClock.Threads()) {
    if (id != watcher && id != std::this_thread::get_id()) {
      for (const Ms sleep : d.testClock.SleepsOf(id)) {
        EXPECT_EQ(sleep, 100ms);
      }
    }
  }
}

TEST(Watcher, TakesTheAdapterAndRetitlesTheWindow) {
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == kPresentTitle; }));
  const std::vector<Op> opening = {Op::ListDevices, Op::ListDevices, Op::OpenEx, Op::ResetDevice,
                                   Op::SetTimeouts};
  std::vector<Op> first;
  for (const Call& call : d.driver.Calls()) {
    if (first.size() < opening.size()) {
      first.push_back(call.op);
    }
  }
  EXPECT_EQ(first, opening);
  // While present, a queue-status call every turn.
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.CallCount(Op::GetQueueStatus) >= 3; }));
  EXPECT_EQ(d.driver.CallCount(Op::OpenEx), 1U);
}

TEST(Watcher, UnplugClosesTheLostHandleOnceAndReplugReopensAndReregisters) {
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));

  d.driver.Unplug(kSerial);
  ASSERT_TRUE(d.WaitFor([&] { return d.dlg->Link().devicePresent.load() == 0; }));
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == L"Tarvik"; }));
  // The next turn closes the dead handle, and only once.
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.CallCount(Op::Close, kSerial) == 1; }));
  EXPECT_EQ(d.driver.OpenHandles(kSerial), 0U);
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.CallCount(Op::ListDevices) >= 6; }));
  EXPECT_EQ(d.driver.CallCount(Op::Close, kSerial), 1U);
  // Meanwhile the receiver idles in 111 ms turns, calling nothing.
  const std::thread::id watcher = ThreadStartingWith(d.testClock, 500ms);
  const auto receiverIdles = [&] {
    for (const std::thread::id id : d.testClock.Threads()) {
      const auto sleeps = d.testClock.SleepsOf(id);
      if (id != watcher && std::count(sleeps.begin(), sleeps.end(), 111ms) >= 3) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(d.WaitFor(receiverIdles));
  const std::size_t statusCalls = d.driver.CallCount(Op::GetStatus) + d.driver.CallCount(Op::Read);
  d.WaitFor([] { return false; }, 50ms);
  EXPECT_EQ(d.driver.CallCount(Op::GetStatus) + d.driver.CallCount(Op::Read), statusCalls);

  d.driver.Plug(kSerial);
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == kPresentTitle; }));
  EXPECT_EQ(d.driver.CallCount(Op::OpenEx, kSerial), 2U);
  // The new handle gets the notification too, and its bytes are read.
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 2; }));
  ASSERT_TRUE(d.driver.Inject(kSerial, ReportFrame(13, {})));
  EXPECT_TRUE(d.WaitFor([&] { return d.window.Text(IDC_ERRORS) == L"1"; }));

  d.Close();
  EXPECT_EQ(d.driver.CallCount(Op::Close, kSerial), 2U);
  EXPECT_EQ(d.driver.ClosedHandleCalls(), 0U);
}

TEST(Watcher, OfTwoAdaptersTakesTheLowestIndexThatOpens) {
  {
    Dialog d;
    d.driver.AddAdapter("TVK00002");
    d.Open();
    ASSERT_TRUE(d.WaitForDevice());
    ASSERT_TRUE(d.WaitFor([&] { return d.driver.CallCount(Op::GetQueueStatus) >= 3; }));
    EXPECT_EQ(d.driver.OpenHandles(kSerial), 1U);
    EXPECT_EQ(d.driver.CallCount(Op::OpenEx, "TVK00002"), 0U);
  }
  {
    // The first one opens but cannot be reset: it is closed at once and the
    // second is taken.
    Dialog d;
    d.driver.AddAdapter("TVK00002");
    d.driver.Fail(kSerial, Op::ResetDevice);
    d.Open();
    ASSERT_TRUE(d.WaitForDevice());
    EXPECT_EQ(d.driver.OpenHandles(kSerial), 0U);
    EXPECT_EQ(d.driver.OpenHandles("TVK00002"), 1U);
    d.Click(IDC_ABORT);
    EXPECT_EQ(d.driver.Written("TVK00002").size(), 8U);
    EXPECT_TRUE(d.driver.Written(kSerial).empty());
  }
}

TEST(Watcher, FailedCountOrListingDoesNotKeepLaterTurnsFromSearching) {
  Dialog d;
  d.driver.Fail("", Op::ListDevices, 2);
  d.driver.Fail(kSerial, Op::ListDevices, 1);
  d.driver.Fail(kSerial, Op::OpenEx, 1);
  d.Open();
  EXPECT_TRUE(d.WaitForDevice());
  EXPECT_EQ(d.driver.CallCount(Op::OpenEx, kSerial), 2U);
}

class NoObserver final : public DeviceWatcher::Observer {
public:
  void OnPresenceChanged(bool /*present*/) override {}
};

// Polls `done` for up to ten seconds (the workers' pace is the machine's).
bool Until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(Watcher, NoTurnBeginsWhileAWriteIsUnderWay) {
  FakeDriver driver;
  LinkState link;
  NoObserver observer;
  TestClock clock;
  link.sendBusy.store(1);
  DeviceWatcher watcher(driver, link, observer, clock);
  watcher.Start();
  const auto turnsWaited = [&] { return clock.SleepsOf(clock.Threads().front()).size(); };
  // The first turn comes after 500 ms all the same; then the pauses go on.
  ASSERT_TRUE(Until([&] { return !clock.Threads().empty() && turnsWaited() >= 12; }));
  EXPECT_EQ(driver.CallCount(Op::ListDevices), 1U);
  link.sendBusy.store(0);
  EXPECT_TRUE(Until([&] { return driver.CallCount(Op::ListDevices) >= 2; }));
  watcher.RequestStop();
  watcher.Join();
  EXPECT_TRUE(watcher.Ended());
}

// The fake adapter, whose writes wait inside the driver until the test lets
// each go, in the order they came.
class HeldWrites final : public ForwardingDriver {
public:
  explicit HeldWrites(FakeDriver& inner) : ForwardingDriver(inner) {}

  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override {
    std::unique_lock lock(mutex_);
    const std::size_t ticket = entered_++;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > ticket; });
    lock.unlock();
    return ForwardingDriver::Write(handle, buffer, bytesToWrite, bytesWritten);
  }
  bool WaitEntered(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  void ReleaseOne() { Release(1); }
  // Lets every write go, now and later (so a failed test never hangs).
  void ReleaseAll() { Release(kAll); }

private:
  static constexpr std::size_t kAll = 1000;
  void Release(std::size_t count) {
    const std::lock_guard lock(mutex_);
    released_ = std::min(released_ + count, kAll);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entered_ = 0;
  std::size_t released_ = 0;
};

// A replay's write and the window's at the same moment: the first to end
// leaves the other marked, and the watcher waits for both.
TEST(Watcher, NoTurnBeginsUntilEveryWriteUnderWayIsOver) {
  FakeDriver fake;
  fake.AddAdapter(kSerial);
  HeldWrites driver(fake);
  LinkState link;
  NoObserver observer;
  TestClock clock;
  DeviceWatcher watcher(driver, link, observer, clock);
  watcher.Start();
  ASSERT_TRUE(Until([&] { return link.devicePresent.load() == 1; }));
  const auto pauses = [&] { return clock.SleepsOf(clock.Threads().front()).size(); };

  std::atomic<int> sent{0};
  const std::uint8_t payload[] = {0x01};
  const auto send = [&] {
    EXPECT_TRUE(SendLinkFrame(driver, link, 6, payload, 1));
    sent.fetch_add(1);
  };
  std::thread first(send);
  std::thread second(send);
  struct Joined {
    HeldWrites& driver;
    std::thread& a;
    std::thread& b;
    ~Joined() {
      driver.ReleaseAll();
      a.join();
      b.join();
    }
  } joined{driver, first, second};
  ASSERT_TRUE(driver.WaitEntered(2));
  EXPECT_EQ(link.sendBusy.load(), 2U);
  // Inside the wait for the writes: pauses without turns.
  std::size_t seen = pauses();
  ASSERT_TRUE(Until([&] { return pauses() >= seen + 2; }));
  const std::size_t polls = fake.CallCount(Op::GetQueueStatus);

  driver.ReleaseOne();
  ASSERT_TRUE(Until([&] { return sent.load() == 1; }));
  EXPECT_EQ(link.sendBusy.load(), 1U) << "one write is still inside the driver";
  seen = pauses();
  ASSERT_TRUE(Until([&] { return pauses() >= seen + 3; }));
  EXPECT_EQ(fake.CallCount(Op::GetQueueStatus), polls) << "a turn began during a write";

  driver.ReleaseOne();
  ASSERT_TRUE(Until([&] { return sent.load() == 2; }));
  EXPECT_EQ(link.sendBusy.load(), 0U);
  EXPECT_TRUE(Until([&] { return fake.CallCount(Op::GetQueueStatus) > polls; }));
  watcher.RequestStop();
  watcher.Join();
  EXPECT_EQ(fake.Written(kSerial).size(), 16U);
  EXPECT_EQ(fake.ClosedHandleCalls(), 0U);
}

TEST(Watcher, StopCutsTheStartDelayShort) {
  FakeDriver driver;
  LinkState link;
  NoObserver observer;
  DeviceWatcher watcher(driver, link, observer, SystemClock());
  watcher.Start();
  watcher.RequestStop();
  watcher.Join();
  // The 500 ms start was never waited out, so no turn ran.
  EXPECT_TRUE(driver.Calls().empty());
}

// ---- reports ------------------------------------------------------------

// 14:05:09.500, 11-bit 1FE, data 01 02.
Bytes FrameA() {
  return ReportFrame(
      11, {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02});
}

class Reports : public ::testing::TestWithParam<ReportDisplay> {
protected:
  Reports() : d_(Dialog::Setup{.options = {GetParam()}}) {}

  void SetUp() override {
    d_.Open();
    ASSERT_TRUE(d_.WaitForDevice());
    ASSERT_TRUE(d_.WaitFor([&] { return d_.driver.Registrations(kSerial) == 1; }));
  }

  // Puts `bytes` into the stream and serves the window until the receiver
  // has taken all of them and finished the turn that took the last.
  void Feed(const Bytes& bytes) {
    ASSERT_TRUE(d_.driver.Inject(kSerial, bytes));
    ASSERT_TRUE(d_.WaitFor([&] { return d_.driver.BytesWaiting(kSerial) == 0; }));
    // Wakes the receiver for one more turn: once it asks for the status again,
    // the bytes it read before have been through the buffer and the decoder.
    const std::size_t reads = d_.driver.CallCount(Op::GetStatus);
    ASSERT_TRUE(d_.driver.Inject(kSerial, {}));
    ASSERT_TRUE(d_.WaitFor([&] { return d_.driver.CallCount(Op::GetStatus) > reads; }));
  }

  // The display catches up within a refresh.
  bool Shows(const std::vector<std::wstring>& fields) {
    return d_.WaitFor([&] { return Fields() == fields; }, 2s);
  }

  std::vector<std::wstring> Fields() const {
    return {d_.window.Text(IDC_RX_TIME), d_.window.Text(IDC_RX_ID), d_.window.Text(IDC_RX_DATA),
            d_.window.Text(IDC_COUNT), d_.window.Text(IDC_ERRORS)};
  }

  Dialog d_;
};

TEST_P(Reports, EachKindOfReportChangesWhatItShould) {
  const struct {
    const char* name;
    Bytes frame;
    std::vector<std::wstring> fields;  // time, id, data, count, errors afterwards
  } cases[] = {
      {"frame report A", FrameA(), {L"14:05:09.500", L"1FE", L"01 02", L"1", L"0"}},
      {"frame report B",
       ReportFrame(12, {0x00, 0x0E, 0x05, 0x0A, 0x00, 0x01, 0x24, 0x60, 0x00, 0x00, 0x01, 0x7F}),
       {L"14:05:10.001", L"123", L"7F", L"2", L"0"}},
      {"29-bit",
       ReportFrame(11,
                   {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x00, 0x00, 0x0F, 0xF0, 0x12, 0x01, 0x02}),
       {L"14:05:09.500", L"1FE", L"01 02", L"3", L"0"}},
      {"eight bytes",
       ReportFrame(11, {0, 1, 2, 3, 0, 0, 0x3F, 0xC0, 0, 0, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55,
                        0x66, 0x77, 0x88}),
       {L"1:02:03.000", L"1FE", L"11 22 33 44 55 66 77 88", L"4", L"0"}},
      {"29-bit 1FFFFFFF without data",
       ReportFrame(11, {0, 1, 2, 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0x10}),
       {L"1:02:03.000", L"1FFFFFFF", L"", L"5", L"0"}},
      {"minute 60",
       ReportFrame(11, {0, 1, 0x3C, 3, 0, 0, 0x3F, 0xC0, 0, 0, 0x01, 0xAA}),
       {L"---:--:--.---", L"1FE", L"AA", L"6", L"0"}},
      {"error report", ReportFrame(13, {1, 2, 3}), {L"---:--:--.---", L"1FE", L"AA", L"6", L"1"}},
      {"error report without payload",
       ReportFrame(13, {}),
       {L"---:--:--.---", L"1FE", L"AA", L"6", L"2"}},
      {"other codes are ignored",
       ReportFrame(5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       {L"---:--:--.---", L"1FE", L"AA", L"6", L"2"}},
      {"code 0E too", ReportFrame(14, {}), {L"---:--:--.---", L"1FE", L"AA", L"6", L"2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(c.frame);
    EXPECT_TRUE(Shows(c.fields));
    EXPECT_EQ(Fields(), c.fields);
  }
  // Nothing changes later on.
  d_.WaitFor([] { return false; }, 100ms);
  EXPECT_EQ(Fields(), std::end(cases)[-1].fields);
  EXPECT_EQ(d_.window.BoxCount(), 0U);
}

TEST_P(Reports, CorruptedFrameShowsItsBoxOnceAndTheFramesBehindItGoOn) {
  Bytes stream = FrameA();
  Bytes bad = ReportFrame(11, {0, 1, 2, 3, 0, 0, 0x24, 0x60, 0, 0, 0});
  bad[bad.size() - 3] ^= 0xFF;
  stream.insert(stream.end(), bad.begin(), bad.end());
  const Bytes last = ReportFrame(12, {0, 2, 3, 4, 0, 5, 0x24, 0x60, 0, 0, 1, 0x42});
  stream.insert(stream.end(), last.begin(), last.end());
  Feed(stream);

  ASSERT_EQ(d_.window.BoxCount(), 1U);
  const auto box = d_.window.Boxes().front();
  EXPECT_EQ(box.text, L"Received message is corrupted and cannot be displayed.");
  EXPECT_EQ(box.caption, L"Error");
  EXPECT_NE(box.thread, std::this_thread::get_id());
  EXPECT_TRUE(Shows({L"2:03:04.005", L"123", L"42", L"2", L"0"}));
}

TEST_P(Reports, OverfullBufferShowsTooSmallThenFullAndStartsAfresh) {
  // 131 reads of 500 bytes hold 65,500; of the next 500 only 36 fit (114),
  // and the full buffer without a frame is emptied (115).
  Feed(Bytes(66000, 0x00));
  ASSERT_TRUE(d_.window.WaitForBoxes(2, 10s));
  const auto boxes = d_.window.Boxes();
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[0].text, L"Receiving buffer is too small. Some data will be lost.");
  EXPECT_EQ(boxes[1].text,
            L"Receiving buffer is full and no valid message was found. All data will be deleted.");
  EXPECT_EQ(d_.dlg->ReceiveCount(), 0U);
  Feed(FrameA());
  EXPECT_TRUE(d_.WaitFor([&] { return d_.window.Text(IDC_COUNT) == L"1"; }, 2s));
}

TEST_P(Reports, ClearAndCountingNeverLoseAStepIntoEachOther) {
  std::atomic<bool> streaming{true};
  std::thread feeder([&] {
    while (streaming.load()) {
      d_.driver.Inject(kSerial, FrameA());
      std::this_thread::sleep_for(200us);
    }
  });
  for (int i = 0; i < 20; ++i) {
    d_.Click(IDC_CLEAR);
    d_.WaitFor([] { return false; }, 5ms);
  }
  streaming.store(false);
  feeder.join();
  ASSERT_TRUE(d_.WaitFor([&] { return d_.driver.BytesWaiting(kSerial) == 0; }));
  d_.WaitFor([] { return false; }, 300ms);

  d_.Click(IDC_CLEAR);
  EXPECT_EQ(d_.window.Text(IDC_COUNT), L"0");
  const Bytes frameA = FrameA();
  Bytes five;
  for (int i = 0; i < 5; ++i) {
    five.insert(five.end(), frameA.begin(), frameA.end());
  }
  Feed(five);
  EXPECT_TRUE(d_.WaitFor([&] { return d_.window.Text(IDC_COUNT) == L"5"; }, 2s));
  d_.WaitFor([] { return false; }, 100ms);
  EXPECT_EQ(d_.window.Text(IDC_COUNT), L"5");
  if (GetParam() == ReportDisplay::Deferred) {
    EXPECT_EQ(d_.dlg->FramesCounted(), 5U);
  }
}

INSTANTIATE_TEST_SUITE_P(BothDisplays, Reports,
                         ::testing::Values(ReportDisplay::Deferred, ReportDisplay::Direct),
                         [](const auto& param) {
                           return param.param == ReportDisplay::Direct ? "Direct" : "Deferred";
                         });

TEST(DeferredDisplay, ShowsAStreamInFewRefreshesAndItsLastStateAlways) {
  Dialog d;
  d.window.SetRecordTextWrites(true);
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  const Bytes frameA = FrameA();
  Bytes burst;
  for (int i = 0; i < 400; ++i) {
    burst.insert(burst.end(), frameA.begin(), frameA.end());
  }
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(d.driver.Inject(kSerial, burst));
  }
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Text(IDC_COUNT) == L"2000"; }));
  EXPECT_EQ(d.dlg->FramesCounted(), 2000U);
  // Far fewer window writes than reports.
  std::size_t countWrites = 0;
  for (const auto& [id, text] : d.window.TextWrites()) {
    countWrites += id == IDC_COUNT ? 1 : 0;
  }
  EXPECT_LT(countWrites, 500U);
}

TEST(DeferredDisplay, AnOwedRefreshAlwaysShortensTheReceiversWait) {
  test::MemoryWindow window;
  auto model = std::make_shared<DlgReportModel>(window);
  DecodedReport report;
  report.kind = DecodedReport::Kind::Frame;
  for (int i = 0; i < 50; ++i) {
    model->AddFrame(report);
    model->PostRefreshIfDue(false);
    const bool pending = window.PendingTasks() > 0;
    // Either a refresh is on its way, or the receiver comes back in time to post it.
    EXPECT_TRUE(pending || model->WaitLimit(250ms) <= DlgReportModel::kRefreshInterval) << i;
    if (i % 7 == 0) {
      window.RunPosted();
    }
  }
  window.RunPosted();
  model->PostRefreshIfDue(true);
  window.RunPosted();
  EXPECT_EQ(window.Text(IDC_COUNT), L"50");
  // Nothing owed: the normal wait.
  EXPECT_EQ(model->WaitLimit(250ms), 250ms);
  model->Close();
  model->AddError();
  model->PostRefreshIfDue(true);
  EXPECT_EQ(window.PendingTasks(), 0U);
}

}  // namespace
}  // namespace tarvik::test
