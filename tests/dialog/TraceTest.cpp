// The main window's trace: the Trace popup's commands reaching the host, the
// command line's wishes at start, the trace's section of the settings file,
// and the reports the fake adapter sends ending up in the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "can/CanId.h"
#include "link/LinkFrame.h"
#include "link/LinkState.h"
#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/TempFolder.h"
#include "trace/SplitFiles.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"

namespace tarvik::test {
namespace {

std::vector<std::uint8_t> Reports() {
  std::vector<std::uint8_t> stream;
  for (const auto& frame :
       {ReportFrame(11, {0, 0x0E, 5, 9, 0x01, 0xF4, 0x3F, 0xC0, 0, 0, 0x02, 1, 2}),
        ReportFrame(12, {0, 0x0E, 5, 9, 0x01, 0xF5, 0x3F, 0xC0, 0, 0, 0x01, 7}),
        ReportFrame(13, {}), ReportFrame(5, {1})}) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// A path's own characters, without the library's conversion (which throws on
// a name outside ASCII where wchar_t is not the path's own).
std::wstring Text(const std::filesystem::path& path) {
  const auto& native = path.native();
  return {native.begin(), native.end()};
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class FakeTraceHost final : public TraceHost {
public:
  void ShowTraceWindow() override { calls.emplace_back(L"show"); }
  std::optional<std::filesystem::path> AskSaveFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& types,
                                                   const std::filesystem::path& folder,
                                                   const std::wstring& name) override {
    calls.push_back(L"save " + title + L" " + Text(folder));
    saveTypes = types;
    saveName = name;
    return saveAnswer;
  }
  std::optional<std::filesystem::path> AskRecordFile(const std::wstring& title,
                                                     const std::vector<TraceFileType>& types,
                                                     const std::filesystem::path& folder,
                                                     const std::wstring& name,
                                                     RecordSplit& split) override {
    splitOffered = split;
    if (splitAnswer) {
      split = *splitAnswer;
    }
    return AskSaveFile(title, types, folder, name);
  }
  std::optional<std::filesystem::path> AskOpenFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& types,
                                                   const std::filesystem::path& folder) override {
    calls.push_back(L"open " + title + L" " + Text(folder));
    openTypes = types;
    openFolder = folder;
    return openAnswer;
  }
  void ShowMessage(const std::wstring& text, const std::wstring& /*caption*/,
                   bool /*error*/) override {
    calls.push_back(L"message " + text);
  }

  std::vector<std::wstring> calls;
  std::vector<TraceFileType> saveTypes;
  std::wstring saveName;
  std::vector<TraceFileType> openTypes;
  std::optional<std::filesystem::path> saveAnswer;
  // The record dialog's fields as they came, and as the user leaves them
  // (nothing: as they came).
  RecordSplit splitOffered;
  std::optional<RecordSplit> splitAnswer;
  std::filesystem::path openFolder;
  std::optional<std::filesystem::path> openAnswer;
};

TEST(Trace, MenuCommandsReachTheHostAndOthersStayUnhandled) {
  Dialog d(Dialog::Setup{.adapter = false});
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.profile.SetBytes("[Trace]\nFolder=/home/me/logs\n");
  d.Open();
  EXPECT_TRUE(host.calls.empty());

  EXPECT_TRUE(d.Command(IDM_TRACE_SHOW, 0));
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  EXPECT_TRUE(d.Command(IDM_TRACE_STOP_RECORD, 0));
  EXPECT_TRUE(d.Command(IDM_TRACE_REPLAY, 0));
  // Not a menu command's notification: left to the default processing.
  EXPECT_FALSE(d.Command(IDM_TRACE_SHOW, 1));
  EXPECT_FALSE(d.Command(IDM_EXIT, 0));
  EXPECT_EQ(host.calls, (std::vector<std::wstring>{L"show", L"save Record to File /home/me/logs",
                                                   L"open Replay File /home/me/logs"}));
  ASSERT_EQ(host.saveTypes.size(), 5U);
  EXPECT_EQ(host.saveTypes[0].extensions, std::vector<std::wstring>{L"log"});
  // The name offered is the date and the time of day (the test clock's 14:05:09,
  // to the minute of the zone's offset).
  EXPECT_EQ(host.saveName.size(), std::wstring(L"trace-2027-01-03_140509.log").size())
      << Text(host.saveName);
  EXPECT_EQ(host.saveName.rfind(L"trace-", 0), 0U) << Text(host.saveName);
  EXPECT_EQ(host.saveName.substr(16, 3), L"_14") << Text(host.saveName);
  // Replay: every readable format at once first, every file last.
  ASSERT_EQ(host.openTypes.size(), 5U);
  EXPECT_EQ(host.openTypes.front().extensions, (std::vector<std::wstring>{L"log", L"asc", L"blf"}));
  EXPECT_TRUE(host.openTypes.back().extensions.empty());
  EXPECT_EQ(d.window.BoxCount(), 0U);
  d.Close();
}

// The wall clock and the local time of day at one moment: the name takes the
// local date, also when the zone's offset has already moved it to the next day.
class FixedClock final : public Clock {
public:
  FixedClock(std::int64_t wallUs, TimeOfDay local) : wallUs_(wallUs), local_(local) {}
  void Sleep(std::chrono::milliseconds /*duration*/) override {}
  TimeOfDay LocalTimeOfDay() override { return local_; }
  std::int64_t WallTimeUs() override { return wallUs_; }

private:
  std::int64_t wallUs_;
  TimeOfDay local_;
};

TEST(Trace, RecordNameIsTheLocalDateAndTime) {
  // 2027-01-03 23:30:10 UTC.
  constexpr std::int64_t kWallUs = 1'799'019'010'000'000;
  struct Case {
    TimeOfDay local{};
    const wchar_t* name = nullptr;
  };
  for (const Case& c : {Case{{23, 30, 10}, L"trace-2027-01-03_233010.log"},
                        Case{{0, 30, 10}, L"trace-2027-01-04_003010.log"},
                        Case{{14, 30, 10}, L"trace-2027-01-03_143010.log"}}) {
    FakeDriver driver;
    LinkState link;
    FixedClock clock(kWallUs, c.local);
    TraceController trace(driver, link, clock);
    EXPECT_EQ(trace.SuggestedRecordName(), c.name) << Text(c.name);
  }
}

// The replay's progress, pause and abort, and why it stopped (a file with
// nothing to send), are in the trace window: the Replay command brings it up
// when it starts a replay, so a replay never runs unseen.
TEST(Trace, ReplayCommandShowsTheTraceWindowWhenItStartsAReplay) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path file = folder.Path() / "one.log";
  std::ofstream(file, std::ios::binary) << "(1.000000) can0 321#11\n";
  for (const bool adapter : {true, false}) {
    SCOPED_TRACE(adapter ? "with the adapter" : "without it");
    Dialog d(Dialog::Setup{.adapter = adapter});
    FakeTraceHost host;
    d.dlg->Trace().SetHost(&host);
    d.Open();
    if (adapter) {
      ASSERT_TRUE(d.WaitForDevice());
      ASSERT_TRUE(d.Click(IDC_INIT));
    }
    host.openAnswer = file;
    EXPECT_TRUE(d.Command(IDM_TRACE_REPLAY, 0));
    ASSERT_EQ(host.calls.size(), 2U);
    if (adapter) {
      EXPECT_EQ(host.calls[1], L"show");
    } else {
      // Not started: the box says why, and no window comes up.
      EXPECT_EQ(host.calls[1].rfind(L"message Device Not Present!", 0), 0U) << host.calls[1];
    }
    d.Close();
  }
}

// Before Init the adapter echoes nothing: the replay is refused at once with
// the cause, rather than failing after the first frame's wait. After Stop the
// same; Init again lets it go.
TEST(Trace, AReplayBeforeInitOrAfterStopSaysPressInitFirst) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path file = folder.Path() / "one.log";
  std::ofstream(file, std::ios::binary) << "(1.000000) can0 321#11\n";
  Dialog d;
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  TraceController& trace = d.dlg->Trace();
  const std::wstring refused =
      L"message Cannot replay " + Text(file) + L":\nthe bus is not set up: press Init first.";
  EXPECT_FALSE(trace.StartReplay(file));
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back(), refused);
  ASSERT_TRUE(d.Click(IDC_INIT));
  trace.SetReplayEchoWait(std::chrono::minutes(1));
  EXPECT_TRUE(trace.StartReplay(file));
  trace.AbortReplay();
  ASSERT_TRUE(d.Click(IDC_STOP));
  host.calls.clear();
  EXPECT_FALSE(trace.StartReplay(file));
  EXPECT_EQ(host.calls, std::vector<std::wstring>{refused});
  d.Close();
}

