// The "Trace" menu and the trace window of tarvik.exe, worked from outside as
// the other end-to-end tests are: window messages, and list-view requests
// whose structures live in the program's memory.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Fixture.h"
#include "TraceWindowRemote.h"
#include "platform/win32/TraceWindowIds.h"
#include "trace/IdView.h"
#include "trace/TraceView.h"

namespace tarvik::e2e {
namespace {

using TraceWindowTest = TarvikTest;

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

// The test's thread shares the program's input state while it lives: the
// focus can be put on a control of the program, and the Shift key held for
// the program's key handling, as the keyboard would.
class SharedInput {
public:
  explicit SharedInput(HWND window) : thread_(GetWindowThreadProcessId(window, nullptr)) {
    MSG ignored;
    PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE);  // a message queue of our own first
    attached_ = AttachThreadInput(GetCurrentThreadId(), thread_, TRUE) != FALSE;
  }
  ~SharedInput() {
    HoldShift(false);
    if (attached_) {
      AttachThreadInput(GetCurrentThreadId(), thread_, FALSE);
    }
  }
  SharedInput(const SharedInput&) = delete;
  SharedInput& operator=(const SharedInput&) = delete;

  [[nodiscard]] bool Attached() const { return attached_; }
  void HoldShift(bool down) const {
    std::array<BYTE, 256> keys{};
    GetKeyboardState(keys.data());
    keys[VK_SHIFT] = down ? 0x80 : 0;
    keys[VK_LSHIFT] = keys[VK_SHIFT];
    SetKeyboardState(keys.data());
  }

private:
  DWORD thread_;
  bool attached_ = false;
};

// A key press posted to the control with the focus, as the keyboard delivers it.
void PressKey(HWND control, WPARAM key) {
  PostMessageW(control, WM_KEYDOWN, key, 1);
  PostMessageW(control, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001U));
}

// AltDThenTab: Alt+D, then Tab.
enum class Key { Tab, ShiftTab, AltF, AltDThenTab };

// `key` pressed in `from` moves the focus of `window`'s thread to `to`.
// Parallel tests take turns at being in front, and the focus belongs to the
// window in front: when ours lost its place meanwhile, the step is made again.
::testing::AssertionResult KeyMoves(const SharedInput& input, HWND window, HWND from, HWND to,
                                    Key key) {
  HWND reached = nullptr;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!WaitUntil([&] {
          SetForegroundWindow(window);
          SetFocus(from);
          return FocusOf(window) == from;
        })) {
      return ::testing::AssertionFailure() << "the focus cannot be put on the control";
    }
    input.HoldShift(key == Key::ShiftTab);
    if (key == Key::AltF) {
      // What the keyboard's Alt+F comes to once translated (bit 29: Alt down).
      PostMessageW(from, WM_SYSCHAR, 'f', static_cast<LPARAM>(0x20000001U));
    } else if (key == Key::AltDThenTab) {
      // Posted together: the Tab goes from wherever Alt+D left the keys.
      PostMessageW(from, WM_SYSCHAR, 'd', static_cast<LPARAM>(0x20000001U));
      PressKey(from, VK_TAB);
    } else {
      PressKey(from, VK_TAB);
    }
    // A loaded machine may take seconds to handle the key: while the window
    // stays in front the wait is the long one; when another came to the front
    // the step is made again after a short one.
    const auto pressed = std::chrono::steady_clock::now();
    WaitUntil([&] {
      reached = FocusOf(window);
      return reached == to ||
             (GetForegroundWindow() != window && std::chrono::steady_clock::now() - pressed > 2s);
    });
    input.HoldShift(false);
    if (reached == to) {
      return ::testing::AssertionSuccess();
    }
    if (GetForegroundWindow() == window) {
      break;
    }
  }
  return ::testing::AssertionFailure() << "the focus went to id " << GetDlgCtrlID(reached);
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

  // The filter narrows both views; a text that is no filter says why and shows
  // no row of the filter before; candump's ID:MASK is a filter.
  HWND filter = GetDlgItem(trace, IDC_TRACE_FILTER);
  SetWindowTextW(filter, L"!1FE");
  EXPECT_TRUE(WaitUntil([&] { return ItemCount(rows) == 1 && ItemCount(ids) == 1; }));
  EXPECT_EQ(CellText(pid, rows, 0, static_cast<int>(trace::TraceColumn::Id)), L"1FFFFFFF");
  SetWindowTextW(filter, L"1G0");
  EXPECT_TRUE(
      WaitUntil([&] { return !WindowText(GetDlgItem(trace, IDC_TRACE_FILTER_ERROR)).empty(); }));
  EXPECT_EQ(WindowText(GetDlgItem(trace, IDC_TRACE_FILTER_ERROR)),
            L"col 2: not a hexadecimal digit");
  EXPECT_TRUE(WaitUntil([&] { return ItemCount(rows) == 0 && ItemCount(ids) == 0; }));
  SetWindowTextW(filter, L"1FE:7FF");
  EXPECT_TRUE(WaitUntil([&] { return ItemCount(rows) == 2 && ItemCount(ids) == 1; }));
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

