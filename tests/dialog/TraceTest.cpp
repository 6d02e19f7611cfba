// The main window's trace: the Trace popup's commands reaching the host, the
// command line's wishes at start, the trace's section of the settings file,
// and the reports the fake adapter sends ending up in the store.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"
#include "trace/TraceStore.h"
#include "ui/TraceHost.h"

namespace tarvik::test {
namespace {

class FakeTraceHost final : public TraceHost {
public:
  void ShowTraceWindow() override { calls.push_back(L"show"); }
  std::optional<std::filesystem::path> AskSaveFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& types,
                                                   const std::filesystem::path& folder) override {
    calls.push_back(L"save " + title + L" " + folder.wstring());
    saveTypes = types;
    return std::nullopt;
  }
  std::optional<std::filesystem::path> AskOpenFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& /*types*/,
                                                   const std::filesystem::path& folder) override {
    calls.push_back(L"open " + title + L" " + folder.wstring());
    return std::nullopt;
  }
  void ShowMessage(const std::wstring& text, const std::wstring& /*caption*/,
                   bool /*error*/) override {
    calls.push_back(L"message " + text);
  }

  std::vector<std::wstring> calls;
  std::vector<TraceFileType> saveTypes;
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
  ASSERT_EQ(host.saveTypes.size(), 4U);
  EXPECT_EQ(host.saveTypes[0].extension, L"log");
  EXPECT_EQ(d.window.BoxCount(), 0U);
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
      "Filter=100-1FF, !150\nFolder=C:\\logs\n");
  d.Open();
  TraceController& trace = d.dlg->Trace();
  EXPECT_EQ(trace.Store().Capacity(), 5000U);
  EXPECT_EQ(trace.Settings().viewMode, TraceViewMode::ById);
  EXPECT_EQ(trace.View().GetFilter().Ranges().size(), 2U);
  EXPECT_EQ(trace.Settings().left, -20);
  // A filter that does not parse changes nothing.
  const auto error = trace.SetFilterText(L"1G");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->position, 1U);
  EXPECT_FALSE(trace.SetFilterText(L"7DF"));
  trace.Settings().width = 640;
  d.Close();
  const std::string file = d.profile.Bytes();
  EXPECT_NE(file.find("[Trace]\nCapacity=5000\nLeft=-20\nTop=30\nWidth=640\nHeight=600\n"
                      "ViewMode=1\nFilter=7DF\nFolder=C:\\logs\n"),
            std::string::npos)
      << file;
}

TEST(Trace, BadValuesInTheFileFallBack) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.profile.SetBytes("[Trace]\nCapacity=-5\nViewMode=7\nFilter=zz\n");
  d.Open();
  TraceController& trace = d.dlg->Trace();
  EXPECT_EQ(trace.Store().Capacity(), trace::TraceStore::kDefaultCapacity);
  EXPECT_EQ(trace.Settings().viewMode, TraceViewMode::Chronological);
  EXPECT_TRUE(trace.View().GetFilter().PassesAll());
  d.Close();
}

TEST(Trace, ReportsOfTheAdapterReachTheStoreBesideTheWindow) {
  Dialog d;
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  std::vector<std::uint8_t> stream;
  for (const auto& frame :
       {ReportFrame(11, {0, 0x0E, 5, 9, 0x01, 0xF4, 0x3F, 0xC0, 0, 0, 0x02, 1, 2}),
        ReportFrame(12, {0, 0x0E, 5, 9, 0x01, 0xF5, 0x3F, 0xC0, 0, 0, 0x01, 7}),
        ReportFrame(13, {}), ReportFrame(5, {1})}) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(d.driver.Inject(kSerial, stream));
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

}  // namespace
}  // namespace tarvik::test
