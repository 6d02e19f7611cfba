// The signal panel of the by-identifier view: the selected message's signals
// with value, unit, raw value, lowest and highest seen and value text; the
// signals its multiplexor selects; changed values marked for a second; the
// history read a bounded share at a time.
#include "ui/SignalPanel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "signals/DbcReader.h"
#include "tests/support/FakeDriver.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"
#include "ui/TraceController.h"

namespace tarvik::test {
namespace {

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Engine\n"
    "BO_ 256 Engine: 4 Engine\n"
    " SG_ Speed : 0|16@1+ (0.125,0) [0|8000] \"rpm\" Vector__XXX\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    " SG_ Temp : 24|8@1- (1,0) [0|0] \"degC\" Vector__XXX\n"
    "BO_ 512 Mux: 3 Engine\n"
    " SG_ Page M : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    " SG_ Volts m0 : 8|16@1+ (0.1,0) [0|0] \"V\" Vector__XXX\n"
    " SG_ Amps m1 : 8|16@1- (0.01,0) [0|0] \"A\" Vector__XXX\n"
    "BO_ 2566849790 EEC1: 8 Engine\n"
    " SG_ Torque : 0|8@1+ (1,-125) [0|0] \"%\" Vector__XXX\n"
    "BO_ 768 Level: 4 Engine\n"
    " SG_ Ratio : 0|32@1- (1,0) [0|0] \"\" Vector__XXX\n"
    "SIG_VALTYPE_ 768 Ratio : 1;\n"
    "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" 2 \"Second\" ;\n";

class TempFile {
public:
  explicit TempFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("tarvik-panel-" + std::to_string(std::random_device{}()) + ".dbc")) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
};

// The wall clock the controller reads, set by the test.
class SetClock final : public Clock {
public:
  void Sleep(std::chrono::milliseconds /*duration*/) override {}
  TimeOfDay LocalTimeOfDay() override { return TimeOfDay{12, 0, 0}; }
  std::int64_t WallTimeUs() override { return nowUs; }
  std::int64_t nowUs = 1'700'000'000'000'000;
};

trace::TraceRecord Frame(std::uint32_t id, std::vector<std::uint8_t> data, std::int64_t timeUs,
                         std::uint8_t flags = 0) {
  trace::TraceRecord record;
  record.id = id;
  record.flags = flags;
  record.hostTimeUs = timeUs;
  record.length = static_cast<std::uint8_t>(data.size());
  record.present = record.length;
  std::copy(data.begin(), data.end(), record.data.begin());
  return record;
}

using Cells = std::vector<std::vector<std::string>>;

Cells Table(const SignalPanel& panel) {
  Cells cells;
  for (std::size_t row = 0; row < panel.RowCount(); ++row) {
    std::vector<std::string> line;
    line.reserve(static_cast<std::size_t>(kSignalColumnCount));
    for (int column = 0; column < kSignalColumnCount; ++column) {
      line.push_back(panel.CellText(row, static_cast<SignalColumn>(column)));
    }
    cells.push_back(line);
  }
  return cells;
}

std::vector<bool> ChangedFlags(const SignalPanel& panel) {
  std::vector<bool> flags;
  for (std::size_t row = 0; row < panel.RowCount(); ++row) {
    flags.push_back(panel.Changed(row));
  }
  return flags;
}

class SignalPanelTest : public ::testing::Test {
protected:
  SignalPanelTest() : trace_(driver_, link_, clock_) {}

  // Appends, lets the view take it in and keeps the clock moving past the
  // view's least gap between refreshes.
  void Append(const trace::TraceRecord& record) { trace_.Store().Append(record); }
  void Poll() {
    clock_.nowUs += 40'000;
    ASSERT_TRUE(trace_.Poll().idsRefreshed);
  }
  std::optional<std::size_t> RowOf(std::uint32_t id, std::uint8_t kind = 0) {
    for (std::size_t row = 0; row < trace_.Ids().RowCount(); ++row) {
      if (trace_.Ids().RowAt(row).id == id && trace_.Ids().RowAt(row).kind == kind) {
        return row;
      }
    }
    return std::nullopt;
  }
  void Select(std::uint32_t id, std::uint8_t kind = 0) {
    const std::optional<std::size_t> row = RowOf(id, kind);
    ASSERT_TRUE(row) << std::hex << id;
    trace_.SelectIdRow(row);
  }
  std::int64_t Now() const { return clock_.nowUs; }