// Tab and Shift+Tab go through the trace window's controls in their order and
// Alt with an underlined letter goes to its control; Escape and Enter there
// leave both windows as they were, and Tab in the main window still moves
// through the main window's controls.
TEST_F(TraceWindowTest, TabAndShiftTabMoveThroughTheTraceWindowsControls) {
  StartWithAdapter();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  SharedInput input(trace);
  ASSERT_TRUE(input.Attached()) << "the program's input state cannot be shared";

  // From the list the keys go to first, round the window and back.
  const std::vector<int> order{IDC_TRACE_ROWS,    IDC_TRACE_TABS,   IDC_TRACE_REPLAY_FAST,
                               IDC_TRACE_MAX_GAP, IDC_TRACE_FILTER, IDC_TRACE_PAUSE,
                               IDC_TRACE_CLEAR,   IDC_TRACE_COPY,   IDC_TRACE_ROWS};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_TRUE(KeyMoves(input, trace, GetDlgItem(trace, order[i]), GetDlgItem(trace, order[i + 1]),
                         Key::Tab));
  }
  for (std::size_t i = order.size() - 1; i > 0; --i) {
    SCOPED_TRACE(order[i]);
    EXPECT_TRUE(KeyMoves(input, trace, GetDlgItem(trace, order[i]), GetDlgItem(trace, order[i - 1]),
                         Key::ShiftTab));
  }

  // The underlined letter of "&Filter:" takes the keys to the field.
  HWND filter = GetDlgItem(trace, IDC_TRACE_FILTER);
  EXPECT_TRUE(KeyMoves(input, trace, GetDlgItem(trace, IDC_TRACE_ROWS), filter, Key::AltF));

  // Escape and Enter in the filter field: nothing closes, nothing changes.
  SetWindowTextW(filter, L"100-1FF");
  PressKey(filter, VK_ESCAPE);
  PressKey(filter, VK_RETURN);
  EXPECT_EQ(WindowText(filter), L"100-1FF");  // answered after the keys: they were handled
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program_->Running());
  EXPECT_NE(IsWindowVisible(trace), FALSE);
  EXPECT_NE(IsWindowVisible(window_), FALSE);
  EXPECT_EQ(program_->FindBox(window_), nullptr);
  EXPECT_EQ(program_->FindBox(trace), nullptr);

  // The main window's Tab is its own, as before.
  HWND transmit = GetDlgItem(window_, IDC_TRANSMIT);
  EXPECT_TRUE(
      KeyMoves(input, window_, transmit, GetNextDlgTabItem(window_, transmit, FALSE), Key::Tab));
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(TraceWindowTest, TraceSwitchOpensTheTraceWindowAtStart) {
  StartWithAdapter(L"/Trace");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr) << "no trace window without the menu";
  EXPECT_EQ(GetWindow(trace, GW_OWNER), window_);
  EXPECT_EQ(CloseAndWait(), 0U);
}