TEST(Trace, TraceSwitchOpensTheWindowOnceAtTheFirstShowing) {
  DlgOptions options;
  options.trace.showWindow = true;
  Dialog d(Dialog::Setup{.options = options, .adapter = false});
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.Open();
  EXPECT_EQ(host.calls, std::vector<std::wstring>{L"show"});
  d.Send(kWmShowWindow, 0);
  EXPECT_EQ(host.calls.size(), 1U);
  d.Close();
}

TEST(Trace, SettingsHaveASectionOfTheirOwn) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.profile.SetBytes(
      "[Trace]\nCapacity=5000\nLeft=-20\nTop=30\nWidth=800\nHeight=600\nViewMode=1\n"
      "Filter=100-1FF, !150\nFolder=C:\\logs\nReplayFast=1\n");
  d.Open();
  TraceController& trace = d.dlg->Trace();
  EXPECT_EQ(trace.Store().Capacity(), 5000U);
  EXPECT_EQ(trace.Settings().viewMode, TraceViewMode::ById);
  EXPECT_EQ(trace.View().GetFilter().Ranges().size(), 2U);
  EXPECT_EQ(trace.Settings().left, -20);
  EXPECT_TRUE(trace.ReplayFast());
  // A filter that does not parse is not kept.
  const auto error = trace.SetFilterText(L"1G");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->position, 1U);
  EXPECT_FALSE(trace.SetFilterText(L"7DF"));
  trace.Settings().width = 640;
  trace.SetReplayFast(false);
  d.Close();
  const std::string file = d.profile.Bytes();
  EXPECT_NE(file.find("[Trace]\nCapacity=5000\nLeft=-20\nTop=30\nWidth=640\nHeight=600\n"
                      "ViewMode=1\nFilter=7DF\nFolder=C:\\logs\nReplayFast=0\n"),
            std::string::npos)
      << file;
}

