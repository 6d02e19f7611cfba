// A worker thread that the system cannot start: the window runs on without
// it, the device commands say there is no adapter when the watcher is
// missing, and the close path ends as always.
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "base/ThreadStart.h"
#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"

namespace tarvik::test {
namespace {

std::atomic<int> gStarts{0};
// Bit n set: the n-th start from the reset (1: the watcher's, 2: the receiver's) fails.
std::atomic<unsigned> gRefused{0};

std::thread RefuseSome(std::function<void()> body) {
  const int n = gStarts.fetch_add(1) + 1;
  if (((gRefused.load() >> n) & 1U) != 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  return std::thread(std::move(body));
}

TEST(ThreadStart, AWorkerThatCannotStartLeavesTheWindowWorking) {
  struct Case {
    const char* name;
    bool watcher;  // its thread starts
    bool receiver;
  };
  for (const Case& c : {Case{"no watcher", false, true}, Case{"no receiver", true, false},
                        Case{"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    gStarts.store(0);
    gRefused.store((c.watcher ? 0U : 2U) | (c.receiver ? 0U : 4U));
    const ScopedThreadStart seam(&RefuseSome);
    Dialog d;
    d.Open();
    EXPECT_EQ(gStarts.load(), 2);

    if (c.watcher) {
      ASSERT_TRUE(d.WaitForDevice());
      ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == L"Tarvik - Device Present"; }));
      d.Click(IDC_INIT);
      EXPECT_EQ(d.window.BoxCount(), 0U);
      bool configured = false;
      for (const SentFrame& frame : d.Sent()) {
        configured = configured || frame.command == 1;
      }
      EXPECT_TRUE(configured);
    } else {
      // Well past the watcher's first turns, had it started.
      d.WaitFor([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(d.driver.CallCount(Op::ListDevices), 0U);
      EXPECT_EQ(d.window.Title(), L"Tarvik");
      d.Click(IDC_INIT);
      ASSERT_EQ(d.window.BoxCount(), 1U);
      EXPECT_EQ(d.window.Boxes().front().text,
                L"Device Not Present! You must Plug-In USB Adaptor.");
      EXPECT_EQ(d.driver.CallCount(Op::Write), 0U);
    }

    d.Close();
    EXPECT_EQ(d.window.EndDialogCount(), 1);
    EXPECT_TRUE(d.dlg->WorkersEnded());
    EXPECT_EQ(d.driver.OpenHandles(kSerial), 0U);
    EXPECT_EQ(d.driver.ClosedHandleCalls(), 0U);
    EXPECT_NE(d.profile.Bytes().find("Speed=5"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarvik::test