// A settings file from a machine with a monitor since unplugged: the trace
// window's place far off and a capacity no 32-bit number holds. The window
// opens on the screen, and the file keeps what was used; the main window's
// place is applied as written.
TEST_F(TraceWindowTest, ATracePlaceOffEveryScreenComesOntoItAndIsSavedAsUsed) {
  WriteFileText(SettingsPath(),
                "[Global]\r\nLeft=40\r\nTop=30\r\n[Trace]\r\nCapacity=99999999999\r\n"
                "Left=-30000\r\nTop=30000\r\nWidth=700\r\nHeight=400\r\n");
  StartWithAdapter(L"/Trace");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  RECT work{};
  ASSERT_NE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0), FALSE);
  RECT rect{};
  ASSERT_TRUE(WaitUntil([&] {
    GetWindowRect(trace, &rect);
    return rect.left >= work.left && rect.bottom <= work.bottom;
  })) << rect.left
      << "," << rect.top;
  EXPECT_EQ(rect.left, work.left);
  EXPECT_EQ(rect.bottom, work.bottom);
  EXPECT_EQ(rect.right - rect.left, 700);
  EXPECT_EQ(rect.bottom - rect.top, 400);
  RECT main{};
  GetWindowRect(window_, &main);
  EXPECT_EQ(main.left, 40);
  EXPECT_EQ(main.top, 30);
  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring settings = ReadFileText(SettingsPath());
  const std::wstring kept = L"[Trace]\r\nCapacity=50000000\r\nLeft=" + std::to_wstring(rect.left) +
                            L"\r\nTop=" + std::to_wstring(rect.top) +
                            L"\r\nWidth=700\r\nHeight=400\r\n";
  EXPECT_NE(settings.find(kept), std::wstring::npos)
      << std::string(settings.begin(), settings.end());
  EXPECT_NE(settings.find(L"[Global]\r\nLeft=40\r\nTop=30\r\n"), std::wstring::npos);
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
  constexpr int kTypes = 0x470;  // the list of file types
  HWND name = FileNameField(dialog);
  ASSERT_NE(name, nullptr);
  HWND types = GetDlgItem(dialog, kTypes);
  ASSERT_NE(types, nullptr);
  const std::vector<std::wstring> offered = ListEntries(dialog, kTypes);
  EXPECT_EQ(offered,
            (std::vector<std::wstring>{
                L"Candump log (*.log)", L"Vector ASCII (*.asc)", L"Wireshark pcapng (*.pcapng)",
                L"Comma-separated values (*.csv)", L"Binary logging format (*.blf)"}));
  // A name is offered: "trace-", the date and the time, ".log".
  std::array<wchar_t, 64> offeredName{};
  // Another process's control: GetWindowText would give its caption only.
  SendMessageW(name, WM_GETTEXT, offeredName.size(), reinterpret_cast<LPARAM>(offeredName.data()));
  const std::wstring suggested = offeredName.data();
  EXPECT_EQ(suggested.size(), std::wstring(L"trace-2027-01-03_183159.log").size());
  EXPECT_EQ(suggested.rfind(L"trace-20", 0), 0U);
  EXPECT_EQ(suggested.find(L".log"), suggested.size() - 4);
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

