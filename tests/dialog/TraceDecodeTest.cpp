// The trace decoded with a CAN database: loading and unloading it, what the
// reader could not use told once, the two decoded columns of the rows, and
// the file remembered in the settings only once a database was loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/SilentTraceHost.h"
#include "tests/support/TempFolder.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"

namespace tarvik::test {
namespace {

using Column = TraceController::DecodedColumn;

// Line 5 holds a signal the reader cannot use; the rest loads.
constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Engine\n"
    "BO_ 256 Engine: 4 Engine\n"
    " SG_ Speed : 0|16@1+ (0.125,0) [0|8000] \"rpm\" Vector__XXX\n"
    " SG_ Broken : 0|99@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    " SG_ Temp : 24|8@1- (1,0) [0|0] \"degC\" Vector__XXX\n"
    "BO_ 2364540158 EEC1: 8 Engine\n"
    " SG_ Torque : 0|8@1+ (1,-125) [0|0] \"%\" Vector__XXX\n"
    "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" ;\n";

class FakeTraceHost final : public SilentTraceHost {
public:
  std::optional<std::filesystem::path> AskOpenFile(
      const std::wstring& title, const std::vector<TraceFileType>& types,
      const std::filesystem::path& /*folder*/) override {
    opened.push_back(title);
    openTypes = types;
    return openAnswer;
  }
  void ShowMessage(const std::wstring& text, const std::wstring& /*caption*/, bool error) override {
    messages.push_back((error ? L"error: " : L"") + text);
  }

  std::vector<std::wstring> opened;
  std::vector<TraceFileType> openTypes;
  std::optional<std::filesystem::path> openAnswer;
  std::vector<std::wstring> messages;
};

trace::TraceRecord Frame(std::uint32_t id, bool extended, std::vector<std::uint8_t> data) {
  trace::TraceRecord record;
  record.id = id;
  record.flags = extended ? trace::kExtended : 0;
  record.length = static_cast<std::uint8_t>(data.size());
  record.present = record.length;
  std::copy(data.begin(), data.end(), record.data.begin());
  return record;
}

TEST(TraceDecode, RowsInSightShowTheMessageAndItsSignals) {
  TempFolder folder("tarvik-decode-");
  FakeDriver driver;
  LinkState link;
  TestClock clock;
  TraceController trace(driver, link, clock);
  FakeTraceHost host;
  trace.SetHost(&host);

  trace::TraceStore& store = trace.Store();
  store.Append(Frame(0x100, false, {0x40, 0x1F, 0x01, 0xF6}));
  store.Append(Frame(0x0CF004FE, true, {0x7D}));    // EEC1 by its identifier
  store.Append(Frame(0x100, false, {0x40, 0x1F}));  // short: only Speed fits
  store.Append(Frame(0x100, true, {1, 2, 3, 4}));   // 29-bit: not the 11-bit message
  store.Append(Frame(0x123, false, {1}));
  trace::TraceRecord error;
  error.flags = trace::kError;
  store.Append(error);
  trace.View().Refresh();

  // Without a database the columns are empty.
  EXPECT_EQ(trace.DecodedText(0, Column::Message), "");

  ASSERT_TRUE(trace.LoadDatabase(folder.Write("engine.dbc", kDbc)));
  ASSERT_NE(trace.Database(), nullptr);
  struct Row {
    std::size_t row;
    const char* message;
    const char* signals;
  };
  for (const Row& r : {Row{0, "Engine", "Speed=1000 rpm, Gear=First, Temp=-10 degC"},
                       Row{1, "EEC1", "Torque=0 %"}, Row{2, "Engine", "Speed=1000 rpm"},
                       Row{3, "", ""}, Row{4, "", ""}, Row{5, "", ""}, Row{99, "", ""}}) {
    EXPECT_EQ(trace.DecodedText(r.row, Column::Message), r.message) << r.row;
    EXPECT_EQ(trace.DecodedText(r.row, Column::Signals), r.signals) << r.row;
  }
  trace.Ids().Refresh(0, true);
  std::vector<std::string> names;
  for (std::size_t row = 0; row < trace.Ids().RowCount(); ++row) {
    names.push_back(trace.IdMessageName(row));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "EEC1"), names.end());

