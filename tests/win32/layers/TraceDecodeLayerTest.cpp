// The trace window decoding with a CAN database, in-process on the real main
// dialog: its own Trace menu, which loads and unloads the database through
// the trace controller, the decoded columns of both lists, there only while
// a database is loaded, and the by-identifier view's signal panel.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "layers/TraceWindowTesting.h"
#include "link/LinkState.h"
#include "platform/win32/Win32TraceWindow.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "trace/IdView.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"
#include "trace/TraceView.h"
#include "ui/SignalPanel.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

// A database file in the temporary folder, gone with the object.
class DatabaseFile {
public:
  explicit DatabaseFile(const std::string& text) {
    std::array<wchar_t, MAX_PATH> folder{};
    GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    path_ = std::filesystem::path(folder.data()) /
            ("tarvik-decode-" + std::to_string(GetCurrentProcessId()) + ".dbc");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~DatabaseFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
};

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Engine\n"
    "BO_ 256 Engine: 4 Engine\n"
    " SG_ Speed : 0|16@1+ (0.125,0) [0|8000] \"rpm\" Vector__XXX\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    " SG_ Temp : 24|8@1- (1,0) [0|0] \"\xC2\xB0"
    "C\" Vector__XXX\n"
    "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" ;\n";

bool Greyed(HWND traceWindow, HMENU popup, int id) {
  // What the menu is told as it opens.
  SendMessageW(traceWindow, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  return (GetMenuState(popup, static_cast<UINT>(id), MF_BYCOMMAND) & MF_GRAYED) != 0;
}

void Choose(HWND traceWindow, int id) {
  SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// The window's own menu bar holds the Trace popup; "Unload Database" is
// greyed while no database is loaded, and both entries are carried out by
// the controller (the file dialog's answer given by the host).
TEST(TraceDecodeLayerTest, TheTraceMenuLoadsAndUnloadsTheDatabase) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());

  InTraceWindow(trace, [&](HWND traceWindow) {
    HMENU bar = GetMenu(traceWindow);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(MenuText(bar, 0), L"&Trace");
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_NE(popup, nullptr);
    ASSERT_GE(GetMenuItemCount(popup), 2);
    EXPECT_EQ(GetMenuItemID(popup, 0), static_cast<UINT>(IDM_TRACE_LOAD_DATABASE));
    EXPECT_EQ(MenuText(popup, 0), L"&Load Database...");
    EXPECT_EQ(GetMenuItemID(popup, 1), static_cast<UINT>(IDM_TRACE_UNLOAD_DATABASE));
    EXPECT_EQ(MenuText(popup, 1), L"&Unload Database");
    EXPECT_TRUE(Greyed(traceWindow, popup, IDM_TRACE_UNLOAD_DATABASE));
    EXPECT_FALSE(Greyed(traceWindow, popup, IDM_TRACE_LOAD_DATABASE));

    AnswersHost answers{file.Path()};
    trace.SetHost(&answers);
    Choose(traceWindow, IDM_TRACE_LOAD_DATABASE);
    ASSERT_NE(trace.Database(), nullptr);
    EXPECT_EQ(std::filesystem::path(trace.Settings().database), file.Path());
    EXPECT_TRUE(answers.messages.empty()) << "the file loads whole";
    EXPECT_FALSE(Greyed(traceWindow, popup, IDM_TRACE_UNLOAD_DATABASE));

    Choose(traceWindow, IDM_TRACE_UNLOAD_DATABASE);
    EXPECT_EQ(trace.Database(), nullptr);
    EXPECT_TRUE(Greyed(traceWindow, popup, IDM_TRACE_UNLOAD_DATABASE));
  });
}

int Columns(HWND list) {
  return Header_GetItemCount(ListView_GetHeader(list));
}

std::wstring Heading(HWND list, int column) {
  std::array<wchar_t, 64> text{};
  HDITEMW item{};
  item.mask = HDI_TEXT;
  item.pszText = text.data();
  item.cchTextMax = static_cast<int>(text.size());
  Header_GetItem(ListView_GetHeader(list), column, &item);
  return text.data();
}

// Engine frames (1000 rpm, first gear, 20 degrees, then 250 rpm, neutral,
// -3 degrees) and one of an identifier the database lacks.
void AppendFrames(TraceController& trace) {
  trace::TraceRecord record;
  record.hostTimeUs = SystemClock().WallTimeUs();
  record.length = 4;
  record.present = 4;
  for (const std::array<std::uint8_t, 4> data :
       {std::array<std::uint8_t, 4>{0x40, 0x1F, 0x01, 20}, {0xD0, 0x07, 0x00, 0xFD}}) {
    record.id = 0x100;
    std::copy(data.begin(), data.end(), record.data.begin());
    trace.Store().Append(record);
  }
  record.id = 0x200;
  trace.Store().Append(record);
}

constexpr int kRowMessage = trace::kTraceColumnCount;
constexpr int kRowSignals = trace::kTraceColumnCount + 1;
constexpr int kIdMessage = trace::kIdColumnCount;

// Without a database the lists have the columns they always had. Loaded from
// the menu, the chronological list gains Message and Signals and the
// by-identifier list Message, with the controller's texts (the unit's UTF-8
// shown as its characters); unloaded, the columns go again.
TEST(TraceDecodeLayerTest, TheDecodedColumnsAreThereWhileADatabaseIsLoaded) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  AppendFrames(trace);

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == 3 && Count(ids) == 2; }));
    EXPECT_EQ(Columns(rows), trace::kTraceColumnCount);
    EXPECT_EQ(Columns(ids), trace::kIdColumnCount);

    AnswersHost answers{file.Path()};
    trace.SetHost(&answers);
    Choose(traceWindow, IDM_TRACE_LOAD_DATABASE);
    ASSERT_NE(trace.Database(), nullptr);
    ASSERT_EQ(Columns(rows), trace::kTraceColumnCount + 2);
    ASSERT_EQ(Columns(ids), trace::kIdColumnCount + 1);
    EXPECT_EQ(Heading(rows, kRowMessage), L"Message");
    EXPECT_EQ(Heading(rows, kRowSignals), L"Signals");
    EXPECT_EQ(Heading(ids, kIdMessage), L"Message");

    EXPECT_EQ(Cell(rows, 0, kRowMessage), L"Engine");
    EXPECT_EQ(Cell(rows, 0, kRowSignals), L"Speed=1000 rpm, Gear=First, Temp=20 \u00B0C");
    EXPECT_EQ(Cell(rows, 1, kRowSignals), L"Speed=250 rpm, Gear=Neutral, Temp=-3 \u00B0C");
    EXPECT_EQ(Cell(rows, 2, kRowMessage), L"");
    EXPECT_EQ(Cell(rows, 2, kRowSignals), L"");
    // The list's own columns stay where they were.
    EXPECT_EQ(Cell(rows, 2, static_cast<int>(trace::TraceColumn::Id)), L"200");
    for (int row = 0; row < 2; ++row) {
      const bool engine = Cell(ids, row, static_cast<int>(trace::IdColumn::Id)) == L"100";
      EXPECT_EQ(Cell(ids, row, kIdMessage), engine ? L"Engine" : L"") << "row " << row;
    }

    Choose(traceWindow, IDM_TRACE_UNLOAD_DATABASE);
    EXPECT_EQ(Columns(rows), trace::kTraceColumnCount);
    EXPECT_EQ(Columns(ids), trace::kIdColumnCount);
    EXPECT_EQ(Cell(rows, 2, static_cast<int>(trace::TraceColumn::Id)), L"200");
  });
}