// A control at any depth under `window`: the save dialog's child template
// is a window of its own inside the dialog.
HWND Descendant(HWND window, int id) {
  struct Search {
    int id;
    HWND found;
  } search{id, nullptr};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (GetDlgCtrlID(child) == s->id) {
          s->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The record dialog's "Split at" fields: filled from the settings, a field
// the dialog cannot take keeps it open with a box that says why, and the
// numbers typed split the recording into numbered files holding every frame
// once, and are remembered.
TEST_F(TraceWindowTest, RecordDialogsSplitFieldsAreCheckedUsedAndRemembered) {
  {
    std::ofstream ini{std::filesystem::path(SettingsPath())};
    ini << "[Trace]\r\nSplitSize=2\r\n";
  }
  StartWithAdapter();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_RECORD, 0), 0);
  HWND dialog = program_->WaitForBox(window_);
  ASSERT_NE(dialog, nullptr) << "no file dialog";
  HWND size = Descendant(dialog, IDC_SPLIT_SIZE);
  HWND time = Descendant(dialog, IDC_SPLIT_TIME);
  ASSERT_NE(size, nullptr) << "no split size field";
  ASSERT_NE(time, nullptr) << "no split time field";
  EXPECT_EQ(WindowText(size), L"2");
  EXPECT_EQ(WindowText(time), L"");
  HWND label = Descendant(dialog, IDC_SPLIT_LABEL);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(WindowText(label), L"S&plit at:");
  // Under the dialog's own fields, and inside it.
  RECT fieldRect{};
  RECT nameRect{};
  RECT dialogRect{};
  GetWindowRect(size, &fieldRect);
  GetWindowRect(FileNameField(dialog), &nameRect);
  GetWindowRect(dialog, &dialogRect);
  EXPECT_GT(fieldRect.top, nameRect.bottom);
  EXPECT_LT(fieldRect.bottom, dialogRect.bottom);

  const std::wstring folder = WorkDir().wstring();
  SetWindowTextW(FileNameField(dialog), (folder + L"\\bus").c_str());
  SetWindowTextW(time, L"1,5");
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  HWND box = program_->WaitForBox(dialog);
  ASSERT_NE(box, nullptr) << "no box for the field it cannot take";
  EXPECT_NE(BoxText(box).find(L"\"1,5\" minutes"), std::wstring::npos) << BoxText(box);
  PressOk(box);
  EXPECT_TRUE(WaitUntil([&] { return IsWindow(box) == FALSE; }));
  EXPECT_TRUE(IsWindow(dialog) != FALSE) << "the dialog closed on a field it cannot take";

  SetWindowTextW(size, L"0.001");  // 1,000 bytes
  SetWindowTextW(time, L"60");
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitUntil([&] { return IsWindow(dialog) == FALSE; })) << "the dialog stayed open";
  constexpr int kFrames = 90;
  for (int i = 0; i < kFrames; ++i) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    sim_.Ok("report " + serial_ + " 0B 000E050901F43FC0000001" + kDigits[(i >> 4) & 15] +
            kDigits[i & 15]);
  }
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_COUNT) == std::to_wstring(kFrames); }))
      << ItemText(window_, IDC_COUNT);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_STOP_RECORD, 0), 0);
  EXPECT_EQ(CloseAndWait(), 0U);
  EXPECT_FALSE(std::filesystem::exists(WorkDir() / L"bus.log"));
  std::vector<int> seen;
  int files = 0;
  for (int number = 1; number < 100; ++number) {
    const std::filesystem::path part =
        WorkDir() /
        (L"bus_0" + std::wstring(number < 10 ? L"0" : L"") + std::to_wstring(number) + L".log");
    if (!std::filesystem::exists(part)) {
      break;
    }
    ++files;
    std::ifstream in(part);
    for (std::string line; std::getline(in, line);) {
      const std::size_t hash = line.find('#');
      ASSERT_NE(hash, std::string::npos) << line;
      seen.push_back(std::stoi(line.substr(hash + 1), nullptr, 16));
    }
  }
  EXPECT_GE(files, 2);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  }
  const std::wstring settings = ReadFileText(SettingsPath());
  EXPECT_NE(settings.find(L"SplitSize=0.001"), std::wstring::npos) << settings;
  EXPECT_NE(settings.find(L"SplitTime=60"), std::wstring::npos) << settings;
}

// The frame of line `i` of the paced replay file, as the bus record shows it.
std::string BusFrame(int i) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("321#") + kDigits[(i >> 4) & 15] + kDigits[i & 15];
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// Answers the common open dialog of "Replay File..." (owned by the trace
// window) with `file`.
void ReplayFromTheMenu(const Program& program, HWND window, HWND trace, const std::wstring& file) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDM_TRACE_REPLAY, 0), 0);
  HWND dialog = program.WaitForBox(trace);
  ASSERT_NE(dialog, nullptr) << "no file dialog over the trace window";
  constexpr int kTypes = 0x470;
  EXPECT_EQ(ListEntries(dialog, kTypes),
            (std::vector<std::wstring>{L"All supported files (*.log;*.asc;*.blf)",
                                       L"Candump log (*.log)", L"Vector ASCII (*.asc)",
                                       L"Binary logging format (*.blf)", L"All files (*.*)"}));
  HWND name = FileNameField(dialog);
  ASSERT_NE(name, nullptr);
  SetWindowTextW(name, file.c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindow(dialog) == FALSE; })) << "the dialog stayed open";
}