TEST(Trace, BadValuesInTheFileFallBack) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.profile.SetBytes("[Trace]\nCapacity=-5\nViewMode=7\nFilter=zz\nReplayFast=2\n");
  d.Open();
  TraceController& trace = d.dlg->Trace();
  EXPECT_EQ(trace.Store().Capacity(), trace::TraceStore::kDefaultCapacity);
  EXPECT_EQ(trace.Settings().viewMode, TraceViewMode::Chronological);
  EXPECT_FALSE(trace.ReplayFast());
  EXPECT_TRUE(trace.View().GetFilter().PassesAll());
  d.Close();
}

// The capacity is read whole (a 32-bit reading would wrap 99999999999 round
// to 1215752191), held to what the store keeps, and the number used is the
// one saved.
TEST(Trace, CapacityIsHeldToTheStoresRangeAndSavedAsUsed) {
  struct Case {
    const char* text;
    std::size_t used;
  };
  for (const Case& c :
       {Case{"99999999999", trace::TraceStore::kMaxCapacity},
        Case{"4294967297", trace::TraceStore::kMaxCapacity},
        Case{"50000001", trace::TraceStore::kMaxCapacity}, Case{"20000", 20000},
        Case{"10", trace::TraceStore::kMinCapacity}, Case{"0", trace::TraceStore::kDefaultCapacity},
        Case{"many", trace::TraceStore::kDefaultCapacity}}) {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(std::string("[Trace]\nCapacity=") + c.text + "\n");
    d.Open();
    EXPECT_EQ(d.dlg->Trace().Store().Capacity(), c.used) << c.text;
    d.Close();
    const std::string file = d.profile.Bytes();
    if (c.used == trace::TraceStore::kDefaultCapacity) {
      // Nothing of the trace but its defaults: the section stays as it was.
      EXPECT_EQ(file.rfind(std::string("[Trace]\nCapacity=") + c.text + "\n\n[Global]", 0), 0U)
          << file;
    } else {
      EXPECT_NE(file.find("\nCapacity=" + std::to_string(c.used) + "\n"), std::string::npos)
          << c.text << "\n"
          << file;
    }
  }
}

// The one choice made in the window makes the section: the file keeps it.
TEST(Trace, TheReplayTimingAloneIsWorthASection) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.Open();
  d.dlg->Trace().SetReplayFast(true);
  d.Close();
  const std::string file = d.profile.Bytes();
  EXPECT_NE(file.find("[Trace]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nReplayFast=1\n"), std::string::npos) << file;
}

// The adapter's echo of an 11-bit data frame it sent (FrameReportB).
std::vector<std::uint8_t> Echo(std::int32_t id, const std::vector<std::uint8_t>& data) {
  const auto idBytes = EncodeCanIdBytes(id, false, false);
  std::vector<std::uint8_t> payload(11 + data.size());
  const std::array<std::uint8_t, 6> time = {0, 0x0E, 5, 9, 0x01, 0xF4};
  std::copy(time.begin(), time.end(), payload.begin());
  std::copy(idBytes.begin(), idBytes.end(), payload.begin() + 6);
  payload[10] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), payload.begin() + 11);
  return ReportFrame(12, payload);
}

std::size_t Transmitted(const Dialog& d) {
  std::size_t count = 0;
  for (const SentFrame& frame : d.Sent()) {
    count += frame.command == static_cast<std::uint8_t>(LinkCommand::TransmitFrame) ? 1U : 0U;
  }
  return count;
}