  FakeDriver driver_;
  LinkState link_;
  SetClock clock_;
  TraceController trace_;
  TempFile db_{kDbc};
};

TEST_F(SignalPanelTest, ShowsEachSignalWithItsFiguresAndFollowsNewFrames) {
  ASSERT_TRUE(trace_.LoadDatabase(db_.Path()));
  const std::int64_t t = Now();
  Append(Frame(0x100, {0x40, 0x1F, 0x01, 0xF6}, t));
  Append(Frame(0x100, {0x20, 0x03, 0x02, 0x14}, t + 1000));
  Append(Frame(0x100, {0x40, 0x1F, 0x01, 0xF6}, t + 2000));
  Append(Frame(0x18FF04FE, {0x7D}, t + 3000, trace::kExtended));
  Poll();
  Select(0x100);
  const SignalPanel& panel = trace_.Panel();
  EXPECT_EQ(Table(panel), (Cells{{"Speed", "1000", "rpm", "8000", "100", "1000", ""},
                                 {"Gear", "1", "", "1", "1", "2", "First"},
                                 {"Temp", "-10", "degC", "-10", "-10", "20", ""}}));
  ASSERT_EQ(panel.SignalAt(0), trace_.Database()->FindByName("Engine")->FindSignal("Speed"));
  EXPECT_TRUE(panel.HistoryDone());

  // A new frame moves the value and widens the range; a frame of another
  // identifier does not count.
  Append(Frame(0x100, {0x00, 0x00, 0x00, 0x80}, Now()));
  Append(Frame(0x101, {0xFF, 0xFF, 0x0F, 0x7F}, Now()));
  Poll();
  EXPECT_EQ(Table(panel), (Cells{{"Speed", "0", "rpm", "0", "0", "1000", ""},
                                 {"Gear", "0", "", "0", "0", "2", "Neutral"},
                                 {"Temp", "-128", "degC", "-128", "-128", "20", ""}}));

  // A short frame gives the signals it holds; a 29-bit row its message; a
  // float signal shows its bits as raw.
  Append(Frame(0x100, {0x08, 0x00}, Now()));
  Append(Frame(0x300, {0x00, 0x00, 0xC0, 0x3F}, Now()));
  Poll();
  EXPECT_EQ(Table(panel), (Cells{{"Speed", "1", "rpm", "8", "0", "1000", ""}}));
  Select(0x18FF04FE, trace::kExtended);
  EXPECT_EQ(Table(panel), (Cells{{"Torque", "0", "%", "125", "0", "0", ""}}));
  Select(0x300);
  EXPECT_EQ(Table(panel), (Cells{{"Ratio", "1.5", "", "0x3FC00000", "1.5", "1.5", ""}}));

  // No message, no row selected, no database: no signal.
  Select(0x101);
  EXPECT_EQ(panel.RowCount(), 0U);
  trace_.SelectIdRow(std::nullopt);
  EXPECT_FALSE(panel.HasSelection());
  Select(0x100);
  EXPECT_EQ(panel.RowCount(), 1U);
  trace_.UnloadDatabase();
  EXPECT_EQ(panel.RowCount(), 0U);
  EXPECT_EQ(panel.SelectedMessage(), nullptr);
  // Loaded again, the same row reads its history anew.
  ASSERT_TRUE(trace_.LoadDatabase(db_.Path()));
  EXPECT_EQ(Table(panel), (Cells{{"Speed", "1", "rpm", "8", "0", "1000", ""}}));
  trace_.ClearTrace();
  EXPECT_FALSE(panel.HasSelection());
}

// The signals the multiplexor selects in the newest frame; each keeps its own
// range over the frames that carried it.
TEST_F(SignalPanelTest, MultiplexedSignalsFollowTheirMultiplexor) {
  ASSERT_TRUE(trace_.LoadDatabase(db_.Path()));
  Append(Frame(0x200, {0x00, 0x10, 0x00}, Now()));  // Volts 1.6
  Append(Frame(0x200, {0x01, 0x9C, 0xFF}, Now()));  // Amps -1
  Append(Frame(0x200, {0x00, 0x64, 0x00}, Now()));  // Volts 10
  Poll();
  Select(0x200);
  const SignalPanel& panel = trace_.Panel();
  EXPECT_EQ(Table(panel), (Cells{{"Page", "0", "", "0", "0", "1", ""},
                                 {"Volts", "10", "V", "100", "1.6", "10", ""}}));
  Append(Frame(0x200, {0x01, 0x2C, 0x01}, Now()));  // Amps 3
  Poll();
  EXPECT_EQ(Table(panel), (Cells{{"Page", "1", "", "1", "0", "1", ""},
                                 {"Amps", "3", "A", "300", "-1", "3", ""}}));
  // A multiplexor value that selects nothing leaves the multiplexor alone.
  Append(Frame(0x200, {0x07, 0x00, 0x00}, Now()));
  Poll();
  EXPECT_EQ(Table(panel), (Cells{{"Page", "7", "", "7", "0", "7", ""}}));
}

// Marked as a changed byte is: for a second after the frame that changed it,
// also for a change the panel found in the history at selection.
TEST_F(SignalPanelTest, AChangedValueIsMarkedForASecond) {
  ASSERT_TRUE(trace_.LoadDatabase(db_.Path()));
  const std::int64_t t = Now();
  // Speed changed 2 s ago, Gear 0.5 s ago, Temp never.
  Append(Frame(0x100, {0x01, 0x00, 0x01, 0x05}, t - 3'000'000));
  Append(Frame(0x100, {0x02, 0x00, 0x01, 0x05}, t - 2'000'000));
  Append(Frame(0x100, {0x02, 0x00, 0x02, 0x05}, t - 500'000));
  Append(Frame(0x100, {0x02, 0x00, 0x02, 0x05}, t - 100'000));
  Poll();
  Select(0x100);
  const SignalPanel& panel = trace_.Panel();
  EXPECT_EQ(ChangedFlags(panel), (std::vector<bool>{false, true, false}));
  // A new Temp now; Gear's mark runs out a second after its change.
  Append(Frame(0x100, {0x02, 0x00, 0x02, 0x06}, Now()));
  Poll();
  EXPECT_EQ(ChangedFlags(panel), (std::vector<bool>{false, true, true}));
  clock_.nowUs = t + 600'000;
  Poll();
  EXPECT_EQ(ChangedFlags(panel), (std::vector<bool>{false, false, true}));
  clock_.nowUs = t + 1'100'000;
  Poll();
  EXPECT_EQ(ChangedFlags(panel), (std::vector<bool>{false, false, false}));
  // The same value again is no change.
  Append(Frame(0x100, {0x02, 0x00, 0x02, 0x06}, Now()));
  Poll();
  EXPECT_EQ(ChangedFlags(panel), (std::vector<bool>{false, false, false}));
}

// The history is read back a bounded share a refresh while new frames are
// taken at once; records the store lets go meanwhile end the reading.
TEST(SignalPanelHistory, IsReadABoundedShareARefresh) {
  auto loaded = signals::ParseDbc(kDbc);
  ASSERT_TRUE(loaded.database);
  const signals::Message* engine = loaded.database->FindByName("Engine");
  ASSERT_NE(engine, nullptr);
  trace::TraceStore store(2100);
  // The oldest frame has the lowest speed, the newest the highest.
  for (int i = 0; i < 1000; ++i) {
    const auto speed = static_cast<std::uint8_t>(i < 1 ? 0 : 50 + i % 100);
    store.Append(Frame(0x100, {speed, 0, 0, 0}, i));
    store.Append(Frame(0x123, {1}, i));
  }
  store.Append(Frame(0x100, {0xFF, 0, 0, 0}, 1000));
  SignalPanel panel(store, 500);
  panel.Select(0x100, 0, engine, trace::TraceRecord{}, 2000);
  EXPECT_FALSE(panel.HistoryDone());
  ASSERT_EQ(panel.RowCount(), 3U);
  EXPECT_EQ(panel.CellText(0, SignalColumn::Value), "31.875");
  EXPECT_NE(panel.CellText(0, SignalColumn::Lowest), "0");
  EXPECT_EQ(panel.CellText(0, SignalColumn::Highest), "31.875");
  store.Append(Frame(0x100, {0x00, 0x01, 0, 0}, 2000));
  panel.Refresh(3000);
  EXPECT_EQ(panel.CellText(0, SignalColumn::Value), "32");
  for (int refresh = 0; refresh < 3; ++refresh) {
    EXPECT_FALSE(panel.HistoryDone()) << refresh;
    panel.Refresh(3000);
  }
  EXPECT_TRUE(panel.HistoryDone());
  EXPECT_EQ(panel.CellText(0, SignalColumn::Lowest), "0");
  EXPECT_EQ(panel.CellText(0, SignalColumn::Highest), "32");

  // The store wraps round past the records not yet read: the reading ends
  // with what was there, and never counts a record twice or one of another row.
  panel.Select(0x100, 0, engine, trace::TraceRecord{}, 4000);
  for (int i = 0; i < 1900; ++i) {
    store.Append(Frame(0x123, {2}, 5000));
  }
  panel.Refresh(6000);
  EXPECT_TRUE(panel.HistoryDone());
  EXPECT_EQ(panel.CellText(0, SignalColumn::Value), "32");
  EXPECT_EQ(panel.CellText(0, SignalColumn::Highest), "32");
  EXPECT_NE(panel.CellText(0, SignalColumn::Lowest), "0");
}

}  // namespace
}  // namespace tarvik::test