// Replay File... with the trace window open: the common open dialog (owned by
// the trace window), then the replay's controls in the trace window: shown
// while it runs, Pause and Resume, Abort. With the box ticked, a file of
// three frames an hour apart goes out at once, and the settings file keeps
// the choice. Each time the simulated bus carries the file's frames, in order.
TEST_F(TraceWindowTest, ReplayShowsItsControlsInTheTraceWindow) {
  StartWithAdapter();
  Click(window_, IDC_INIT);
  {
    // A hundred frames a tenth of a second apart: ten seconds of replay, which
    // the test aborts long before its end.
    std::string lines;
    for (int i = 0; i < 100; ++i) {
      lines.append("(");
      lines.append(std::to_string(1703254800 + i / 10));
      lines.append(".");
      lines.append(std::to_string(i % 10));
      lines.append("00000) tarvik0 ");
      lines.append(BusFrame(i));
      lines.append("\n");
    }
    WriteFileText((WorkDir() / L"replay.log").wstring(), lines);
  }
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  sim_.Ok("keeptraffic 10000");
  ReplayFromTheMenu(*program_, window_, trace, (WorkDir() / L"replay.log").wstring());

  HWND pause = GetDlgItem(trace, IDC_TRACE_REPLAY_PAUSE);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(pause) != FALSE; }))
      << "the replay controls did not show";
  const auto onTheBus = [&] { return Words(sim_.Ok("busframes " + serial_)); };
  EXPECT_TRUE(WaitUntil([&] { return !onTheBus().empty(); })) << "nothing reached the bus";
  EXPECT_NE(IsWindowVisible(GetDlgItem(trace, IDC_TRACE_REPLAY_PROGRESS)), FALSE);
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_REPLAY_PAUSE, BN_CLICKED),
               reinterpret_cast<LPARAM>(pause));
  EXPECT_TRUE(WaitUntil([&] { return WindowText(pause) == L"Resume"; })) << WindowText(pause);
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_REPLAY_PAUSE, BN_CLICKED),
               reinterpret_cast<LPARAM>(pause));
  EXPECT_TRUE(WaitUntil([&] { return WindowText(pause) == L"Pause"; })) << WindowText(pause);
  // The main window's Pause holds the replay, and says so; pressed again, it lets it go on.
  HWND replayText = GetDlgItem(trace, IDC_TRACE_REPLAY_TEXT);
  const auto held = [&] {
    return WindowText(replayText).find(L", held: the adapter is paused") != std::wstring::npos;
  };
  Click(window_, IDC_PAUSE);
  EXPECT_TRUE(WaitUntil(held)) << WindowText(replayText);
  Click(window_, IDC_PAUSE);
  EXPECT_TRUE(WaitUntil([&] { return !held(); })) << WindowText(replayText);
  PostMessageW(trace, WM_COMMAND, MAKEWPARAM(IDC_TRACE_REPLAY_ABORT, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(trace, IDC_TRACE_REPLAY_ABORT)));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(pause) == FALSE; }));
  {
    // Up to the abort, the file's frames in their order, none lost on the way.
    const std::vector<std::string> sent = onTheBus();
    EXPECT_FALSE(sent.empty());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i], BusFrame(static_cast<int>(i))) << "bus frame " << i;
    }
  }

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
  sim_.Ok("keeptraffic 10000");
  ReplayFromTheMenu(*program_, window_, trace, (WorkDir() / L"hours.log").wstring());
  const auto transmitted = [&] {
    std::size_t count = 0;
    for (const Frame& frame : Written()) {
      count += frame.command == 3 ? 1U : 0U;  // TransmitFrame
    }
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return transmitted() == 3; })) << transmitted();
  const std::vector<std::string> hours{"7A1#01", "7A2#02", "7A3#03"};
  EXPECT_TRUE(WaitUntil([&] { return onTheBus() == hours; })) << testing::PrintToString(onTheBus());
  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring settings = ReadFileText(SettingsPath());
  EXPECT_NE(settings.find(L"ReplayFast=1"), std::wstring::npos) << settings;
}