// The timing chosen in the window is the replay's, read when it starts: two
// frames an hour apart go out at once as fast as the bus takes them, and
// with the file's timing the second one waits for its hour. Either way a
// frame is loaded only once the adapter has echoed the one before.
TEST(Trace, ReplayGoesWithTheTimingChosenWhenItStarts) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path file = folder.Path() / "hour.log";
  {
    std::ofstream out(file, std::ios::binary);
    out << "(1000.000000) can0 321#11\n(4600.000000) can0 322#2233\n";
  }
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  ASSERT_TRUE(d.Click(IDC_INIT));
  d.driver.ClearWritten(kSerial);
  TraceController& trace = d.dlg->Trace();

  trace.SetReplayFast(true);
  ASSERT_TRUE(trace.StartReplay(file));
  ASSERT_TRUE(d.WaitFor([&] { return Transmitted(d) == 1; }));
  // Received, or the echo of another identifier: the first frame may still be in its slot.
  ASSERT_TRUE(d.driver.Inject(
      kSerial, ReportFrame(11, {0, 0x0E, 5, 9, 0x01, 0xF4, 0x64, 0x20, 0, 0, 0x01, 0x11})));
  ASSERT_TRUE(d.driver.Inject(kSerial, Echo(0x322, {0x22, 0x33})));
  d.WaitFor([] { return false; }, 300ms);
  EXPECT_EQ(Transmitted(d), 1U);
  EXPECT_EQ(trace.Replay().sent, 0U);
  ASSERT_TRUE(d.driver.Inject(kSerial, Echo(0x321, {0x11})));
  ASSERT_TRUE(d.WaitFor([&] { return Transmitted(d) == 2; }));
  ASSERT_TRUE(d.driver.Inject(kSerial, Echo(0x322, {0x22, 0x33})));
  ASSERT_TRUE(d.WaitFor([&] { return trace.Replay().state == ReplayStatus::State::Done; }));
  EXPECT_EQ(trace.Replay().sent, 2U);
  EXPECT_EQ(Transmitted(d), 2U);
  // The end stays in the status line until the trace is cleared.
  EXPECT_NE(trace.StatusText().find(L"   Replay done: hour.log, 2 sent"), std::wstring::npos);
  trace.ClearTrace();
  EXPECT_EQ(trace.StatusText().find(L"Replay"), std::wstring::npos);

  d.driver.ClearWritten(kSerial);
  trace.SetReplayFast(false);
  ASSERT_TRUE(trace.StartReplay(file));
  ASSERT_TRUE(d.WaitFor([&] { return Transmitted(d) == 1; }));
  ASSERT_TRUE(d.driver.Inject(kSerial, Echo(0x321, {0x11})));
  ASSERT_TRUE(d.WaitFor([&] { return trace.Replay().sent == 1; }));
  d.WaitFor([] { return false; }, 300ms);
  EXPECT_EQ(trace.Replay().state, ReplayStatus::State::Running);
  EXPECT_EQ(Transmitted(d), 1U);
  // Ticked while it runs: this replay keeps its timing.
  trace.SetReplayFast(true);
  d.WaitFor([] { return false; }, 300ms);
  EXPECT_EQ(trace.Replay().sent, 1U);
  trace.AbortReplay();
  EXPECT_EQ(trace.Replay().state, ReplayStatus::State::Idle);
  d.Close();
}

// No echo (nobody acknowledges): the replay stops at the first frame and the
// status line says why, and names the file's lines it skipped; closing while a
// frame waits for its echo is not held up by the wait.
TEST(Trace, AReplayWithoutEchoesFailsAndClosingDoesNotWaitForOne) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path file = folder.Path() / "two.log";
  std::ofstream(file, std::ios::binary)
      << "(1.000000) can0 321#11\nnot a frame\n(1.000000) can0 322#22\n";
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.Click(IDC_INIT));
  d.driver.ClearWritten(kSerial);
  TraceController& trace = d.dlg->Trace();
  trace.SetReplayFast(true);
  trace.SetReplayEchoWait(100ms);
  ASSERT_TRUE(trace.StartReplay(file));
  ASSERT_TRUE(d.WaitFor([&] { return trace.Replay().state == ReplayStatus::State::Failed; }));
  EXPECT_EQ(trace.Replay().sent, 0U);
  EXPECT_EQ(Transmitted(d), 1U);
  const std::wstring status = trace.StatusText();
  const std::string shown(status.begin(), status.end());
  EXPECT_NE(status.find(L"Replay stopped: frame 1 of 2 ((0000000001.000000) tarvik0 "
                        L"321#11): the adapter did not report the frame as sent"),
            std::wstring::npos)
      << shown;
  EXPECT_NE(status.find(L", 1 line skipped: line 2 (no time stamp in parentheses)"),
            std::wstring::npos)
      << shown;
  EXPECT_EQ(trace.Replay().skipped, L"1 line skipped: line 2 (no time stamp in parentheses)");

  trace.SetReplayEchoWait(std::chrono::minutes(1));
  ASSERT_TRUE(trace.StartReplay(file));
  ASSERT_TRUE(d.WaitFor([&] { return Transmitted(d) == 2; }));
  // Both windows' replay bars show this text.
  EXPECT_EQ(trace.ReplayText(), L"Replaying two.log: 0 of 2");
  EXPECT_NE(trace.StatusText().find(
                L"Replay: 0 of 2, 1 line skipped: line 2 (no time stamp in parentheses)"),
            std::wstring::npos);
  // Were the wait not ended by the close, the replay would end Failed a
  // minute later.
  d.Close();
  EXPECT_EQ(trace.Replay().state, ReplayStatus::State::Idle);
}