  trace.UnloadDatabase();
  EXPECT_EQ(trace.Database(), nullptr);
  EXPECT_EQ(trace.DecodedText(0, Column::Signals), "");
}

// What the reader skipped is told once, by line; a file that is no database
// is an error and leaves the one in use.
TEST(TraceDecode, ProblemsAreToldOnceAndABadFileKeepsTheDatabaseInUse) {
  TempFolder folder("tarvik-decode-");
  FakeDriver driver;
  LinkState link;
  TestClock clock;
  TraceController trace(driver, link, clock);
  FakeTraceHost host;
  trace.SetHost(&host);

  ASSERT_TRUE(trace.LoadDatabase(folder.Write("engine.dbc", kDbc)));
  ASSERT_EQ(host.messages.size(), 1U);
  EXPECT_NE(host.messages[0].find(L"the rest is loaded"), std::wstring::npos);
  EXPECT_NE(host.messages[0].find(L"\nline 5: "), std::wstring::npos);
  ASSERT_NE(trace.Database()->FindByName("Engine"), nullptr);
  EXPECT_EQ(trace.Database()->FindByName("Engine")->FindSignal("Broken"), nullptr);

  EXPECT_FALSE(trace.LoadDatabase(folder.Write("notes.txt", "just some words\n")));
  EXPECT_FALSE(trace.LoadDatabase(folder.Write("gone", "") / "missing.dbc"));
  ASSERT_EQ(host.messages.size(), 3U);
  EXPECT_EQ(host.messages[1].rfind(L"error: Cannot load the database ", 0), 0U);
  EXPECT_EQ(host.messages[2].rfind(L"error: Cannot load the database ", 0), 0U);
  ASSERT_NE(trace.Database(), nullptr);
  EXPECT_NE(trace.Database()->FindByName("EEC1"), nullptr);
  EXPECT_NE(trace.Settings().database.find(L"engine.dbc"), std::wstring::npos);

  // The menu's commands: the file dialog for DBC files, then unload.
  host.openAnswer = folder.Write("clean.dbc", "VERSION \"\"\nBO_ 5 Five: 1 X\n");
  EXPECT_TRUE(trace.OnCommand(IDM_TRACE_LOAD_DATABASE));
  EXPECT_EQ(host.opened, std::vector<std::wstring>{L"Load Database"});
  ASSERT_FALSE(host.openTypes.empty());
  EXPECT_EQ(host.openTypes[0].extensions, std::vector<std::wstring>{L"dbc"});
  ASSERT_NE(trace.Database(), nullptr);
  EXPECT_NE(trace.Database()->FindByName("Five"), nullptr);
  EXPECT_EQ(host.messages.size(), 3U);  // nothing to tell of a clean file
  EXPECT_TRUE(trace.OnCommand(IDM_TRACE_UNLOAD_DATABASE));
  EXPECT_EQ(trace.Database(), nullptr);
  EXPECT_TRUE(trace.Settings().database.empty());
}

// A settings file that never had a database keeps no Database key; once one
// was loaded the key is written, read at the next start, and kept (empty)
// after an unload. -Database wins over the remembered file.
TEST(TraceDecode, TheDatabaseIsRememberedOnlyOnceOneWasLoaded) {
  TempFolder folder("tarvik-decode-");
  const std::filesystem::path db = folder.Write("engine.dbc", kDbc);
  const std::filesystem::path other = folder.Write("other.dbc", "VERSION \"\"\nBO_ 5 Five: 1 X\n");
  const std::string before = "[Trace]\nFilter=100\nFolder=/logs\n";
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(before);
    d.Open();
    d.dlg->Trace().SetFilterText(L"100");
    d.Close();
    EXPECT_EQ(d.profile.Bytes().find("Database"), std::string::npos) << d.profile.Bytes();
  }
  std::string saved;
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.Open();
    ASSERT_TRUE(d.dlg->Trace().LoadDatabase(db));
    d.Close();
    saved = d.profile.Bytes();
    EXPECT_NE(saved.find("\nDatabase=" + db.string() + "\n"), std::string::npos) << saved;
  }
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(saved);
    d.Open();
    ASSERT_NE(d.dlg->Trace().Database(), nullptr);
    EXPECT_NE(d.dlg->Trace().Database()->FindByName("EEC1"), nullptr);
    d.dlg->Trace().UnloadDatabase();
    d.Close();
    EXPECT_NE(d.profile.Bytes().find("\nDatabase=\n"), std::string::npos) << d.profile.Bytes();
  }
  {
    DlgOptions options;
    options.trace.database = other;
    Dialog d(Dialog::Setup{.options = options, .adapter = false});
    d.profile.SetBytes(saved);
    d.Open();
    ASSERT_NE(d.dlg->Trace().Database(), nullptr);
    EXPECT_NE(d.dlg->Trace().Database()->FindByName("Five"), nullptr);
    d.Close();
  }
}

}  // namespace
}  // namespace tarvik::test
