// The "Trace" menu and the trace window of tarvik.exe, worked from outside as
// the other end-to-end tests are: window messages, and list-view requests
// whose structures live in the program's memory.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Fixture.h"
#include "platform/win32/TraceWindowIds.h"
#include "trace/IdView.h"
#include "trace/TraceView.h"

namespace tarvik::e2e {
namespace {

using TraceWindowTest = TarvikTest;

// A block of the program's memory for a request that carries a pointer.
class RemoteBlock {
public:
  RemoteBlock(DWORD processId, std::size_t size)
      : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                             processId)),
        size_(size) {
    if (process_ != nullptr) {
      at_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteBlock() {
    if (at_ != nullptr) {
      VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    }
    if (process_ != nullptr) {
      CloseHandle(process_);
    }
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  [[nodiscard]] bool Ok() const { return at_ != nullptr; }
  [[nodiscard]] char* At(std::size_t offset = 0) const { return static_cast<char*>(at_) + offset; }
  void Write(std::size_t offset, const void* data, std::size_t size) const {
    WriteProcessMemory(process_, At(offset), data, size, nullptr);
  }
  void Read(std::size_t offset, void* data, std::size_t size) const {
    ReadProcessMemory(process_, At(offset), data, size, nullptr);
  }

private:
  HANDLE process_;
  std::size_t size_;
  void* at_ = nullptr;
};

HWND FindTraceWindow(DWORD processId) {
  HWND found = nullptr;
  WaitUntil([&] {
    HWND candidate = nullptr;
    while ((candidate = FindWindowExW(nullptr, candidate, TARVIK_TRACE_CLASS, nullptr)) !=
           nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(candidate, &owner);
      if (owner == processId && IsWindowVisible(candidate) != FALSE) {
        found = candidate;
        return true;
      }
    }
    return false;
  });
  return found;
}

int ItemCount(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The text of one cell of a list view in the program.
std::wstring CellText(DWORD processId, HWND list, int row, int column) {
  constexpr std::size_t kChars = 256;
  RemoteBlock block(processId, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  if (!block.Ok()) {
    ADD_FAILURE() << "no memory in the program for the request";
    return {};
  }
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = reinterpret_cast<wchar_t*>(block.At(sizeof(LVITEMW)));
  item.cchTextMax = static_cast<int>(kChars);
  block.Write(0, &item, sizeof(item));
  const auto length = static_cast<std::size_t>(SendMessageW(
      list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.At())));
  std::wstring text(std::min(length, kChars - 1), L'\0');
  block.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
  return text;
}

void SelectAll(DWORD processId, HWND list) {
  RemoteBlock block(processId, sizeof(LVITEMW));
  ASSERT_TRUE(block.Ok());
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  block.Write(0, &item, sizeof(item));
  // Item -1: every item.
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
               reinterpret_cast<LPARAM>(block.At()));
}

std::wstring ClipboardText() {
  std::wstring text;
  if (OpenClipboard(nullptr) == FALSE) {
    return text;
  }
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST_F(TraceWindowTest, ShowsTheTrafficInBothViewsFilteredAndCopiedAsCandumpLines) {
  StartWithAdapter();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr) << "Show Trace Window opened no trace window";
  EXPECT_EQ(GetWindow(trace, GW_OWNER), window_);
  EXPECT_EQ(WindowText(trace), TARVIK_TRACE_TITLE);
  HWND rows = GetDlgItem(trace, IDC_TRACE_ROWS);
  HWND ids = GetDlgItem(trace, IDC_TRACE_IDS);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(ids, nullptr);
  EXPECT_NE(GetWindowLongW(rows, GWL_STYLE) & LVS_OWNERDATA, 0) << "a virtual list";
  EXPECT_EQ(ItemCount(rows), 0);

  // 1FE (11-bit, 01 02) twice and a 29-bit 1FFFFFFF without data.
  sim_.Ok("report " + serial_ + " 0B 000E050901F43FC00000020102");
  sim_.Ok("report " + serial_ + " 0B 000E050901F53FC00000020103");
  sim_.Ok("report " + serial_ + " 0C 000E050901F6FFFFFFF810");
  ASSERT_TRUE(WaitUntil([&] { return ItemCount(rows) == 3; })) << ItemCount(rows);
  const DWORD pid = program_->ProcessId();
  const std::array<std::pair<trace::TraceColumn, const wchar_t*>, 6> first{{
      {trace::TraceColumn::AdapterTime, L"14:05:09.500"},
      {trace::TraceColumn::Direction, L"Rx"},
      {trace::TraceColumn::Id, L"1FE"},
      {trace::TraceColumn::Length, L"2"},
      {trace::TraceColumn::Data, L"01 02"},
      {trace::TraceColumn::Ascii, L".."},
  }};
  for (const auto& [column, text] : first) {
    SCOPED_TRACE(static_cast<int>(column));
    EXPECT_EQ(CellText(pid, rows, 0, static_cast<int>(column)), text);
  }
  EXPECT_EQ(CellText(pid, rows, 2, static_cast<int>(trace::TraceColumn::Id)), L"1FFFFFFF");
  // One row per identifier and type, with the count and the last data.
  ASSERT_TRUE(WaitUntil([&] { return ItemCount(ids) == 2; })) << ItemCount(ids);
  EXPECT_EQ(CellText(pid, ids, 0, static_cast<int>(trace::IdColumn::Id)), L"1FE");
  EXPECT_EQ(CellText(pid, ids, 0, static_cast<int>(trace::IdColumn::Count)), L"2");
  EXPECT_EQ(CellText(pid, ids, 0, static_cast<int>(trace::IdColumn::Data)), L"01 03");

  // The filter narrows both views; a text that is no filter says why and changes nothing.
  HWND filter = GetDlgItem(trace, IDC_TRACE_FILTER);
  SetWindowTextW(filter, L"!1FE");
  EXPECT_TRUE(WaitUntil([&] { return ItemCount(rows) == 1 && ItemCount(ids) == 1; }));
  EXPECT_EQ(CellText(pid, rows, 0, static_cast<int>(trace::TraceColumn::Id)), L"1FFFFFFF");
  SetWindowTextW(filter, L"1G0");
  EXPECT_TRUE(
      WaitUntil([&] { return !WindowText(GetDlgItem(trace, IDC_TRACE_FILTER_ERROR)).empty(); }));
  EXPECT_EQ(ItemCount(rows), 1);
  SetWindowTextW(filter, L"100-1FF");
  EXPECT_TRUE(WaitUntil([&] { return ItemCount(rows) == 2 && ItemCount(ids) == 1; }));
  EXPECT_TRUE(WindowText(GetDlgItem(trace, IDC_TRACE_FILTER_ERROR)).empty());

  // Copy: the selected rows as candump lines.
  SelectAll(pid, rows);
  SendMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_COPY, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(trace, IDC_TRACE_COPY)));
  const std::wstring copied = ClipboardText();
  EXPECT_NE(copied.find(L" tarvik0 1FE#0102\r\n"), std::wstring::npos) << copied;
  EXPECT_NE(copied.find(L" tarvik0 1FE#0103\r\n"), std::wstring::npos) << copied;
  EXPECT_EQ(copied.find(L"1FFFFFFF"), std::wstring::npos) << copied;

  // The bus's own traffic after Init keeps coming into the list.
  SetWindowTextW(filter, L"");
  Click(window_, IDC_INIT);
  EXPECT_TRUE(WaitUntil([&] { return ItemCount(rows) > 20; })) << ItemCount(rows);
  EXPECT_NE(WindowText(GetDlgItem(trace, IDC_TRACE_STATUS)), L"");

  // Closing the main window takes the trace window with it; the program ends with 0.
  EXPECT_EQ(CloseAndWait(), 0U);
  EXPECT_FALSE(IsWindow(trace));
}

TEST_F(TraceWindowTest, TraceSwitchOpensTheTraceWindowAtStart) {
  StartWithAdapter(L"/Trace");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr) << "no trace window without the menu";
  EXPECT_EQ(GetWindow(trace, GW_OWNER), window_);
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(TraceWindowTest, CloseBoxHidesTheTraceWindowAndTheMenuBringsItBack) {
  StartWithAdapter();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  PostMessageW(trace, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(trace) == FALSE; }));
  EXPECT_TRUE(IsWindow(trace));
  EXPECT_EQ(WindowText(window_), kTitlePresent) << "the main window is untouched";
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  EXPECT_EQ(FindTraceWindow(program_->ProcessId()), trace) << "the same window, shown again";
  EXPECT_EQ(CloseAndWait(), 0U);
}