TEST(Trace, ReportsOfTheAdapterReachTheStoreBesideTheWindow) {
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  ASSERT_TRUE(d.driver.Inject(kSerial, Reports()));
  trace::TraceStore& store = d.dlg->Trace().Store();
  ASSERT_TRUE(d.WaitFor([&] { return store.EndSeq() == 3 && d.window.Text(IDC_ERRORS) == L"1"; }));
  EXPECT_EQ(d.window.Text(IDC_COUNT), L"2");
  EXPECT_EQ(d.window.Text(IDC_RX_DATA), L"07");
  const auto rx = store.Get(0);
  const auto tx = store.Get(1);
  const auto error = store.Get(2);
  ASSERT_TRUE(rx && tx && error);
  EXPECT_EQ(rx->id, 0x1FEU);
  EXPECT_FALSE(rx->Is(trace::kTx));
  EXPECT_EQ(rx->adapterTimeMs, 50709500U);
  EXPECT_TRUE(tx->Is(trace::kTx));
  EXPECT_EQ(tx->data[0], 7U);
  EXPECT_TRUE(error->Is(trace::kError));
  // One chunk, one time stamp.
  EXPECT_EQ(rx->hostTimeUs, error->hostTimeUs);
  EXPECT_GT(rx->hostTimeUs, 1'600'000'000'000'000);
  d.Close();
}

// -Record FILE records from the start; closing the window writes the rest and
// closes the file.
TEST(Trace, RecordSwitchRecordsUntilTheWindowCloses) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path file = folder.Path() / "bus.log";
  DlgOptions options;
  options.trace.record = file;
  Dialog d(Dialog::Setup{.options = options});
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  EXPECT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Recording);
  ASSERT_TRUE(d.driver.Inject(kSerial, Reports()));
  ASSERT_TRUE(d.WaitFor([&] { return d.dlg->Trace().Store().EndSeq() == 3; }));
  d.Close();
  EXPECT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Idle);
  EXPECT_EQ(d.dlg->Trace().Recording().written, 3U);
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find(" tarvik0 1FE#0102\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" tarvik0 1FE#07\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" tarvik0 20000080#"), std::string::npos) << text;  // the error report
  // The folder is remembered for the next file dialog.
  EXPECT_NE(d.profile.Bytes().find("Folder=" + folder.Path().string()), std::string::npos);
}

TEST(Trace, RecordCommandAsksForTheFileAndStopRecordingEndsIt) {
  TempFolder folder("tarvik-trace-");
  Dialog d(Dialog::Setup{.adapter = false});
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.Open();
  host.saveAnswer = folder.Path() / "bus.asc";
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  EXPECT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Recording);
  EXPECT_NE(d.dlg->Trace().StatusText().find(L"Recording: bus.asc"), std::wstring::npos);
  EXPECT_TRUE(d.Command(IDM_TRACE_STOP_RECORD, 0));
  EXPECT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Idle);
  EXPECT_TRUE(std::filesystem::exists(folder.Path() / "bus.asc"));

  // A file that cannot be made is a message, and nothing records.
  host.saveAnswer = folder.Path() / "no such folder" / "bus.log";
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  EXPECT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Idle);
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back().rfind(L"message Cannot record to ", 0), 0U) << host.calls.back();

  // The box names the file once; a long name keeps its end, which a box
  // would cut off.
  const auto once = [](const std::wstring& text, const std::wstring& part) {
    const std::size_t at = text.find(part);
    return at != std::wstring::npos && text.find(part, at + 1) == std::wstring::npos;
  };
  host.saveAnswer = folder.Path() / "x.txt";
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  EXPECT_TRUE(once(host.calls.back(), L"x.txt")) << host.calls.back();
  EXPECT_NE(host.calls.back().find(L"x.txt:\nthe name must end in "), std::wstring::npos)
      << host.calls.back();
  host.saveAnswer = folder.Path() / "gone" / (std::string(300, 'a') + "-end.log");
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  const std::wstring& box = host.calls.back();
  EXPECT_TRUE(once(box, L"aaaa-end.log:\n")) << box;
  EXPECT_NE(box.find(L"Cannot record to \u2026aaaa"), std::wstring::npos) << box;
  EXPECT_LT(box.find(L":\n"), 100U) << box;
  d.Close();
}

// An 11-bit frame 1FE whose two data bytes count `n`.
std::vector<std::uint8_t> Counted(std::uint32_t n) {
  return ReportFrame(11, {0, 0x0E, 5, 9, 0x01, 0xF4, 0x3F, 0xC0, 0, 0, 0x02,
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// The counts of a candump log's frames, in the file's order.
std::vector<std::uint32_t> CountsIn(const std::filesystem::path& file) {
  std::vector<std::uint32_t> counts;
  std::istringstream lines(ReadAll(file));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) {
      counts.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(hash + 1), nullptr, 16)));
    }
  }
  return counts;
}

