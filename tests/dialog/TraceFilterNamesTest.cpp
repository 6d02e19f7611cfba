// The trace filter with message names: resolved in the database in use, again
// when one is loaded or unloaded, with the reason told while a name resolves
// to nothing; a filter of names in the settings waits for the database the
// settings name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/DialogHarness.h"
#include "tests/support/FakeDriver.h"
#include "trace/TraceRecord.h"
#include "ui/TraceController.h"

namespace tarvik::test {
namespace {

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BO_ 256 EngineData: 8 X\n"
    "BO_ 257 DiagRequest: 8 X\n"
    "BO_ 258 DiagResponse: 8 X\n";

class DbcFile {
public:
  DbcFile()
      : path_(std::filesystem::temp_directory_path() /
              ("tarvik-names-" + std::to_string(std::random_device{}()) + ".dbc")) {
    std::ofstream(path_, std::ios::binary) << kDbc;
  }
  ~DbcFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  DbcFile(const DbcFile&) = delete;
  DbcFile& operator=(const DbcFile&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
};

trace::TraceRecord Frame(std::uint32_t id) {
  trace::TraceRecord record;
  record.id = id;
  record.length = 1;
  record.present = 1;
  return record;
}

// The identifiers of the rows each view shows now.
std::vector<std::uint32_t> Shown(TraceController& trace) {
  trace.View().Refresh();
  trace.Ids().Refresh(0, true);
  std::vector<std::uint32_t> ids;
  for (std::size_t row = 0; row < trace.View().RowCount(); ++row) {
    ids.push_back(trace.View().Record(row)->id);
  }
  std::vector<std::uint32_t> byId;
  for (std::size_t row = 0; row < trace.Ids().RowCount(); ++row) {
    byId.push_back(trace.Ids().RowAt(row).id);
  }
  EXPECT_EQ(byId, ids) << "both views show the same identifiers (one frame each)";
  return ids;
}

TEST(TraceFilterNames, AreResolvedAgainWhenTheDatabaseChanges) {
  DbcFile db;
  FakeDriver driver;
  LinkState link;
  TestClock clock;
  TraceController trace(driver, link, clock);
  for (const std::uint32_t id : {0x100U, 0x101U, 0x102U, 0x3E8U}) {
    trace.Store().Append(Frame(id));
  }
  const auto error = trace.SetFilterText(L"EngineData, 3E8");
  ASSERT_TRUE(error);
  EXPECT_EQ(TraceController::FilterErrorText(*error),
            L"col 1: no database is loaded for the name EngineData");
  EXPECT_EQ(trace.FilterProblem()->position, 0U);
  EXPECT_EQ(Shown(trace), std::vector<std::uint32_t>{});

  ASSERT_TRUE(trace.LoadDatabase(db.Path()));
  EXPECT_FALSE(trace.FilterProblem());
  EXPECT_EQ(Shown(trace), (std::vector<std::uint32_t>{0x100, 0x3E8}));
  EXPECT_EQ(trace.Settings().filter, L"EngineData, 3E8");
  EXPECT_FALSE(trace.SetFilterText(L"!Diag*"));
  EXPECT_EQ(Shown(trace), (std::vector<std::uint32_t>{0x100, 0x3E8}));

  trace.UnloadDatabase();
  ASSERT_TRUE(trace.FilterProblem());
  EXPECT_EQ(trace.FilterProblem()->position, 1U);
  EXPECT_EQ(Shown(trace), std::vector<std::uint32_t>{});
  // The settings keep the last text that was a filter.
  EXPECT_EQ(trace.Settings().filter, L"!Diag*");
  ASSERT_TRUE(trace.LoadDatabase(db.Path()));
  EXPECT_EQ(Shown(trace), (std::vector<std::uint32_t>{0x100, 0x3E8}));

  // A filter without names is left as it is by a database change.
  EXPECT_FALSE(trace.SetFilterText(L"101-3FF"));
  trace.UnloadDatabase();
  EXPECT_FALSE(trace.FilterProblem());
  EXPECT_EQ(Shown(trace), (std::vector<std::uint32_t>{0x101, 0x102, 0x3E8}));
}

// The settings are read before the database they name is loaded: the filter
// of names is kept and applied once it is.
TEST(TraceFilterNames, AFilterOfNamesInTheSettingsWaitsForItsDatabase) {
  DbcFile db;
  Dialog d(Dialog::Setup{.adapter = false});
  d.profile.SetBytes("[Trace]\nFilter=Diag*\nDatabase=" + db.Path().string() + "\n");
  d.Open();
  TraceController& trace = d.dlg->Trace();
  ASSERT_NE(trace.Database(), nullptr);
  EXPECT_FALSE(trace.FilterProblem());
  for (const std::uint32_t id : {0x100U, 0x101U, 0x102U}) {
    trace.Store().Append(Frame(id));
  }
  EXPECT_EQ(Shown(trace), (std::vector<std::uint32_t>{0x101, 0x102}));
  d.Close();
  EXPECT_NE(d.profile.Bytes().find("\nFilter=Diag*\n"), std::string::npos) << d.profile.Bytes();
}

}  // namespace
}  // namespace tarvik::test