// The common save dialog of "Record to File...": a name typed without an
// extension, the type chosen from the list; the folder is remembered in the
// settings file.
TEST_F(TraceWindowTest, RecordToFileAsksForTheFileWithTheCommonSaveDialog) {
  StartWithAdapter();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_RECORD, 0), 0);
  HWND dialog = program_->WaitForBox(window_);
  ASSERT_NE(dialog, nullptr) << "no file dialog";
  // The file name field (a combo box in the newer dialogs, an edit in the older) and the types.
  constexpr int kFileNameCombo = 0x47C;
  constexpr int kFileNameEdit = 0x480;
  constexpr int kTypes = 0x470;
  HWND name = GetDlgItem(dialog, kFileNameCombo);
  if (name == nullptr) {
    name = GetDlgItem(dialog, kFileNameEdit);
  }
  ASSERT_NE(name, nullptr);
  HWND types = GetDlgItem(dialog, kTypes);
  ASSERT_NE(types, nullptr);
  const std::vector<std::wstring> offered = ListEntries(dialog, kTypes);
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"Candump log (*.log)", L"Vector ASCII (*.asc)",
                                                L"Wireshark pcapng (*.pcapng)",
                                                L"Comma-separated values (*.csv)"}));
  const std::wstring folder = WorkDir().wstring();
  SetWindowTextW(name, (folder + L"\\bus").c_str());
  SendMessageW(types, CB_SETCURSEL, 1, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kTypes, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(types));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindow(dialog) == FALSE; })) << "the dialog stayed open";
  // Whatever the recording says about itself in a box, it is answered.
  if (HWND box = program_->WaitForBox(window_, 1s)) {
    PressOk(box);
  }
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_STOP_RECORD, 0), 0);
  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring settings = ReadFileText(SettingsPath());
  EXPECT_NE(settings.find(L"Folder=" + folder), std::wstring::npos) << settings;
}

