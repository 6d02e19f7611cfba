// Every way the window closes: both workers joined before the handle is
// closed, no call on a closed handle, and how long it takes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"

namespace tarvik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One well-formed report, sent as it is for the stream and with a bit flipped as the corrupted
// frame.
Bytes Report() {
  return ReportFrame(
      11, {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02});
}

// Closes the dialog and checks what every close path must leave behind.
Clock::duration CloseAndCheck(Dialog& d) {
  // The checks follow Send without a wait, so the close has to be complete when Send returns: both
  // workers ended, the handle closed, and no box left open. The upper bound is checked here; a
  // test that also needs a lower one uses the returned time.
  const auto start = Clock::now();
  EXPECT_TRUE(d.Send(kWmClose));
  const auto took = Clock::now() - start;
  EXPECT_EQ(d.LastResult(), 0);
  EXPECT_EQ(d.window.EndDialogCount(), 1);
  EXPECT_EQ(d.window.EndDialogResult(), 0);
  EXPECT_TRUE(d.dlg->WorkersEnded());
  EXPECT_EQ(d.driver.OpenHandles(kSerial), 0U);
  EXPECT_EQ(d.driver.ClosedHandleCalls(), 0U);
  EXPECT_EQ(d.window.OpenBoxCount(), 0U);
  EXPECT_EQ(d.window.StarvedCalls(), 0U);
  EXPECT_LT(took, std::chrono::seconds(2));
  return took;
}

TEST(Closing, WithoutAdapterWritesTheSettingsSendsNothingAndEndsAtOnce) {
  Dialog d(Dialog::Setup{.realClock = true, .adapter = false});
  d.Open();
  CloseAndCheck(d);
  EXPECT_EQ(d.driver.CallCount(Op::Write), 0U);
  EXPECT_NE(d.profile.Bytes().find("Speed=5"), std::string::npos);
  // The watcher was stopped although no adapter was there.
  const std::size_t counts = d.driver.CallCount(Op::ListDevices);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(d.driver.CallCount(Op::ListDevices), counts);
}

TEST(Closing, WithAdapterWaitsStopsTheAdapterAndClosesTheHandleOnce) {
  Dialog d(Dialog::Setup{.realClock = true});
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  // Drops what the opening sent, so the list below holds the commands of the close alone.
  d.driver.ClearWritten(kSerial);
  const auto took = CloseAndCheck(d);
  // 200 ms, then Stop's three 50 ms steps.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  std::vector<std::uint8_t> commands;
  for (const SentFrame& frame : d.Sent()) {
    commands.push_back(frame.command);
  }
  // The order and the number both matter: eight times command 8, then 7, then 6. An extra or a
  // missing frame fails the comparison.
  EXPECT_EQ(commands, (std::vector<std::uint8_t>{8, 8, 8, 8, 8, 8, 8, 8, 7, 6}));
  EXPECT_EQ(d.driver.CallCount(Op::Close, kSerial), 1U);
  EXPECT_NE(d.profile.Bytes().find("2.0A=1"), std::string::npos);
}

// Here the sleeps are recorded by the test clock instead of being timed. Forget drops those of the
// opening, and the four that remain add up to the 350 ms lower bound of the test above.
TEST(Closing, WaitsOfTheClosePathAreTheDialogsOwn) {
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  d.testClock.Forget();
  CloseAndCheck(d);
  EXPECT_EQ(d.DialogSleeps(), (std::vector<std::chrono::milliseconds>{
                                  std::chrono::milliseconds(200), std::chrono::milliseconds(50),
                                  std::chrono::milliseconds(50), std::chrono::milliseconds(50)}));
}

