/*
 * Checks how command line switches become dialog options, and in which order RunMainDialog makes,
 * joins, uses and destroys the host's trace side. No real modal loop is needed: the host's run
 * callback is a lambda that sends one menu command through the dispatch it receives. That
 * callback, the factory and the trace host all write to one log, so the order across them is
 * compared as a single list.
 */
#include "app/MainDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "res/TarvikResources.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/MemoryProfile.h"
#include "tests/support/MemoryWindow.h"
#include "tests/support/SilentTraceHost.h"
#include "ui/Messages.h"
#include "ui/StringTable.h"

namespace tarvik {
namespace {

TEST(MainDialog, TheSwitchesGiveTheTracesStart) {
  CommandLineSwitches switches;
  switches.trace = true;
  switches.record = L"/tmp/my logs/b\u00FCs.log";
  switches.splitMegabytes = 100;
  switches.splitMinutes = 0.5;
  const DlgOptions options = DialogOptionsOf(switches);
  EXPECT_TRUE(options.trace.showWindow);
  // UTF-8 on disk whatever the locale (the test runs in the C locale).
  EXPECT_EQ(options.trace.record, std::filesystem::path(u8"/tmp/my logs/b\u00FCs.log"));
  EXPECT_TRUE(options.trace.database.empty());
  // Megabytes are decimal, 100 * 1,000,000 bytes, and minutes become microseconds: 0.5 * 60 *
  // 1,000,000 = 30,000,000.
  EXPECT_EQ(options.trace.split.maxBytes, 100'000'000U);
  EXPECT_EQ(options.trace.split.maxDurationUs, 30'000'000);

  const DlgOptions none = DialogOptionsOf(CommandLineSwitches{});
  EXPECT_FALSE(none.trace.showWindow);
  EXPECT_TRUE(none.trace.record.empty());
  EXPECT_FALSE(none.trace.split.Active());
}

class RecordingTraceHost final : public test::SilentTraceHost {
public:
  explicit RecordingTraceHost(std::vector<std::string>& log) : log_(log) {}
  // Logging from the destructor makes the end of the host's lifetime visible. Copying is deleted
  // below, as a copy would add a second such entry.
  ~RecordingTraceHost() override { log_.emplace_back("trace host gone"); }
  RecordingTraceHost(const RecordingTraceHost&) = delete;
  RecordingTraceHost& operator=(const RecordingTraceHost&) = delete;

  void SetController(TraceController* controller) override {
    // The expected list has no "no controller" entry, so a call with null during the run or at its
    // end fails the test.
    log_.emplace_back(controller != nullptr ? "controller" : "no controller");
  }
  void ShowTraceWindow() override { log_.emplace_back("show"); }

private:
  // Held by reference and written to in the destructor, so the vector must outlive the host.
  std::vector<std::string>& log_;
};

// The host's trace side is joined to the dialog's trace before the modal run
// (the trace window's menu command reaches it) and gone when the run returns
// the host's result.
TEST(MainDialog, TheTraceHostServesTheRunAndGoesWithIt) {
  test::FakeDriver driver;
  test::MemoryWindow window;
  test::MemoryProfile profile;
  std::vector<std::string> log;
  const DialogHost host{
      nullptr,
      window,
      profile,
      CompiledStringResources(),
      [&log] {
        log.emplace_back("trace host made");
        return std::make_unique<RecordingTraceHost>(log);
      },
      [&log](const DialogDispatch& dispatch) {
        log.emplace_back("run");
        std::intptr_t result = 0;
        // True means the dialog handled the command; its effect is the "show" entry that must
        // follow "run".
        EXPECT_TRUE(dispatch(kWmCommand, MakeCommandParam(IDM_TRACE_SHOW, 0), 0, result));
        return std::intptr_t{42};
      }};
  // 42 is arbitrary and only shows that the callback's result comes back unchanged.
  EXPECT_EQ(RunMainDialog(driver, host, DlgOptions{}), 42);
  EXPECT_EQ(log, (std::vector<std::string>{"trace host made", "controller", "run", "show",
                                           "trace host gone"}));
}

}  // namespace
}  // namespace tarvik
