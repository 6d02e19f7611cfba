// Recording while the adapter goes away and comes back, on the simulated demo
// bus in real time: the recording runs on through the loss, the file stays
// whole (our reader and python-can's read every line of it), and frames from
// before and after the loss are both in it, exactly as the trace holds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "tests/support/DialogHarness.h"
#include "tests/trace/ClientTools.h"
#include "trace/TraceFormats.h"
#include "trace/TraceStore.h"

namespace tarvik::test {
namespace {

using sim::kDemoSerial;
using trace::testing::TempDir;

constexpr std::uint64_t kFramesEachSide = 10;

bool SameFrame(const trace::TraceRecord& a, const trace::TraceRecord& b) {
  return a.hostTimeUs == b.hostTimeUs && a.id == b.id &&
         (a.flags & (trace::kExtended | trace::kRemote)) ==
             (b.flags & (trace::kExtended | trace::kRemote)) &&
         a.length == b.length && a.data == b.data;
}

TEST(RecordUnplug, RecordingRunsOnThroughAnUnplugAndTheFileStaysWhole) {
  ASSERT_EQ(trace::testing::MissingPythonCan(), "");
  TempDir folder;
  const std::string file = folder.Path("bus.log");
  sim::SimDriver sim;
  sim::AddDemoScenario(sim);
  Dialog d(Dialog::Setup{.realClock = true, .adapter = false, .driver = &sim});
  TraceController& trace = d.dlg->Trace();
  trace::TraceStore& store = trace.Store();
  const auto recording = [&] {
    return trace.Recording().state == RecordingStatus::State::Recording &&
           trace.StatusText().find(L"Recording: bus.log") != std::wstring::npos;
  };
  d.Open();
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == L"Tarvik - Device Present"; }));
  // From before the first report on, so every record the trace holds belongs
  // in the file.
  ASSERT_TRUE(trace.StartRecording(file));
  d.Click(IDC_INIT);
  ASSERT_TRUE(d.WaitFor([&] { return trace.Recording().written >= kFramesEachSide; }));

  const std::int64_t unpluggedUs = SystemClock().WallTimeUs();
  sim.Unplug(kDemoSerial);
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == L"Tarvik"; }));
  ASSERT_TRUE(d.WaitFor([&] { return !sim.State(kDemoSerial)->open; }));
  EXPECT_TRUE(recording()) << trace.StatusText();
  const std::uint64_t beforeReplug = store.Appended();

  sim.Plug(kDemoSerial);
  ASSERT_TRUE(d.WaitFor([&] { return d.window.Title() == L"Tarvik - Device Present"; }));
  EXPECT_TRUE(recording()) << trace.StatusText();
  // The adapter powers up afresh: it reports nothing until Init again.
  const std::int64_t replugInitUs = SystemClock().WallTimeUs();
  d.Click(IDC_INIT);
  ASSERT_TRUE(d.WaitFor([&] {
    return store.Appended() >= beforeReplug + kFramesEachSide &&
           trace.Recording().written >= beforeReplug + kFramesEachSide;
  }));
  EXPECT_TRUE(recording()) << trace.StatusText();

  // Nothing more comes after Stop; the trace catches up with the window.
  d.Click(IDC_STOP);
  ASSERT_TRUE(d.WaitFor([&] {
    return store.Appended() == d.dlg->FramesCounted() + d.dlg->ErrorsCounted() &&
           d.window.Text(IDC_COUNT) == std::to_wstring(d.dlg->FramesCounted());
  }));
  const std::uint64_t held = store.Appended();
  trace.StopRecording();
  const RecordingStatus stopped = trace.Recording();
  EXPECT_EQ(stopped.state, RecordingStatus::State::Idle);
  EXPECT_EQ(stopped.overflow, 0U);
  EXPECT_TRUE(stopped.error.empty());
  d.Close();
  EXPECT_EQ(sim.ClosedHandleCalls(), 0U);

  const trace::ReadResult read = trace::ReadTraceFile(file);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.skippedCount, 0U) << trace::DescribeSkipped(read);
  EXPECT_EQ(read.records.size(), stopped.written);
  // The file is the trace: each record the store held at Stop, in order.
  ASSERT_GE(read.records.size(), held);
  ASSERT_EQ(store.FirstSeq(), 0U);
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  for (std::uint64_t seq = 0; seq < held; ++seq) {
    const auto record = store.Get(seq);
    ASSERT_TRUE(record);
    ASSERT_TRUE(SameFrame(read.records[seq], *record)) << "record " << seq;
    before += record->hostTimeUs < unpluggedUs ? 1U : 0U;
    after += record->hostTimeUs > replugInitUs ? 1U : 0U;
  }
  EXPECT_GE(before, kFramesEachSide);
  EXPECT_GE(after, kFramesEachSide);

  // python-can reads it all, with no error, the same frames.
  const auto python = trace::testing::RunCommand(
      std::string(trace::testing::kPython) + " " +
      trace::testing::ScriptPath("read_with_python_can.py") + " log " + file);
  EXPECT_EQ(python.status, 0) << "python-can could not read " << file;
  std::vector<std::string> expected;
  for (const auto& record : read.records) {
    expected.push_back(trace::testing::PythonCanLine(record, record.hostTimeUs, false));
  }
  EXPECT_EQ(trace::testing::Lines(python.output), expected);
}

}  // namespace
}  // namespace tarvik::test