// The size typed in the record dialog reaches the recorder: the recording
// goes into numbered files of about that size, and every frame received is
// in exactly one of them, in order.
TEST(Trace, TheRecordDialogsSplitSizeSplitsTheFilesWithNothingLostAtTheSeams) {
  TempFolder folder("tarvik-trace-");
  Dialog d;
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  host.saveAnswer = folder.Path() / "bus.log";
  host.splitAnswer = RecordSplit{L" 0.001 ", L""};  // 1,000 bytes
  ASSERT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  ASSERT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Recording);
  constexpr std::uint32_t kFrames = 400;
  for (std::uint32_t n = 0; n < kFrames; n += 50) {
    std::vector<std::uint8_t> stream;
    for (std::uint32_t i = n; i < n + 50; ++i) {
      const auto frame = Counted(i);
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(d.driver.Inject(kSerial, stream));
    ASSERT_TRUE(d.WaitFor([&] { return d.dlg->Trace().Store().EndSeq() == n + 50; }));
  }
  ASSERT_TRUE(d.Command(IDM_TRACE_STOP_RECORD, 0));
  EXPECT_EQ(d.dlg->Trace().Recording().written, kFrames);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "bus.log"));
  std::vector<std::uint32_t> all;
  unsigned files = 0;
  for (unsigned number = 1;; ++number) {
    const std::filesystem::path part =
        folder.Path() /
        ("bus_" + std::string(number < 10 ? "00" : "0") + std::to_string(number) + ".log");
    if (!std::filesystem::exists(part)) {
      break;
    }
    ++files;
    const std::vector<std::uint32_t> counts = CountsIn(part);
    EXPECT_FALSE(counts.empty()) << part;
    // Ended by the first frame that finds it at 1,000 bytes or more.
    EXPECT_LT(std::filesystem::file_size(part), 1000U + 64U) << part;
    all.insert(all.end(), counts.begin(), counts.end());
  }
  EXPECT_GE(files, 10U);
  ASSERT_EQ(all.size(), kFrames);
  for (std::uint32_t n = 0; n < kFrames; ++n) {
    ASSERT_EQ(all[n], n) << "at frame " << n;
  }
  d.Close();
  EXPECT_NE(d.profile.Bytes().find("\nSplitSize=0.001\n"), std::string::npos) << d.profile.Bytes();
}

// What the record dialog's fields offer and what becomes of what the user
// leaves in them: the settings' fields, the switches' for the session until
// the dialog is used, a time alone still numbering the files, and fields that
// cannot be taken told in a box with nothing recorded.
TEST(Trace, TheRecordDialogsSplitFieldsAreRememberedAndTheSwitchesWinForTheSession) {
  struct Case {
    const char* name = nullptr;
    std::string file;  // the settings file before
    double switchMegabytes = 0;
    RecordSplit offered;
    RecordSplit answer;
    const char* recorded = nullptr;  // the file made, or null: none
    std::string saved;               // in the settings file after ("" : no Split key)
  };
  const Case cases[] = {
      {"first use", "", 0, {}, {L"100", L" 0.5"}, "bus_001.log", "SplitSize=100\nSplitTime=0.5\n"},
      {"remembered",
       "[Trace]\nSplitSize=2\nSplitTime=\n",
       0,
       {L"2", L""},
       {L"", L"60"},
       "bus_001.log",
       "SplitSize=\nSplitTime=60\n"},
      {"switch",
       "[Trace]\nSplitSize=2\n",
       0.5,
       {L"0.5", L""},
       {L"0.5", L""},
       "bus_001.log",
       "SplitSize=0.5\n"},
      {"left empty", "", 0, {}, {}, "bus.log", ""},
      {"not a number",
       "[Trace]\nSplitSize=2\n",
       0,
       {L"2", L""},
       {L"2", L"1,5"},
       nullptr,
       "SplitSize=2\n"},
      {"too big", "", 0, {}, {L"2000000", L""}, nullptr, ""},
  };
  for (const Case& c : cases) {
    TempFolder folder("tarvik-trace-");
    DlgOptions options;
    options.trace.split = trace::SplitLimitsOf(c.switchMegabytes, 0);
    Dialog d(Dialog::Setup{.options = options, .adapter = false});
    d.profile.SetBytes(c.file);
    FakeTraceHost host;
    d.dlg->Trace().SetHost(&host);
    d.Open();
    host.saveAnswer = folder.Path() / "bus.log";
    host.splitAnswer = c.answer;
    ASSERT_TRUE(d.Command(IDM_TRACE_RECORD, 0)) << c.name;
    EXPECT_EQ(host.splitOffered, c.offered) << c.name;
    ASSERT_TRUE(d.Command(IDM_TRACE_STOP_RECORD, 0)) << c.name;
    if (c.recorded != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(folder.Path() / c.recorded)) << c.name;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                              std::filesystem::directory_iterator()),
                1)
          << c.name;
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << c.name;
      ASSERT_FALSE(host.calls.empty()) << c.name;
      EXPECT_EQ(host.calls.back().rfind(L"message Split at \"", 0), 0U)
          << c.name << ": " << std::string(host.calls.back().begin(), host.calls.back().end());
    }
    d.Close();
    const std::string file = d.profile.Bytes();
    const std::size_t split = file.find("Split");
    if (c.saved.empty()) {
      EXPECT_EQ(split, std::string::npos) << c.name << "\n" << file;
    } else {
      EXPECT_EQ(file.substr(split == std::string::npos ? 0 : split, c.saved.size()), c.saved)
          << c.name << "\n"
          << file;
    }
  }
}

