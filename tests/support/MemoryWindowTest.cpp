/*
 * Drives MemoryWindow, a dialog kept in memory, from the test thread and from worker threads.
 * State set through the dialog calls, such as SetItemText, SetCheck and ShowErrorBox, is read back
 * through inspection calls such as Text, Checked and Boxes. Posted tasks wait in a queue until the
 * window dispatches. Once SetDialogThread has named a thread, calls from workers wait for that
 * thread as well, so the order of dispatching, dismissing boxes and joining the worker matters in
 * the threaded tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "res/TarvikResources.h"
#include "tests/support/MemoryWindow.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

TEST(MemoryWindow, StartsAsTheTemplateSaysAndKnowsOnlyItsControls) {
  MemoryWindow window;
  EXPECT_EQ(window.Title(), L"Tarvik");
  EXPECT_EQ(window.Text(IDC_COUNT), L"0");
  EXPECT_EQ(window.Text(IDC_SHOW_TX), L"Show Transmited Frame");
  EXPECT_EQ(window.Text(IDC_RX_TIME), L"");
  EXPECT_EQ(window.Focus(), MemoryWindow::kNoFocus);
  // An id the window does not hold throws, so a test that names a wrong control fails at once
  // instead of reading an empty default.
  EXPECT_THROW(window.SetItemText(999, L"x"), std::out_of_range);
  EXPECT_THROW(window.IsChecked(IDC_NONE), std::out_of_range);
  EXPECT_THROW(window.SetFocus(5), std::out_of_range);
}

TEST(MemoryWindow, ReadLimitCountsTheEndMark) {
  MemoryWindow window;
  window.SetItemText(IDC_PERIOD, L"123456");
  // The limit is a buffer size that includes the terminator: 4 leaves room for three characters, 7
  // holds all six, and 1 and 0 leave room for none.
  EXPECT_EQ(window.GetItemText(IDC_PERIOD, 4), L"123");
  EXPECT_EQ(window.GetItemText(IDC_PERIOD, 7), L"123456");
  EXPECT_EQ(window.GetItemText(IDC_PERIOD, 1), L"");
  EXPECT_EQ(window.GetItemText(IDC_PERIOD, 0), L"");
}

TEST(MemoryWindow, ListSelectionOutsideTheEntriesClears) {
  MemoryWindow window;
  EXPECT_EQ(window.GetListSelection(IDC_BIT_RATE), -1);
  window.AddListEntry(IDC_BIT_RATE, L"10");
  window.AddListEntry(IDC_BIT_RATE, L"20");
  // Each round first selects entry 1, so a -1 afterwards shows that a selection was really
  // cleared. With two entries, index 2 is one past the end and reads back as -1.
  for (const int index : {1, 2, 0, -1}) {
    SCOPED_TRACE(index);
    window.SetListSelection(IDC_BIT_RATE, 1);
    window.SetListSelection(IDC_BIT_RATE, index);
    EXPECT_EQ(window.GetListSelection(IDC_BIT_RATE), index == 2 ? -1 : index);
  }
  EXPECT_EQ(window.ListEntries(IDC_BIT_RATE), (std::vector<std::wstring>{L"10", L"20"}));
}

TEST(MemoryWindow, ClicksFollowTheRadioGroups) {
  MemoryWindow window;
  window.SetCheck(IDC_HIGH_SPEED, true);
  window.SetCheck(IDC_TYPE_20A, true);
  window.Click(IDC_ONE_WIRE);
  EXPECT_FALSE(window.Checked(IDC_HIGH_SPEED));
  EXPECT_FALSE(window.Checked(IDC_LOW_SPEED));
  EXPECT_TRUE(window.Checked(IDC_ONE_WIRE));
  EXPECT_TRUE(window.Checked(IDC_TYPE_20A)) << "the other group is left alone";
  window.Click(IDC_TYPE_20B);
  EXPECT_FALSE(window.Checked(IDC_TYPE_20A));
  EXPECT_TRUE(window.Checked(IDC_TYPE_20B));
  window.Click(IDC_REMOTE);
  // Two clicks switch the check box on and off again, while the single click on IDC_REMOTE leaves
  // that one set.
  window.Click(IDC_PERIODIC);
  window.Click(IDC_PERIODIC);
  EXPECT_TRUE(window.Checked(IDC_REMOTE));
  EXPECT_FALSE(window.Checked(IDC_PERIODIC));
  // A programmatic check does not touch the rest of the group.
  window.SetCheck(IDC_HIGH_SPEED, true);
  EXPECT_TRUE(window.Checked(IDC_ONE_WIRE));
}

TEST(MemoryWindow, MinimizeAndMove) {
  MemoryWindow window;
  // The right edge equals the width only if the left edge is 0, so this pins the starting position
  // too.
  EXPECT_EQ(window.GetWindowRect().right, MemoryWindow::kDefaultWidth);
  window.MoveWindow(100, 50);
  WindowRect r = window.GetWindowRect();
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right - r.left, MemoryWindow::kDefaultWidth);
  EXPECT_EQ(r.bottom - r.top, MemoryWindow::kDefaultHeight);
  window.Minimize();
  EXPECT_TRUE(window.IsMinimized());
  // Until SetMinimizedRect supplies a rectangle, a minimized window still reports its normal one.
  EXPECT_EQ(window.GetWindowRect().left, 100);
  window.SetMinimizedRect(WindowRect{-32000, -32000, -31840, -31969});
  EXPECT_EQ(window.GetWindowRect().left, -32000);
  window.Restore();
  EXPECT_EQ(window.GetWindowRect().left, 100);
}

TEST(MemoryWindow, HeldBoxKeepsItsThreadUntilDismissed) {
  MemoryWindow window;
  window.SetHoldBoxes(true);
  // Tells how many boxes have let the worker go. It is atomic because this thread reads it while
  // the worker runs; workerId is read only after the join and needs no such care.
  std::atomic<int> returned{0};
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    window.ShowErrorBox(L"first", L"Error");
    returned = 1;
    window.ShowErrorBox(L"second", L"Error");
    returned = 2;
  });
  ASSERT_TRUE(window.WaitForBoxes(1, 10s));
  EXPECT_EQ(window.OpenBoxCount(), 1U);
  EXPECT_EQ(returned.load(), 0);
  ASSERT_TRUE(window.DismissOneBox());
  // Counts boxes ever shown, not open ones. The second can appear only after the worker has stored
  // 1, so the check that follows cannot race.
  ASSERT_TRUE(window.WaitForBoxes(2, 10s));
  EXPECT_EQ(returned.load(), 1);
  window.DismissBoxes();
  worker.join();
  EXPECT_EQ(returned.load(), 2);
  EXPECT_FALSE(window.DismissOneBox());
  const auto boxes = window.Boxes();
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[1].text, L"second");
  EXPECT_EQ(boxes[1].caption, L"Error");
  EXPECT_EQ(boxes[0].thread, workerId);
}

TEST(MemoryWindow, BoxesReturnAtOnceUnlessHeld) {
  MemoryWindow window;
  window.ShowErrorBox(L"text", L"Error");
  EXPECT_EQ(window.BoxCount(), 1U);
  EXPECT_EQ(window.OpenBoxCount(), 0U);
  // No second box will come, so the wait must give up at its bound and say so.
  EXPECT_FALSE(window.WaitForBoxes(2, 1ms));
}

TEST(MemoryWindow, PostedTasksRunOnlyWhenDispatched) {
  MemoryWindow window;
  int ran = 0;
  window.Post([&] {
    ++ran;
    window.Post([&] { ran += 10; });  // waits for the next run
  });
  EXPECT_EQ(ran, 0);
  // A run takes only the tasks queued when it starts: the first brings ran to 1 and leaves the
  // nested task pending, the second brings it to 11.
  EXPECT_EQ(window.RunPosted(), 1U);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(window.PendingTasks(), 1U);
  EXPECT_EQ(window.RunPosted(), 1U);
  EXPECT_EQ(ran, 11);

  int closes = 0;
  window.PostClose();  // no handler yet: only counted
  window.SetCloseHandler([&] { ++closes; });
  // The handler is called from the queue, not from PostClose itself. The earlier PostClose had no
  // handler, so closes ends at 1 while the count of requests is 2.
  window.PostClose();
  EXPECT_EQ(closes, 0);
  window.RunPosted();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(window.PostCloseCount(), 2);
  window.EndDialog(0);
  EXPECT_EQ(window.EndDialogCount(), 1);
  EXPECT_EQ(window.EndDialogResult(), 0);
}

TEST(MemoryWindow, StrictModeRunsWorkerCallsOnTheDialogThread) {
  MemoryWindow window;
  window.SetDialogThread(std::this_thread::get_id());
  std::atomic<bool> done{false};
  std::thread::id servedOn;
  std::thread worker([&] {
    window.SetItemText(IDC_RX_ID, L"1FE");  // waits for the dialog thread
    window.Post([&] { servedOn = std::this_thread::get_id(); });
    // The error must reach the worker that made the call, even though its calls are served by
    // another thread.
    EXPECT_THROW(window.SetItemText(12345, L"x"), std::out_of_range);
    done = true;
  });
  // Not served yet: the dialog thread has not dispatched.
  std::this_thread::sleep_for(20ms);
  // Holds whether or not the worker has reached its call yet, so a slow thread start cannot fail
  // the test.
  EXPECT_EQ(window.Text(IDC_RX_ID), L"");
  // Must come before the join: blocked there, this thread could not serve the worker's calls.
  window.WaitDispatching([&] { return done.load(); });
  worker.join();
  // The wait may end as soon as done is set, so this runs the posted task if it is still queued,
  // before servedOn is read.
  window.RunPosted();
  EXPECT_EQ(window.Text(IDC_RX_ID), L"1FE");
  EXPECT_EQ(servedOn, std::this_thread::get_id());
  EXPECT_EQ(window.StarvedCalls(), 0U);
  EXPECT_EQ(window.ThreadRuleViolations(), 0U);
}

TEST(MemoryWindow, StrictModeCountsCallsNobodyServes) {
  MemoryWindow window;
  window.SetDialogThread(std::this_thread::get_id());
  // Kept short because the test has to sit the timeout out.
  window.SetStrictTimeout(50ms);
  std::thread worker([&] {
    window.SetTitle(L"Tarvik - Device Present");
    window.RunPosted();  // a worker must not dispatch
  });
  worker.join();  // the dialog thread never dispatches
  // The one starved call is SetTitle, which still takes effect after giving up; the one violation
  // is the worker's RunPosted.
  EXPECT_EQ(window.StarvedCalls(), 1U);
  EXPECT_EQ(window.ThreadRuleViolations(), 1U);
  EXPECT_EQ(window.Title(), L"Tarvik - Device Present");
}

TEST(MemoryWindow, StrictBoxFromAWorkerWaitsWithoutBlockingTheDialogThread) {
  MemoryWindow window;
  window.SetDialogThread(std::this_thread::get_id());
  window.SetHoldBoxes(true);
  std::thread worker([&] { window.ShowErrorBox(L"Receiving buffer", L"Error"); });
  // Showing the box needs the dialog thread; waiting in it does not.
  window.WaitDispatching([&] { return window.BoxCount() == 1; });
  window.SetItemText(IDC_COUNT, L"3");  // the dialog thread goes on
  EXPECT_EQ(window.OpenBoxCount(), 1U);
  // The worker stays inside its held box until this call, so joining first would never return.
  window.DismissBoxes();
  worker.join();
  EXPECT_EQ(window.OpenBoxCount(), 0U);
  EXPECT_EQ(window.StarvedCalls(), 0U);
}

TEST(MemoryWindow, RecordsTextWritesInOrderWhenAsked) {
  MemoryWindow window;
  // Written before recording starts, so it must be absent from the list.
  window.SetItemText(IDC_RX_ID, L"not kept");
  window.SetRecordTextWrites(true);
  window.SetItemText(IDC_RX_TIME, L"a");
  window.SetItemText(IDC_RX_ID, L"b");
  EXPECT_EQ(window.TextWrites(),
            (std::vector<std::pair<int, std::wstring>>{{IDC_RX_TIME, L"a"}, {IDC_RX_ID, L"b"}}));
}

}  // namespace
}  // namespace tarvik::test