// Answers the common open dialog of "Replay File..." (owned by the trace
// window) with `file`.
void ReplayFromTheMenu(const Program& program, HWND window, HWND trace, const std::wstring& file) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDM_TRACE_REPLAY, 0), 0);
  HWND dialog = program.WaitForBox(trace);
  ASSERT_NE(dialog, nullptr) << "no file dialog over the trace window";
  constexpr int kFileNameCombo = 0x47C;
  constexpr int kFileNameEdit = 0x480;
  HWND name = GetDlgItem(dialog, kFileNameCombo);
  if (name == nullptr) {
    name = GetDlgItem(dialog, kFileNameEdit);
  }
  ASSERT_NE(name, nullptr);
  SetWindowTextW(name, file.c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindow(dialog) == FALSE; })) << "the dialog stayed open";
}

// Replay File... with the trace window open: the common open dialog (owned by
// the trace window), then the replay's controls in the trace window: shown
// while it runs, Pause and Resume, Abort. With the box ticked, a file of
// three frames an hour apart goes out at once, and the settings file keeps
// the choice.
TEST_F(TraceWindowTest, ReplayShowsItsControlsInTheTraceWindow) {
  StartWithAdapter();
  Click(window_, IDC_INIT);
  {
    // Forty frames a tenth of a second apart: four seconds of replay.
    std::string lines;
    for (int i = 0; i < 40; ++i) {
      lines.append("(");
      lines.append(std::to_string(1703254800 + i / 10));
      lines.append(".");
      lines.append(std::to_string(i % 10));
      lines.append("00000) tarvik0 321#01\n");
    }
    WriteFileText((WorkDir() / L"replay.log").wstring(), lines);
  }
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  ReplayFromTheMenu(*program_, window_, trace, (WorkDir() / L"replay.log").wstring());

  HWND pause = GetDlgItem(trace, IDC_TRACE_REPLAY_PAUSE);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(pause) != FALSE; }))
      << "the replay controls did not show";
  EXPECT_NE(IsWindowVisible(GetDlgItem(trace, IDC_TRACE_REPLAY_PROGRESS)), FALSE);
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_REPLAY_PAUSE, BN_CLICKED),
               reinterpret_cast<LPARAM>(pause));
  EXPECT_TRUE(WaitUntil([&] { return WindowText(pause) == L"Resume"; })) << WindowText(pause);
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_REPLAY_PAUSE, BN_CLICKED),
               reinterpret_cast<LPARAM>(pause));
  EXPECT_TRUE(WaitUntil([&] { return WindowText(pause) == L"Pause"; })) << WindowText(pause);
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_REPLAY_ABORT, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(trace, IDC_TRACE_REPLAY_ABORT)));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(pause) == FALSE; }));

  WriteFileText((WorkDir() / L"hours.log").wstring(),
                "(1703254800.000000) tarvik0 7A1#01\n(1703258400.000000) tarvik0 7A2#02\n"
                "(1703262000.000000) tarvik0 7A3#03\n");
  HWND fast = GetDlgItem(trace, IDC_TRACE_REPLAY_FAST);
  ASSERT_NE(fast, nullptr);
  EXPECT_NE(IsWindowVisible(fast), FALSE);
  EXPECT_FALSE(IsChecked(trace, IDC_TRACE_REPLAY_FAST));
  Click(trace, IDC_TRACE_REPLAY_FAST);
  EXPECT_TRUE(WaitUntil([&] { return IsChecked(trace, IDC_TRACE_REPLAY_FAST); }));
  sim_.Ok("clearwritten " + serial_);
  ReplayFromTheMenu(*program_, window_, trace, (WorkDir() / L"hours.log").wstring());
  const auto transmitted = [&] {
    std::size_t count = 0;
    for (const Frame& frame : Written()) {
      count += frame.command == 3 ? 1U : 0U;  // TransmitFrame
    }
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return transmitted() == 3; })) << transmitted();
  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring settings = ReadFileText(SettingsPath());
  EXPECT_NE(settings.find(L"ReplayFast=1"), std::wstring::npos) << settings;
}

}  // namespace
}  // namespace tarvik::e2e