// Folders and files are named in the user's language: the name reaches the
// file, the status line, the message and the settings file whole.
TEST(Trace, FileNamesOutsideAsciiAreRecordedShownAndRemembered) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path logs = folder.Path() / std::filesystem::path(u8"M\u00E4rz Logs");
  std::filesystem::create_directories(logs);
  Dialog d(Dialog::Setup{.adapter = false});
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.Open();
  host.saveAnswer = logs / std::filesystem::path(u8"Bus\u00DF.log");
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  EXPECT_EQ(d.dlg->Trace().Recording().state, RecordingStatus::State::Recording);
  EXPECT_NE(d.dlg->Trace().StatusText().find(L"Recording: Bus\u00DF.log ("), std::wstring::npos);
  EXPECT_TRUE(d.Command(IDM_TRACE_STOP_RECORD, 0));
  EXPECT_TRUE(std::filesystem::exists(*host.saveAnswer));

  // The next dialog opens where the last file went.
  EXPECT_TRUE(d.Command(IDM_TRACE_REPLAY, 0));
  EXPECT_EQ(host.openFolder, logs);

  host.saveAnswer =
      logs / std::filesystem::path(u8"nicht da") / std::filesystem::path(u8"\u00E9.log");
  EXPECT_TRUE(d.Command(IDM_TRACE_RECORD, 0));
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back().rfind(L"message Cannot record to " + folder.Path().wstring(), 0), 0U)
      << Utf8(*host.saveAnswer);
  EXPECT_NE(host.calls.back().find(L"nicht da"), std::wstring::npos);
  EXPECT_NE(host.calls.back().find(L"\u00E9.log:\n"), std::wstring::npos);
  d.Close();
  EXPECT_NE(d.profile.Bytes().find("Folder=" + Utf8(logs / "nicht da")), std::string::npos)
      << d.profile.Bytes();
}

// A disk that fills while recording: the recording stops, and the window's
// next poll tells the user why in a box, once.
TEST(Trace, AWriteErrorWhileRecordingIsToldInABoxOnce) {
  TempFolder folder("tarvik-trace-");
  const std::filesystem::path full = folder.Path() / "full.log";
  std::filesystem::create_symlink("/dev/full", full);
  Dialog d;
  FakeTraceHost host;
  d.dlg->Trace().SetHost(&host);
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  TraceController& trace = d.dlg->Trace();
  ASSERT_TRUE(trace.StartRecording(full));
  ASSERT_TRUE(d.driver.Inject(kSerial, Reports()));
  ASSERT_TRUE(d.WaitFor([&] { return trace.Recording().state == RecordingStatus::State::Failed; }));
  trace.Poll();
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back().rfind(L"message Recording to " + full.wstring() + L" stopped: ", 0),
            0U)
      << std::string(host.calls.back().begin(), host.calls.back().end());
  const std::size_t calls = host.calls.size();
  trace.Poll();
  EXPECT_EQ(host.calls.size(), calls);
  d.Close();
}

// Both windows copy rows through the controller: the chronological rows as
// their records, a by-identifier row as its last frame, and a row whose
// record is gone (or that does not exist) as nothing.
TEST(Trace, RowsAreCopiedAsCandumpLinesWithThePlatformsLineEnd) {
  FakeDriver driver;
  LinkState link;
  TraceController trace(driver, link, SystemClock());
  trace::TraceRecord record;
  record.hostTimeUs = 1'000'000;
  record.id = 0x123;
  record.length = record.present = 1;
  record.data[0] = 0xAB;
  trace.Store().Append(record);
  record.hostTimeUs = 2'500'000;
  record.data[0] = 0xCD;
  trace.Store().Append(record);
  trace.Poll();
  trace.Ids().Refresh(0, true);
  EXPECT_EQ(trace.CandumpLines(TraceViewMode::Chronological, {1, 0, 7}, "\r\n"),
            "(0000000002.500000) tarvik0 123#CD\r\n(0000000001.000000) tarvik0 123#AB\r\n");
  EXPECT_EQ(trace.CandumpLines(TraceViewMode::ById, {0, 1}, "\n"),
            "(0000000002.500000) tarvik0 123#CD\n");
  EXPECT_EQ(TraceController::FilterErrorText({1, "not a hexadecimal digit"}),
            L"col 2: not a hexadecimal digit");
}

// The wall clock of the trace, moved by the test.
class ManualClock final : public Clock {
public:
  void Sleep(std::chrono::milliseconds /*duration*/) override {}
  TimeOfDay LocalTimeOfDay() override { return {}; }
  std::int64_t WallTimeUs() override { return nowUs; }
  std::int64_t nowUs = 1'703'254'800'000'000;
};