// A database the command line loaded before the window was made: the
// columns are there when it opens, and go once the database is unloaded
// other than from the window's menu.
TEST(TraceDecodeLayerTest, ADatabaseLoadedBeforeTheWindowShowsAtOnce) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  AppendFrames(trace);
  ASSERT_TRUE(trace.LoadDatabase(file.Path()));

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == 3; }));
    EXPECT_EQ(Columns(rows), trace::kTraceColumnCount + 2);
    EXPECT_EQ(Columns(GetDlgItem(traceWindow, IDC_TRACE_IDS)), trace::kIdColumnCount + 1);
    EXPECT_EQ(Cell(rows, 0, kRowMessage), L"Engine");
    trace.UnloadDatabase();
    EXPECT_TRUE(PumpUntil([&] { return Columns(rows) == trace::kTraceColumnCount; }));
  });
}

std::wstring TextOf(HWND window) {
  std::array<wchar_t, 256> text{};
  GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// How many pixels of `colour` the cell of `list` at `row`, `column` has, as
// the list paints itself.
int PixelsInCell(HWND list, int row, int column, COLORREF colour) {
  RECT area{};
  GetClientRect(list, &area);
  RECT cell{};
  cell.top = column;
  cell.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, area.right, area.bottom);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  PrintWindow(list, memory, PW_CLIENTONLY);
  int count = 0;
  for (int y = std::max(0L, cell.top); y < std::min(area.bottom, cell.bottom); ++y) {
    for (int x = std::max(0L, cell.left); x < std::min(area.right, cell.right); ++x) {
      count += GetPixel(memory, x, y) == colour ? 1 : 0;
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return count;
}

void Pick(HWND list, int row) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int RowOfId(HWND ids, const std::wstring& id) {
  for (int row = 0; row < Count(ids); ++row) {
    if (Cell(ids, row, static_cast<int>(trace::IdColumn::Id)) == id) {
      return row;
    }
  }
  return -1;
}

// The by-identifier view's signal panel: there only while a database is
// loaded and that view is in front, under the identifiers. It shows the
// picked row's signals as the panel model gives them (value, unit, raw,
// lowest, highest, value text), a value that just changed on the changed
// bytes' highlight, and says when the row has no message.
TEST(TraceDecodeLayerTest, TheSignalPanelShowsThePickedIdentifiersSignals) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  // Long enough ago to be no change of the last second.
  trace::TraceRecord record;
  record.hostTimeUs = SystemClock().WallTimeUs() - 10'000'000;
  record.length = 4;
  record.present = 4;
  const auto append = [&](std::uint32_t id, std::array<std::uint8_t, 4> data) {
    record.id = id;
    std::copy(data.begin(), data.end(), record.data.begin());
    trace.Store().Append(record);
  };
  append(0x100, {0x40, 0x1F, 0x01, 20});
  append(0x100, {0xD0, 0x07, 0x00, 0xFD});
  append(0x200, {0, 0, 0, 0});
  ASSERT_TRUE(trace.LoadDatabase(file.Path()));

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    HWND tabs = GetDlgItem(traceWindow, IDC_TRACE_TABS);
    HWND panel = GetDlgItem(traceWindow, IDC_TRACE_SIGNALS);
    HWND title = GetDlgItem(traceWindow, IDC_TRACE_SIGNAL_TITLE);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Count(ids) == 2; }));
    EXPECT_EQ(IsWindowVisible(panel), FALSE) << "the chronological view is in front";

    SendMessageW(tabs, WM_KEYDOWN, VK_RIGHT, 0);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(ids) != FALSE; }));
    EXPECT_NE(IsWindowVisible(panel), FALSE);
    EXPECT_NE(IsWindowVisible(title), FALSE);
    RECT idsPlace{};
    RECT panelPlace{};
    GetWindowRect(ids, &idsPlace);
    GetWindowRect(panel, &panelPlace);
    EXPECT_LE(idsPlace.bottom, panelPlace.top) << "under the identifiers";
    EXPECT_GT(idsPlace.bottom - idsPlace.top, panelPlace.bottom - panelPlace.top);
    EXPECT_EQ(TextOf(title), L"Select a row to see its signals.");
    EXPECT_EQ(Count(panel), 0);

    Pick(ids, RowOfId(ids, L"100"));
    ASSERT_TRUE(PumpUntil([&] { return Count(panel) == 3; })) << Count(panel);
    EXPECT_EQ(TextOf(title), L"Engine (100)");
    const std::vector<std::vector<std::wstring>> expected{
        {L"Speed", L"250", L"rpm", L"2000", L"250", L"1000", L""},
        {L"Gear", L"0", L"", L"0", L"0", L"1", L"Neutral"},
        {L"Temp", L"-3", L"\u00B0C", L"-3", L"-3", L"20", L""},
    };
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < kSignalColumnCount; ++column) {
        EXPECT_EQ(Cell(panel, row, column),
                  expected[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)])
            << "row " << row << ", column " << column;
      }
    }
    constexpr int kValue = static_cast<int>(SignalColumn::Value);
    constexpr COLORREF kChanged = RGB(255, 200, 60);
    EXPECT_EQ(PixelsInCell(panel, 0, kValue, kChanged), 0) << "no change within the second";

    // A new speed, the rest as it was: only the speed is marked.
    record.hostTimeUs = SystemClock().WallTimeUs();
    append(0x100, {0x40, 0x1F, 0x00, 0xFD});
    ASSERT_TRUE(PumpUntil([&] { return Cell(panel, 0, kValue) == L"1000"; }));
    UpdateWindow(panel);
    EXPECT_GT(PixelsInCell(panel, 0, kValue, kChanged), 0);
    EXPECT_EQ(PixelsInCell(panel, 1, kValue, kChanged), 0);
    EXPECT_EQ(PixelsInCell(panel, 0, static_cast<int>(SignalColumn::Raw), kChanged), 0);

    Pick(ids, RowOfId(ids, L"200"));
    EXPECT_TRUE(PumpUntil([&] { return Count(panel) == 0; }));
    EXPECT_EQ(TextOf(title), L"The database has no message for 200.");

    // Gone with the database, and while the other view is in front.
    Choose(traceWindow, IDM_TRACE_UNLOAD_DATABASE);
    EXPECT_EQ(IsWindowVisible(panel), FALSE);
    GetWindowRect(ids, &idsPlace);
    EXPECT_GE(idsPlace.bottom, panelPlace.bottom - 1) << "the identifiers take the page again";
    ASSERT_TRUE(trace.LoadDatabase(file.Path()));
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(panel) != FALSE; }));
    SendMessageW(tabs, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(panel) == FALSE; }));
  });
}