TEST(Closing, DuringAStreamOfReports) {
  // Both ways of showing a report are tried, since each brings the receiver's data to the window
  // differently.
  for (const ReportDisplay display : {ReportDisplay::Deferred, ReportDisplay::Direct}) {
    SCOPED_TRACE(display == ReportDisplay::Direct ? "direct" : "deferred");
    Dialog d(Dialog::Setup{.options = {display}, .realClock = true});
    d.Open();
    ASSERT_TRUE(d.WaitForDevice());
    std::atomic<bool> streaming{true};
    std::thread feeder([&] {
      while (streaming.load()) {
        d.driver.Inject(kSerial, Report());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    // Waits until the counter has moved, so reports are being shown when the close begins.
    ASSERT_TRUE(d.WaitFor([&] { return d.window.Text(IDC_COUNT) != L"0"; }));
    CloseAndCheck(d);
    // The feeder is stopped after the close, so reports keep coming while the workers are being
    // joined.
    streaming.store(false);
    feeder.join();
  }
}

TEST(Closing, WhileTheReceiverWaitsInABox) {
  Dialog d(Dialog::Setup{.realClock = true});
  d.window.SetHoldBoxes(true);
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  // The receiver must have registered its event before the bad bytes arrive.
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  Bytes bad = Report();
  // One flipped bit in the third byte from the end is enough for the receiver to refuse the frame
  // and open a box.
  bad[bad.size() - 3] ^= 0x01;
  // Two corrupted frames: the second box would open after the first is gone.
  bad.insert(bad.end(), bad.begin(), bad.end());
  ASSERT_TRUE(d.driver.Inject(kSerial, bad));
  ASSERT_TRUE(d.WaitFor([&] { return d.window.OpenBoxCount() == 1; }));
  CloseAndCheck(d);
  // Counts the boxes opened in all. The close releases the first one, and the receiver must then
  // end without opening a box for the second frame.
  EXPECT_EQ(d.window.BoxCount(), 1U);
}

TEST(Closing, AfterTheNotificationCannotBeSetUp) {
  Dialog d(Dialog::Setup{.realClock = true});
  // Set before Open, because the receiver registers on its own thread soon after the device is
  // found.
  d.driver.Fail(kSerial, Op::SetEventNotification, 1);
  const auto start = Clock::now();
  d.Open();
  // The box first (on the receiver's thread), then the close request.
  ASSERT_TRUE(d.WaitFor([&] { return d.window.EndDialogCount() == 1; }));
  const auto took = Clock::now() - start;
  // Fatal, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(d.window.BoxCount(), 1U);
  const auto box = d.window.Boxes().front();
  EXPECT_EQ(box.text,
            L"Cannot initialize notification system for receiving. Application will be closed.");
  EXPECT_EQ(box.caption, L"Error");
  EXPECT_NE(box.thread, std::this_thread::get_id());
  EXPECT_EQ(d.window.PostCloseCount(), 1);
  EXPECT_EQ(d.window.EndDialogResult(), 0);
  EXPECT_TRUE(d.dlg->WorkersEnded());
  EXPECT_EQ(d.driver.OpenHandles(kSerial), 0U);
  EXPECT_EQ(d.driver.ClosedHandleCalls(), 0U);
  // The settings are written on this path as well.
  EXPECT_NE(d.profile.Bytes().find("[CAN]"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The same failure as above, but the box is held open and the user closes first. CloseAndCheck
// still expects one EndDialog, so a request posted late would be one too many.
TEST(Closing, NotificationBoxStillOpenWhenTheUserCloses) {
  Dialog d(Dialog::Setup{.realClock = true});
  d.window.SetHoldBoxes(true);
  d.driver.Fail(kSerial, Op::SetEventNotification, 1);
  d.Open();
  ASSERT_TRUE(d.WaitFor([&] { return d.window.OpenBoxCount() == 1; }));
  CloseAndCheck(d);
  // The receiver, let out of its box by the close, does not ask for another.
  EXPECT_EQ(d.window.PostCloseCount(), 0);
}

TEST(Closing, ASecondCloseRequestFindsNothingToDo) {
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  CloseAndCheck(d);
  // Taken after the first close. The messages below are still reported as handled, yet they must
  // not write, close the handle or end the dialog again.
  const std::size_t writes = d.driver.CallCount(Op::Write);
  EXPECT_TRUE(d.Send(kWmClose));
  EXPECT_TRUE(d.Click(IDC_INIT));
  EXPECT_EQ(d.window.EndDialogCount(), 1);
  EXPECT_EQ(d.driver.CallCount(Op::Write), writes);
  EXPECT_EQ(d.driver.CallCount(Op::Close, kSerial), 1U);
}

TEST(Closing, DestroyingTheDialogWithoutACloseStillStopsEverything) {
  // Built without the harness so that the dialog can be destroyed at the inner brace, while the
  // driver and the window outlive it and can be inspected.
  FakeDriver driver;
  driver.AddAdapter(kSerial);
  test::MemoryWindow window;
  MemoryProfile profile;
  const auto start = Clock::now();
  {
    CDlgMain dlg(nullptr,
                 DlgServices{driver, window, profile, CompiledStringResources(), SystemClock()});
    std::intptr_t result = 0;
    dlg.ProcessWindowMessage(kWmInitDialog, 0, 0, result);
    dlg.ProcessWindowMessage(kWmShowWindow, 1, 0, result);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (dlg.Link().devicePresent.load() == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without a device there would be no open handle, and the checks after the destructor would
    // prove nothing.
    ASSERT_EQ(dlg.Link().devicePresent.load(), 1U);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(driver.OpenHandles(kSerial), 0U);
  EXPECT_EQ(driver.ClosedHandleCalls(), 0U);
  // The destructor stops the workers and closes the handle but does not end the dialog through the
  // window.
  EXPECT_EQ(window.EndDialogCount(), 0);
}

}  // namespace
}  // namespace tarvik::test