// A file dialog or a box over the trace window is modal to the main window as
// well: were the main window left enabled, its close box would take it away
// while the program waits on in the dialog, and its menu would open a second
// dialog over the first.
TEST_F(TraceWindowTest, DialogsOverTheTraceWindowHoldTheMainWindowToo) {
  StartWithAdapter(L"/Trace");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  const auto mainEnabled = [&] { return IsWindowEnabled(window_) != FALSE; };
  ASSERT_TRUE(mainEnabled());

  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_TRACE_REPLAY, 0), 0);
  HWND dialog = program_->WaitForBox(trace);
  ASSERT_NE(dialog, nullptr) << "no file dialog over the trace window";
  EXPECT_FALSE(mainEnabled()) << "the main window takes input under the file dialog";
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindow(dialog) == FALSE; })) << "the dialog stayed open";
  EXPECT_TRUE(WaitUntil(mainEnabled)) << "the main window stays disabled";

  // A file that cannot be replayed: the box that says so is over the trace window.
  const std::wstring notes = (WorkDir() / L"notes.txt").wstring();
  WriteFileText(notes, "(1703254800.000000) tarvik0 123#01\n");
  ReplayFromTheMenu(*program_, window_, trace, notes);
  HWND box = program_->WaitForBox(trace);
  ASSERT_NE(box, nullptr) << "no box over the trace window";
  EXPECT_NE(BoxText(box).find(L"Cannot replay"), std::wstring::npos) << BoxText(box);
  EXPECT_FALSE(mainEnabled()) << "the main window takes input under the box";
  PressOk(box);
  EXPECT_TRUE(WaitUntil(mainEnabled)) << "the main window stays disabled";
  EXPECT_EQ(CloseAndWait(), 0U);
}

// A file name is shown as it is: the "&" of "R&D.log" in the status line is
// no underlined letter, and Alt+D is no key that takes the focus to the
// control after the status line (round to the filter field).
TEST_F(TraceWindowTest, AnAmpersandInAFileNameIsShownAndIsNoKey) {
  StartWithAdapter(L"/Trace /Record R&D.log");
  HWND trace = FindTraceWindow(program_->ProcessId());
  ASSERT_NE(trace, nullptr);
  HWND status = GetDlgItem(trace, IDC_TRACE_STATUS);
  ASSERT_TRUE(WaitUntil([&] {
    return WindowText(status).find(L"Recording: R") != std::wstring::npos;
  })) << WindowText(status);
  SharedInput input(trace);
  ASSERT_TRUE(input.Attached()) << "the program's input state cannot be shared";
  EXPECT_TRUE(KeyMoves(input, trace, GetDlgItem(trace, IDC_TRACE_ROWS),
                       GetDlgItem(trace, IDC_TRACE_TABS), Key::AltDThenTab));
  EXPECT_EQ(CloseAndWait(), 0U);
  EXPECT_TRUE(FileExists((WorkDir() / L"R&D.log").wstring()));
}

// A recording that stops on a write error says why in a box, also while the
// trace window (whose poll looks at the recording) was never opened.
TEST_F(TraceWindowTest, AWriteErrorIsToldWithTheTraceWindowClosed) {
  const std::wstring full = WindowsPath(TARVIK_E2E_FULL_DISK);
  StartWithAdapter(L"/Record \"" + full + L"\"");
  Click(window_, IDC_INIT);
  HWND box = program_->WaitForBox(window_);
  ASSERT_NE(box, nullptr) << "no box over the main window";
  EXPECT_NE(BoxText(box).find(L"stopped: "), std::wstring::npos) << BoxText(box);
  PressOk(box);
  EXPECT_TRUE(WaitUntil([&] { return program_->FindBox(window_) == nullptr; }));
  // Told once.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(program_->FindBox(window_), nullptr);
  EXPECT_EQ(CloseAndWait(), 0U);
}

}  // namespace
}  // namespace tarvik::e2e
