// tarvik.exe decoding the simulated demo bus with the demo network's own
// database: the decoded columns of the trace window, the window's Trace menu
// that unloads the database and loads it again through the common open
// dialog, and the file kept in the settings.
#include <windows.h>

#include <commctrl.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Fixture.h"
#include "TraceWindowRemote.h"
#include "platform/win32/TraceWindowIds.h"
#include "trace/IdView.h"
#include "trace/TraceView.h"

namespace tarvik::e2e {
namespace {

using TraceDecodeTest = TarvikTest;

constexpr int kRowMessage = trace::kTraceColumnCount;
constexpr int kRowSignals = trace::kTraceColumnCount + 1;
constexpr int kIdMessage = trace::kIdColumnCount;

// The last row of each identifier among the chronological list's rows.
std::map<std::wstring, int> LastRowOfEachId(DWORD pid, HWND rows) {
  std::map<std::wstring, int> last;
  const int count = ItemCount(rows);
  for (int row = std::max(0, count - 60); row < count; ++row) {
    last[CellText(pid, rows, row, static_cast<int>(trace::TraceColumn::Id))] = row;
  }
  return last;
}

TEST_F(TraceDecodeTest, TheDemoBusIsDecodedWithItsDatabase) {
  const std::filesystem::path database = WorkDir() / L"demo.dbc";
  std::filesystem::copy_file(WindowsPath(TARVIK_E2E_DEMO_DBC), database);
  StartWithAdapter(L"/Trace -Database \"" + database.wstring() + L"\"");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  HWND rows = GetDlgItem(trace, IDC_TRACE_ROWS);
  HWND ids = GetDlgItem(trace, IDC_TRACE_IDS);
  EXPECT_EQ(ColumnCount(rows), trace::kTraceColumnCount + 2);
  EXPECT_EQ(ColumnCount(ids), trace::kIdColumnCount + 1);
  const DWORD pid = program_->ProcessId();

  // Every message of the demo network once (the slowest comes once a second).
  Click(window_, IDC_INIT);
  ASSERT_TRUE(WaitUntil([&] { return ItemCount(ids) >= 5; }, 10s)) << ItemCount(ids);
  const std::map<std::wstring, std::wstring> names{{L"100", L"Engine"},
                                                   {L"1A0", L"WheelSpeeds"},
                                                   {L"3E8", L"Body"},
                                                   {L"18FEF100", L"CCVS"},
                                                   {L"18FEEE00", L"ET1"}};
  for (int row = 0; row < ItemCount(ids); ++row) {
    const std::wstring id = CellText(pid, ids, row, static_cast<int>(trace::IdColumn::Id));
    SCOPED_TRACE(std::string(id.begin(), id.end()));
    const auto name = names.find(id);
    EXPECT_EQ(CellText(pid, ids, row, kIdMessage), name == names.end() ? L"" : name->second);
  }

  const std::map<std::wstring, int> last = LastRowOfEachId(pid, rows);
  const std::vector<std::pair<std::wstring, std::wregex>> signalTexts{
      {L"100", std::wregex(L"EngineSpeed=[0-9.]+ rpm, CoolantTemperature=-?[0-9]+ degC, "
                           L"Throttle=[0-9]+ %, Counter=[0-9]+")},
      {L"1A0", std::wregex(L"FrontLeft=[0-9.]+ km/h, FrontRight=[0-9.]+ km/h, "
                           L"RearLeft=[0-9.]+ km/h, RearRight=[0-9.]+ km/h")},
      {L"18FEF100", std::wregex(L"WheelBasedSpeed=[0-9.]+ km/h")},
  };
  for (const auto& [id, pattern] : signalTexts) {
    SCOPED_TRACE(std::string(id.begin(), id.end()));
    const auto row = last.find(id);
    ASSERT_NE(row, last.end()) << "no frame of it among the last rows";
    EXPECT_EQ(CellText(pid, rows, row->second, kRowMessage), names.at(id));
    const std::wstring text = CellText(pid, rows, row->second, kRowSignals);
    EXPECT_TRUE(std::regex_match(text, pattern)) << std::string(text.begin(), text.end());
  }

  // Unloaded from the window's menu, the columns go.
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDM_TRACE_UNLOAD_DATABASE, 0), 0);
  EXPECT_TRUE(WaitUntil([&] { return ColumnCount(rows) == trace::kTraceColumnCount; }));
  EXPECT_EQ(ColumnCount(ids), trace::kIdColumnCount);

  // Loaded again through the common open dialog over the trace window.
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDM_TRACE_LOAD_DATABASE, 0), 0);
  HWND dialog = program_->WaitForBox(trace);
  ASSERT_NE(dialog, nullptr) << "no file dialog over the trace window";
  constexpr int kTypes = 0x470;
  EXPECT_EQ(ListEntries(dialog, kTypes),
            (std::vector<std::wstring>{L"CAN database (*.dbc)", L"All files (*.*)"}));
  HWND name = FileNameField(dialog);
  ASSERT_NE(name, nullptr);
  SetWindowTextW(name, database.wstring().c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindow(dialog) == FALSE; })) << "the dialog stayed open";
  EXPECT_TRUE(WaitUntil([&] { return ColumnCount(rows) == trace::kTraceColumnCount + 2; }));
  EXPECT_EQ(ColumnCount(ids), trace::kIdColumnCount + 1);

  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring settings = ReadFileText(SettingsPath());
  EXPECT_NE(settings.find(L"Database=" + database.wstring()), std::wstring::npos) << "settings";
}

// A popup menu of the program that is open.
HWND OpenMenuOf(DWORD processId) {
  HWND candidate = nullptr;
  while ((candidate = FindWindowExW(nullptr, candidate, L"#32768", nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    if (owner == processId && IsWindowVisible(candidate) != FALSE) {
      return candidate;
    }
  }
  return nullptr;
}

// The menu from the keyboard, as a menu bar's letters go: Alt+T opens the
// Trace menu from the list, U chooses Unload Database.
TEST_F(TraceDecodeTest, AltTOpensTheTraceMenuAndUUnloads) {
  const std::filesystem::path database = WorkDir() / L"demo.dbc";
  std::filesystem::copy_file(WindowsPath(TARVIK_E2E_DEMO_DBC), database);
  StartWithAdapter(L"/Trace -Database \"" + database.wstring() + L"\"");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  HWND rows = GetDlgItem(trace, IDC_TRACE_ROWS);
  ASSERT_TRUE(WaitUntil([&] { return ColumnCount(rows) == trace::kTraceColumnCount + 2; }));
  // What the keyboard's Alt+T comes to once translated (bit 29: Alt down).
  PostMessageW(rows, WM_SYSCHAR, 't', static_cast<LPARAM>(0x20000001U));
  ASSERT_TRUE(WaitUntil([&] { return OpenMenuOf(program_->ProcessId()) != nullptr; }))
      << "no menu opened";
  // The open menu's loop takes the keys of the thread.
  PostMessageW(trace, WM_CHAR, 'u', 1);
  EXPECT_TRUE(WaitUntil([&] { return ColumnCount(rows) == trace::kTraceColumnCount; }))
      << "the database is still loaded";
  EXPECT_EQ(CloseAndWait(), 0U);
}

}  // namespace
}  // namespace tarvik::e2e