// The status line says what its figures are: the load is of the frames the
// adapter let through, a load no bus can carry is named as such, rows the
// window let go are not frames lost from the recording, and a recording
// stopped leaves its count until the next one or a Clear.
TEST(Trace, TheStatusLineSaysWhatItsFiguresAre) {
  TempFolder folder("tarvik-trace-");
  FakeDriver driver;
  LinkState link;
  ManualClock clock;
  TraceController trace(driver, link, clock);
  trace.Settings().capacity = trace::TraceStore::kMinCapacity;
  trace.SetBitRate(10'000);
  // Frames of 8 bytes (111 bits) in the second now running; the figures are
  // of the last whole second.
  const auto second = [&](std::size_t frames) {
    trace::TraceRecord record;
    record.hostTimeUs = clock.nowUs + 100'000;
    record.length = record.present = 8;
    for (std::size_t i = 0; i < frames; ++i) {
      trace.Store().Append(record);
    }
    clock.nowUs += 1'000'000;
    trace.Poll();
    return trace.StatusText();
  };
  const auto has = [](const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
  };
  std::wstring text = second(1);
  EXPECT_TRUE(has(text, L"1 frames/s   Load of frames received: 1.1 %")) << text;
  EXPECT_FALSE(has(text, L"oldest")) << text;

  ASSERT_TRUE(trace.StartRecording(folder.Path() / "bus.log"));
  text = second(1100);
  EXPECT_TRUE(has(text, L"Load of frames received: more than 10 kbit/s can carry")) << text;
  EXPECT_FALSE(has(text, L" %")) << text;
  EXPECT_TRUE(has(text,
                  L"   101 oldest rows left the window (it holds 1000), none left the "
                  L"recording   Recording: bus.log (0 written)"))
      << text;

  trace.StopRecording();
  text = trace.StatusText();
  EXPECT_TRUE(has(text, L"(it holds 1000)   Recorded: bus.log (0 written)")) << text;
  trace.ClearTrace();
  text = second(0);
  EXPECT_FALSE(has(text, L"Record")) << text;
  EXPECT_FALSE(has(text, L"oldest")) << text;
}

// A following list flooded with rows is repainted at every other timer poll;
// a trickle, a list moved away from the newest row and the user's polls are
// repainted every time; what was held back is drawn by the next poll.
TEST(Trace, AFollowingListFloodedWithRowsIsRepaintedAtEveryOtherTimerPoll) {
  constexpr std::size_t kInSight = 20;
  struct Case {
    const char* name;
    std::size_t perPoll;  // new rows before each poll
    bool following;
    bool onTimer;
    std::string due;  // one letter a poll: y repainted, n held back
  };
  const Case cases[] = {
      {"flooded", kInSight, true, true, "ynynyn"},
      {"flooded more", 700, true, true, "ynynyn"},
      {"a trickle", kInSight - 1, true, true, "yyyyyy"},
      {"moved away", 700, false, true, "yyyyyy"},
      {"the user's polls", 700, true, false, "yyyyyy"},
  };
  for (const Case& c : cases) {
    FakeDriver driver;
    LinkState link;
    ManualClock clock;
    TraceController trace(driver, link, clock);
    std::string due;
    for (std::size_t poll = 0; poll < c.due.size(); ++poll) {
      for (std::size_t i = 0; i < c.perPoll; ++i) {
        trace::TraceRecord record;
        record.hostTimeUs = clock.nowUs;
        trace.Store().Append(record);
      }
      const TraceController::PollResult result =
          c.onTimer ? trace.Poll({kInSight, c.following}) : trace.Poll();
      EXPECT_EQ(result.rows.added, c.perPoll) << c.name;
      due += result.rowsDue ? 'y' : 'n';
      clock.nowUs += 33'333;
    }
    EXPECT_EQ(due, c.due) << c.name;
  }

  // Held back, then the flood stops: the next poll draws what came. A clock
  // set back holds nothing back.
  FakeDriver driver;
  LinkState link;
  ManualClock clock;
  TraceController trace(driver, link, clock);
  const auto flood = [&] {
    for (std::size_t i = 0; i < kInSight; ++i) {
      trace.Store().Append(trace::TraceRecord{});
    }
  };
  const TraceController::RowsInSight sight{kInSight, true};
  flood();
  EXPECT_TRUE(trace.Poll(sight).rowsDue);
  clock.nowUs += 33'333;
  flood();
  EXPECT_FALSE(trace.Poll(sight).rowsDue);
  clock.nowUs += 33'333;
  EXPECT_TRUE(trace.Poll(sight).rowsDue) << "nothing new: the rows held back are drawn";
  clock.nowUs -= 1'000'000;
  flood();
  EXPECT_TRUE(trace.Poll(sight).rowsDue) << "the clock went back";
  clock.nowUs += 33'333;
  flood();
  EXPECT_FALSE(trace.Poll(sight).rowsDue);
}

}  // namespace
}  // namespace tarvik::test