// A trace window destroyed and made again over the same controller (its
// owner gone, a new one) has the decoded columns as the first had.
TEST(TraceDecodeLayerTest, AWindowMadeAgainHasTheDecodedColumns) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  ASSERT_TRUE(trace.LoadDatabase(file.Path()));
  Win32TraceWindow window(GetModuleHandleW(nullptr), trace);
  for (int made = 1; made <= 2; ++made) {
    SCOPED_TRACE(made);
    window.Show(nullptr);
    ASSERT_NE(window.Handle(), nullptr);
    HWND rows = GetDlgItem(window.Handle(), IDC_TRACE_ROWS);
    EXPECT_EQ(Columns(rows), trace::kTraceColumnCount + 2);
    EXPECT_EQ(Columns(GetDlgItem(window.Handle(), IDC_TRACE_IDS)), trace::kIdColumnCount + 1);
    window.Destroy();
    EXPECT_EQ(window.Handle(), nullptr);
  }
}

// The lowest and highest are of every frame seen since the row was picked,
// also of those the full store let go since: a new identifier, which moves
// the rows and has the window put the selection back on its identifier,
// leaves the panel's figures as they were.
TEST(TraceDecodeLayerTest, TheSignalPanelKeepsItsFiguresWhenTheRowsMove) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  trace.Settings().capacity = trace::TraceStore::kMinCapacity;
  trace::TraceRecord record;
  record.hostTimeUs = SystemClock().WallTimeUs();
  record.length = 4;
  record.present = 4;
  const auto append = [&](std::uint32_t id, std::array<std::uint8_t, 4> data, std::size_t times) {
    record.id = id;
    std::copy(data.begin(), data.end(), record.data.begin());
    for (std::size_t i = 0; i < times; ++i) {
      trace.Store().Append(record);
    }
  };
  append(0x100, {0x40, 0x1F, 0x01, 20}, 1);    // 1000 rpm
  append(0x100, {0xD0, 0x07, 0x00, 0xFD}, 1);  // 250 rpm
  ASSERT_TRUE(trace.LoadDatabase(file.Path()));

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    HWND panel = GetDlgItem(traceWindow, IDC_TRACE_SIGNALS);
    SendMessageW(GetDlgItem(traceWindow, IDC_TRACE_TABS), WM_KEYDOWN, VK_RIGHT, 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(ids) == 1 && IsWindowVisible(panel) != FALSE; }));
    Pick(ids, 0);
    constexpr int kLowest = static_cast<int>(SignalColumn::Lowest);
    constexpr int kHighest = static_cast<int>(SignalColumn::Highest);
    ASSERT_TRUE(PumpUntil([&] { return Cell(panel, 0, kHighest) == L"1000"; }));
    EXPECT_EQ(Cell(panel, 0, kLowest), L"250");

    // The store full of another identifier (sorted before it): both engine
    // frames gone from the store, the engine's row one down.
    append(0x050, {0, 0, 0, 0}, trace::TraceStore::kMinCapacity);
    append(0x100, {0xA0, 0x0F, 0x00, 0}, 1);  // 500 rpm
    ASSERT_TRUE(
        PumpUntil([&] { return Cell(panel, 0, static_cast<int>(SignalColumn::Value)) == L"500"; }));
    EXPECT_EQ(Cell(ids, 1, static_cast<int>(trace::IdColumn::Id)), L"100");
    EXPECT_EQ(Cell(panel, 0, kLowest), L"250");
    EXPECT_EQ(Cell(panel, 0, kHighest), L"1000");
  });
}

// A filter of message names says why it is none while no database is
// loaded, and filters the rows once one is loaded (here other than from the
// window's menu, as the command line does); unloaded, the reason is back.
TEST(TraceDecodeLayerTest, AFilterOfNamesIsToldAgainWhenTheDatabaseChanges) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  AppendFrames(trace);

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
    HWND error = GetDlgItem(traceWindow, IDC_TRACE_FILTER_ERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == 3; }));
    SetWindowTextW(GetDlgItem(traceWindow, IDC_TRACE_FILTER), L"Engine");
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == 0; }));
    EXPECT_EQ(TextOf(error), L"col 1: no database is loaded for the name Engine");

    ASSERT_TRUE(trace.LoadDatabase(file.Path()));
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == 2; })) << Count(rows);
    EXPECT_EQ(TextOf(error), L"");
    EXPECT_EQ(Cell(rows, 1, static_cast<int>(trace::TraceColumn::Id)), L"100");

    trace.UnloadDatabase();
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == 0; }));
    EXPECT_EQ(TextOf(error), L"col 1: no database is loaded for the name Engine");
  });
}

}  // namespace
}  // namespace tarvik::win32
