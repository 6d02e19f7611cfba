// The trace window in-process on the real main dialog (template 101 with menu
// 103): the dialog's menu bar with the "Trace" popup, the trace window that
// the host opens over a trace controller, a million rows in its virtual list,
// and its end with the dialog.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "layers/TraceWindowTesting.h"
#include "link/LinkState.h"
#include "platform/win32/TraceWindowIds.h"
#include "platform/win32/Win32TraceHost.h"
#include "platform/win32/Win32Window.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"

namespace tarvik::win32 {
namespace {

TEST(TraceWindowLayerTest, MenuTraceWindowAMillionRowsAndTheEndWithTheDialog) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  Win32Window window(instance);
  Win32TraceHost host(instance, window);
  // Host and controller point at each other, and both links must stand before the dialog runs.
  host.SetController(&trace);
  trace.SetHost(&host);
  HWND traceWindow = nullptr;

  bool shown = false;
  const INT_PTR result =
      RunModalDialog(instance, window, [&](UINT message, WPARAM, LPARAM, std::intptr_t& answer) {
        answer = 0;
        // The test's work is done inside the modal loop, at the first WM_SHOWWINDOW. PumpUntil
        // dispatches messages that can come back into this handler, and the flag keeps the work
        // from starting a second time.
        if (message != WM_SHOWWINDOW || shown) {
          return message == WM_INITDIALOG;
        }
        shown = true;
        HWND dialog = window.Handle();
        HMENU bar = GetMenu(dialog);
        EXPECT_EQ(GetMenuItemCount(bar), 3);
        EXPECT_EQ(MenuText(bar, 0), L"&File");
        EXPECT_EQ(MenuText(bar, 1), L"&Trace");
        EXPECT_EQ(MenuText(bar, 2), L"&Help");
        HMENU popup = GetSubMenu(bar, 1);
        EXPECT_EQ(GetMenuItemCount(popup), 4);
        EXPECT_EQ(GetMenuItemID(popup, 0), static_cast<UINT>(IDM_TRACE_SHOW));
        EXPECT_EQ(MenuText(popup, 0), L"&Show Trace Window");

        host.ShowTraceWindow();
        traceWindow = OwnTraceWindow();
        EXPECT_NE(traceWindow, nullptr);
        // ASSERT_NE returns without a value, which this lambda cannot do. Ending the dialog with 1
        // leaves the loop and fails the check of the result below.
        if (traceWindow == nullptr) {
          window.EndDialog(1);
          return true;
        }
        EXPECT_EQ(GetWindow(traceWindow, GW_OWNER), dialog);
        EXPECT_NE(IsWindowVisible(traceWindow), FALSE);
        HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);

        // A full store: the list is told the count and asks for what it shows.
        const std::size_t capacity = trace.Store().Capacity();
        trace::TraceRecord record;
        record.hostTimeUs = SystemClock().WallTimeUs();
        record.length = 1;
        record.present = 1;
        // The ids run through 0x100 to 0x10F again and again. As the capacity is a multiple of 16,
        // the last record has 0x100 + 15, the "10F" expected below.
        for (std::size_t i = 0; i < capacity; ++i) {
          record.id = static_cast<std::uint32_t>(0x100 + i % 16);
          record.data[0] = static_cast<std::uint8_t>(i);
          trace.Store().Append(record);
        }
        // The records went straight into the store; the list learns of them only while messages
        // are served, hence the wait.
        EXPECT_TRUE(PumpUntil([&] { return Count(rows) == static_cast<int>(capacity); }))
            << Count(rows);
        EXPECT_EQ(
            Cell(rows, static_cast<int>(capacity) - 1, static_cast<int>(trace::TraceColumn::Id)),
            L"10F");
        HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
        EXPECT_TRUE(PumpUntil([&] { return Count(ids) == 16; })) << Count(ids);

        // The filter field narrows both lists.
        SetWindowTextW(GetDlgItem(traceWindow, IDC_TRACE_FILTER), L"100-103");
        // Four of the 16 ids pass the filter, so a quarter of the rows stay. Both counts are
        // awaited together because the lists need not change at the same moment.
        EXPECT_TRUE(PumpUntil([&] {
          return Count(rows) == static_cast<int>(capacity / 4) && Count(ids) == 4;
        })) << Count(rows)
            << " " << Count(ids);
        window.EndDialog(0);
        return true;
      });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(traceWindow)) << "the trace window goes with the dialog";
  // Locals are destroyed in reverse order, so the host goes before the controller, which must not
  // be left pointing at it.
  trace.SetHost(nullptr);
}

bool LastRowInSight(HWND list) {
  const auto top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const auto perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  return Count(list) > 0 && top + perPage >= Count(list);
}

void Append(TraceController& trace, std::size_t count) {
  trace::TraceRecord record;
  record.hostTimeUs = SystemClock().WallTimeUs();
  record.length = 1;
  record.present = 1;
  for (std::size_t i = 0; i < count; ++i) {
    record.id = static_cast<std::uint32_t>(0x100 + i % 16);
    trace.Store().Append(record);
  }
}

// The chronological list follows the newest row when the window opens on
// rows already held and after the other view was in front, stays where the
// user scrolled it, and follows again once scrolled back to the end.
TEST(TraceWindowLayerTest, ChronologicalListFollowsTheNewestRowUntilScrolledAway) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  Append(trace, 5000);

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    HWND tabs = GetDlgItem(traceWindow, IDC_TRACE_TABS);
    EXPECT_TRUE(PumpUntil([&] { return Count(rows) == 5000 && LastRowInSight(rows); }))
        << Count(rows) << " rows, top " << SendMessageW(rows, LVM_GETTOPINDEX, 0, 0);

    // Rows that come while the other view is in front.
    SendMessageW(tabs, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(ids) != FALSE; }));
    Append(trace, 3000);
    EXPECT_TRUE(PumpUntil([&] { return Count(rows) == 8000; })) << Count(rows);
    SendMessageW(tabs, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(rows) != FALSE && LastRowInSight(rows); }))
        << "top " << SendMessageW(rows, LVM_GETTOPINDEX, 0, 0);

    // Scrolled to the top (the list's own message, as its scroll bar and keys
    // move it), the list stays there as rows come.
    SendMessageW(rows, LVM_ENSUREVISIBLE, 0, FALSE);
    PumpAWhile();
    Append(trace, 1000);
    EXPECT_TRUE(PumpUntil([&] { return Count(rows) == 9000; })) << Count(rows);
    PumpAWhile();
    EXPECT_EQ(SendMessageW(rows, LVM_GETTOPINDEX, 0, 0), 0);

    // Back at the end, it follows again.
    SendMessageW(rows, LVM_ENSUREVISIBLE, static_cast<WPARAM>(Count(rows) - 1), FALSE);
    PumpAWhile();
    Append(trace, 1000);
    EXPECT_TRUE(PumpUntil([&] { return Count(rows) == 10000 && LastRowInSight(rows); }))
        << Count(rows) << " rows, top " << SendMessageW(rows, LVM_GETTOPINDEX, 0, 0);

    // A row clicked (the list tells its parent so) stops the following
    // there; End follows again.
    const auto notify = [&](UINT code, WORD key) {
      NMLVKEYDOWN message{};
      message.hdr.hwndFrom = rows;
      message.hdr.idFrom = IDC_TRACE_ROWS;
      message.hdr.code = code;
      message.wVKey = key;
      SendMessageW(traceWindow, WM_NOTIFY, IDC_TRACE_ROWS, reinterpret_cast<LPARAM>(&message));
    };
    notify(NM_CLICK, 0);
    const LRESULT clickedTop = SendMessageW(rows, LVM_GETTOPINDEX, 0, 0);
    Append(trace, 1000);
    EXPECT_TRUE(PumpUntil([&] { return Count(rows) == 11000; })) << Count(rows);
    PumpAWhile();
    EXPECT_EQ(SendMessageW(rows, LVM_GETTOPINDEX, 0, 0), clickedTop);
    notify(LVN_KEYDOWN, VK_END);
    Append(trace, 1000);
    EXPECT_TRUE(PumpUntil([&] { return Count(rows) == 12000 && LastRowInSight(rows); }))
        << Count(rows) << " rows, top " << SendMessageW(rows, LVM_GETTOPINDEX, 0, 0);
  });
}

// Records 0x100 + i % 16 with the number `from + i` in their first two bytes.
void AppendNumbered(TraceController& trace, std::size_t from, std::size_t count) {
  trace::TraceRecord record;
  record.hostTimeUs = SystemClock().WallTimeUs();
  record.length = 2;
  record.present = 2;
  for (std::size_t i = from; i < from + count; ++i) {
    record.id = static_cast<std::uint32_t>(0x100 + i % 16);
    record.data[0] = static_cast<std::uint8_t>(i >> 8);
    record.data[1] = static_cast<std::uint8_t>(i);
    trace.Store().Append(record);
  }
}

std::wstring DataOf(HWND list, int row) {
  return Cell(list, row, static_cast<int>(trace::TraceColumn::Data));
}

std::vector<int> Selected(HWND list) {
  std::vector<int> rows;
  for (int row = -1;
       (row = static_cast<int>(
            SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) != -1;) {
    rows.push_back(row);
  }
  return rows;
}

// With the store full, every record that comes pushes the oldest out and the
// rows move up by as many. A list the user scrolled away or paused keeps
// showing the records it showed, and the selected rows stay on their records
// (the ones Copy then copies), as long as those are held.
TEST(TraceWindowLayerTest, FullStoreKeepsTheRowsInSightAndTheSelectionOnTheirRecords) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  trace.Settings().capacity = trace::TraceStore::kMinCapacity;
  const std::size_t capacity = trace.Store().Capacity();
  std::size_t appended = capacity;
  AppendNumbered(trace, 0, appended);

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
    EXPECT_TRUE(PumpUntil([&] { return LastRowInSight(rows); }));

    // Scrolled up to row 500, rows 510 and 520 selected.
    SendMessageW(rows, LVM_ENSUREVISIBLE, 0, FALSE);
    SendMessageW(rows, LVM_ENSUREVISIBLE, 500, FALSE);
    PumpAWhile();
    const auto top = [&] { return static_cast<int>(SendMessageW(rows, LVM_GETTOPINDEX, 0, 0)); };
    const int scrolledTop = top();
    const std::wstring topData = DataOf(rows, scrolledTop);
    LVITEMW select{};
    select.stateMask = LVIS_SELECTED;
    select.state = LVIS_SELECTED;
    SendMessageW(rows, LVM_SETITEMSTATE, 510, reinterpret_cast<LPARAM>(&select));
    SendMessageW(rows, LVM_SETITEMSTATE, 520, reinterpret_cast<LPARAM>(&select));
    const std::vector<std::wstring> selectedData{DataOf(rows, 510), DataOf(rows, 520)};

    AppendNumbered(trace, appended, 100);
    appended += 100;
    EXPECT_TRUE(PumpUntil([&] { return top() == scrolledTop - 100; }))
        << "top " << top() << ", was " << scrolledTop;
    EXPECT_EQ(DataOf(rows, top()), topData);
    const std::vector<int> selected = Selected(rows);
    EXPECT_EQ(selected.size(), 2U);
    for (std::size_t i = 0; i < std::min<std::size_t>(selected.size(), 2); ++i) {
      EXPECT_EQ(DataOf(rows, selected[i]), selectedData[i]) << "selected row " << selected[i];
    }

    // Paused at the newest rows, the list stays on them too.
    SendMessageW(rows, LVM_ENSUREVISIBLE, static_cast<WPARAM>(capacity - 1), FALSE);
    CheckDlgButton(traceWindow, IDC_TRACE_PAUSE, BST_CHECKED);
    PumpAWhile();
    const int pausedTop = top();
    const std::wstring pausedData = DataOf(rows, pausedTop);
    AppendNumbered(trace, appended, 200);
    appended += 200;
    EXPECT_TRUE(PumpUntil([&] { return top() == pausedTop - 200; }))
        << "top " << top() << ", was " << pausedTop;
    EXPECT_EQ(DataOf(rows, top()), pausedData);
  });
}

// The first and the last row of `control` that hold dark pixels as the
// control draws itself (-1, -1: none): where its text is.
std::pair<int, int> InkRows(HWND control) {
  RECT area{};
  GetClientRect(control, &area);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, area.right, area.bottom);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  // What the control leaves unpainted stays white.
  FillRect(memory, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  PrintWindow(control, memory, PW_CLIENTONLY);
  int first = -1;
  int last = -1;
  for (int y = 0; y < area.bottom; ++y) {
    for (int x = 0; x < area.right; ++x) {
      const COLORREF colour = GetPixel(memory, x, y);
      if (GetRValue(colour) + GetGValue(colour) + GetBValue(colour) < 3 * 96) {
        first = first < 0 ? y : first;
        last = y;
        break;
      }
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return {first, last};
}

// What the text takes in height.
int InkHeight(HWND control) {
  const auto [first, last] = InkRows(control);
  return first < 0 ? 0 : last - first + 1;
}

int LineHeight(HWND control) {
  HDC context = GetDC(control);
  const HGDIOBJ old =
      SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW text{};
  GetTextMetricsW(context, &text);
  SelectObject(context, old);
  ReleaseDC(control, context);
  return text.tmHeight;
}

// The trace window's place and size from the settings file, on the screen
// there is (Xvfb's one monitor under the test runner): a place far off (a
// monitor since unplugged) is moved into the work area, a size beyond the
// screen is cut to it, a place partly in sight stays as written, and the
// settings then hold what the window has. With no place saved, the window
// opens beside the main window, not over it.
TEST(TraceWindowLayerTest, ThePlaceFromTheSettingsIsKeptOnAScreen) {
  RECT work{};
  ASSERT_NE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0), FALSE);
  const LONG workWidth = work.right - work.left;
  const LONG workHeight = work.bottom - work.top;
  struct Case {
    const char* what;
    std::int32_t left, top, width, height;
    // What the window gets; width 0: only "inside the work area" is checked.
    RECT expected;
  };
  const std::vector<Case> cases{
      {"far off",
       -30000,
       30000,
       700,
       400,
       {work.left, work.bottom - 400, work.left + 700, work.bottom}},
      {"larger than the screen", work.left, work.top, 32767, 32767, work},
      {"partly off the left edge",
       work.left - 100,
       work.top + 40,
       700,
       400,
       {work.left - 100, work.top + 40, work.left + 600, work.top + 440}},
      {"not saved yet", 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimDriver sim;
    LinkState link;
    TraceController trace(sim, link, SystemClock());
    trace.Settings().left = c.left;
    trace.Settings().top = c.top;
    trace.Settings().width = c.width;
    trace.Settings().height = c.height;
    InTraceWindow(trace, [&](HWND traceWindow) {
      RECT rect{};
      GetWindowRect(traceWindow, &rect);
      if (c.expected.right != 0) {
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
      } else {
        EXPECT_GE(rect.left, work.left);
        EXPECT_GE(rect.top, work.top);
        EXPECT_LE(rect.right, work.right);
        EXPECT_LE(rect.bottom, work.bottom);
        RECT main{};
        GetWindowRect(GetWindow(traceWindow, GW_OWNER), &main);
        RECT both{};
        // The screen under the tests is wide enough for both side by side.
        ASSERT_GE(workWidth, 1280);
        ASSERT_GE(workHeight, 600);
        EXPECT_EQ(IntersectRect(&both, &rect, &main), FALSE)
            << "over the main window: " << rect.left << "," << rect.top << " main " << main.right;
      }
      // What is kept is what the window has.
      const TraceSettings& kept = trace.Settings();
      EXPECT_EQ(kept.left, rect.left);
      EXPECT_EQ(kept.top, rect.top);
      EXPECT_EQ(kept.width, rect.right - rect.left);
      EXPECT_EQ(kept.height, rect.bottom - rect.top);
    });
  }
}

// A key pressed on a control with `held` keys down, as the control reads them.
void PressKey(HWND control, WPARAM key, std::initializer_list<int> held) {
  std::array<BYTE, 256> state{};
  GetKeyboardState(state.data());
  for (const int down : held) {
    state[static_cast<std::size_t>(down)] = 0x80;
  }
  SetKeyboardState(state.data());
  SendMessageW(control, WM_KEYDOWN, key, 0);
  SendMessageW(control, WM_KEYUP, key, 0);
  for (const int down : held) {
    state[static_cast<std::size_t>(down)] = 0;
  }
  SetKeyboardState(state.data());
}

int SelectedCount(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
}

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (OpenClipboard(owner) != FALSE) {
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
        text = chars;
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
  }
  return text;
}

// Ctrl+A selects every row of the list in front, and Copy takes them all;
// the keys that select and deselect a range (Shift+End, Home) still do on a
// list long enough for its drawing to be held meanwhile.
TEST(TraceWindowLayerTest, CtrlASelectsEveryRowAndCopyTakesThemAll) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  constexpr int kRows = 3000;
  Append(trace, kRows);

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND rows = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
    ASSERT_TRUE(PumpUntil([&] { return Count(rows) == kRows; })) << Count(rows);
    SendMessageW(GetDlgItem(traceWindow, IDC_TRACE_PAUSE), BM_SETCHECK, BST_CHECKED, 0);
    SetFocus(rows);
    PressKey(rows, 'A', {VK_CONTROL});
    EXPECT_EQ(SelectedCount(rows), kRows);
    SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDC_TRACE_COPY, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(traceWindow, IDC_TRACE_COPY)));
    const std::wstring copied = ClipboardText(traceWindow);
    EXPECT_EQ(std::count(copied.begin(), copied.end(), L'\n'), kRows);
    EXPECT_EQ(copied.substr(copied.size() - 2), L"\r\n");

    PressKey(rows, VK_HOME, {});
    EXPECT_EQ(SelectedCount(rows), 1);
    PressKey(rows, VK_END, {VK_SHIFT});
    EXPECT_EQ(SelectedCount(rows), kRows);
    PressKey(rows, VK_HOME, {});
    EXPECT_EQ(SelectedCount(rows), 1);

    // The by-identifier list takes Ctrl+A too.
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    SendMessageW(GetDlgItem(traceWindow, IDC_TRACE_TABS), WM_KEYDOWN, VK_RIGHT, 0);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(ids) != FALSE && Count(ids) == 16; }));
    PressKey(ids, 'A', {VK_CONTROL});
    EXPECT_EQ(SelectedCount(ids), 16);
  });
}

// A name Windows keeps for a device, chosen in the Record or the Replay
// dialog, is refused with the reason, in the box (recording) or in the status
// line (a replay reads its file on its own thread): before, a recording to
// aux.asc wrote nowhere and said nothing.
TEST(TraceWindowLayerTest, RecordAndReplayRefuseAReservedDeviceName) {
  constexpr wchar_t kReason[] = L"a reserved device name on Windows";
  for (const wchar_t* name : {L"aux.asc", L"NUL.log", L"com1.log"}) {
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    sim::SimDriver sim;
    LinkState link;
    TraceController trace(sim, link, SystemClock());
    AnswersHost host{std::filesystem::path(name)};
    trace.SetHost(&host);
    EXPECT_TRUE(trace.OnCommand(IDM_TRACE_RECORD));
    ASSERT_EQ(host.messages.size(), 1U);
    EXPECT_NE(host.messages[0].find(kReason), std::wstring::npos);
    EXPECT_EQ(trace.Recording().state, RecordingStatus::State::Idle);

    // An adapter there and Init done, as a replay needs.
    link.devicePresent = 1;
    trace.SetBitRate(500000);
    trace.SetBusRunning(true);
    EXPECT_TRUE(trace.OnCommand(IDM_TRACE_REPLAY));
    EXPECT_TRUE(PumpUntil([&] {
      return trace.Replay().state == ReplayStatus::State::Failed || host.messages.size() > 1;
    }));
    const std::wstring said = host.messages.size() > 1 ? host.messages[1] : trace.StatusText();
    EXPECT_NE(said.find(kReason), std::wstring::npos) << std::string(said.begin(), said.end());
    trace.SetHost(nullptr);
  }
}

// The status line at the window's first size holds the figures and, after a
// replay, the lines it skipped: longer than the line is wide, the text goes
// on in a second line rather than being cut at the window's edge.
TEST(TraceWindowLayerTest, TheStatusLineShowsALongTextWhole) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND status = GetDlgItem(traceWindow, IDC_TRACE_STATUS);
    SetWindowTextW(status,
                   L"Frames: 331   Errors: 0   43 frames/s   Bus load: 4.9 %   Dropped: 0   "
                   L"Replay done: 3 sent, 3 lines skipped: line 2 (no time stamp in "
                   L"parentheses), line 3 (identifier is not 3 or 8 hexadecimal digits), "
                   L"line 5 (unreadable time stamp)");
    // Cut at the edge, the text would be one line high.
    EXPECT_GT(InkHeight(status), LineHeight(status));

    // Longer than the lines it has room for: the last of them ends in an
    // ellipsis, and no line is drawn cut in half at the bottom.
    RECT area{};
    GetClientRect(status, &area);
    const int whole = area.bottom / LineHeight(status);
    std::wstring longer;
    for (int i = 0; i < 40; ++i) {
      longer += L"line " + std::to_wstring(i) + L" (unreadable time stamp), ";
    }
    SetWindowTextW(status, longer.c_str());
    const auto [first, last] = InkRows(status);
    EXPECT_GE(first, 0);
    EXPECT_LT(last, whole * LineHeight(status));
    EXPECT_GT(last, (whole - 1) * LineHeight(status));

    // The whole text is in the line's tip.
    std::wstring tip;
    for (HWND tips = nullptr;
         tip.empty() &&
         (tips = FindWindowExW(nullptr, tips, L"tooltips_class32", nullptr)) != nullptr;) {
      DWORD process = 0;
      GetWindowThreadProcessId(tips, &process);
      if (process != GetCurrentProcessId()) {
        continue;  // a pointer of ours means nothing there
      }
      std::array<wchar_t, 1024> text{};
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      tool.hwnd = traceWindow;
      tool.uId = reinterpret_cast<UINT_PTR>(status);
      tool.lpszText = text.data();
      SendMessageW(tips, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
      tip = text.data();
    }
    EXPECT_EQ(tip, trace.StatusText());
  });
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A replay held by the adapter's pause, with a long wait after it: the
// replay bar's text is as wide as it needs, before the progress bar, not cut
// under it ("held: the adapter is pausec").
TEST(TraceWindowLayerTest, TheReplayTextTakesTheWidthItNeeds) {
  sim::SimDriver sim;
  sim::AddDemoScenario(sim);
  LinkState link;
  FT_HANDLE handle = nullptr;
  ASSERT_EQ(sim.OpenEx(const_cast<char*>(sim::kDemoSerial), FT_OPEN_BY_SERIAL_NUMBER, &handle),
            FT_OK);
  link.deviceHandle = handle;
  link.devicePresent = 1;
  TraceController trace(sim, link, SystemClock());
  trace.SetBusRunning(true);
  trace.SetReplayEchoWait(std::chrono::minutes(1));
  trace.SetAdapterPaused(true);
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::filesystem::path file =
      std::filesystem::path(folder) /
      ("tarvik-held-" + std::to_string(GetCurrentProcessId()) + ".log");
  {
    std::ofstream out(file, std::ios::binary);
    out << "(1000000000.000000) can0 321#11\n(1990000000.000000) can0 322#22\n";
  }
  ASSERT_TRUE(trace.StartReplay(file));

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND text = GetDlgItem(traceWindow, IDC_TRACE_REPLAY_TEXT);
    EXPECT_TRUE(PumpUntil([&] {
      return IsWindowVisible(text) != FALSE &&
             WindowText(text).find(L", held: the adapter is paused") != std::wstring::npos;
    })) << WindowText(text);
    const std::wstring shown = WindowText(text);
    HDC context = GetDC(text);
    const HGDIOBJ old =
        SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(text, WM_GETFONT, 0, 0)));
    SIZE needed{};
    GetTextExtentPoint32W(context, shown.c_str(), static_cast<int>(shown.size()), &needed);
    SelectObject(context, old);
    ReleaseDC(text, context);
    RECT place{};
    GetWindowRect(text, &place);
    RECT bar{};
    GetWindowRect(GetDlgItem(traceWindow, IDC_TRACE_REPLAY_PROGRESS), &bar);
    EXPECT_GE(place.right - place.left, needed.cx) << shown;
    EXPECT_LE(place.right, bar.left) << "the progress bar lies over the text";
  });
  trace.AbortReplay();
  std::filesystem::remove(file);
  sim.Close(handle);
}

// The max gap field shows the setting and sets it as it is typed: digits
// only, empty for no limit.
TEST(TraceWindowLayerTest, TheMaxGapFieldSetsTheReplaysMaxGap) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  trace.SetReplayMaxGap(30);
  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND field = GetDlgItem(traceWindow, IDC_TRACE_MAX_GAP);
    ASSERT_NE(field, nullptr);
    std::array<wchar_t, 16> text{};
    GetWindowTextW(field, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::wstring(text.data()), L"30");
    SetWindowTextW(field, L"120");
    EXPECT_EQ(trace.ReplayMaxGap(), 120);
    SetWindowTextW(field, L"");
    EXPECT_EQ(trace.ReplayMaxGap(), 0);
    EXPECT_NE(GetWindowLongPtrW(field, GWL_STYLE) & ES_NUMBER, 0);
  });
}

// The by-identifier rows are sorted by identifier: one that is seen for the
// first time comes in between the others. The selected row stays on its
// identifier (the one Copy takes), not on its place.
TEST(TraceWindowLayerTest, ByIdentifierSelectionStaysOnItsIdentifier) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  const auto append = [&](std::uint32_t id) {
    trace::TraceRecord record;
    record.hostTimeUs = SystemClock().WallTimeUs();
    record.id = id;
    trace.Store().Append(record);
  };
  append(0x100);
  append(0x300);

  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    SendMessageW(GetDlgItem(traceWindow, IDC_TRACE_TABS), WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(ids) != FALSE && Count(ids) == 2; }));
    const int idColumn = static_cast<int>(trace::IdColumn::Id);
    LVITEMW select{};
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ids, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    EXPECT_EQ(Cell(ids, 1, idColumn), L"300");

    append(0x200);
    EXPECT_TRUE(PumpUntil([&] { return Count(ids) == 3; })) << Count(ids);
    const std::vector<int> selected = Selected(ids);
    EXPECT_EQ(selected.size(), 1U);
    if (!selected.empty()) {
      EXPECT_EQ(Cell(ids, selected[0], idColumn), L"300") << "selected row " << selected[0];
    }

    // A click on the Count heading: 300, seen most often, first once it is
    // clicked again; the selection goes along, and the arrow is on Count.
    append(0x300);
    append(0x300);
    append(0x100);
    const int countColumn = static_cast<int>(trace::IdColumn::Count);
    EXPECT_TRUE(PumpUntil([&] { return Cell(ids, 2, countColumn) == L"3"; }));
    const auto clickHeading = [&] {
      NMLISTVIEW click{};
      click.hdr.hwndFrom = ids;
      click.hdr.idFrom = IDC_TRACE_IDS;
      click.hdr.code = LVN_COLUMNCLICK;
      click.iItem = -1;
      click.iSubItem = countColumn;
      SendMessageW(traceWindow, WM_NOTIFY, IDC_TRACE_IDS, reinterpret_cast<LPARAM>(&click));
    };
    clickHeading();
    clickHeading();
    EXPECT_EQ(Cell(ids, 0, idColumn), L"300");
    EXPECT_EQ(Cell(ids, 1, idColumn), L"100");
    EXPECT_EQ(Cell(ids, 2, idColumn), L"200");
    EXPECT_EQ(Selected(ids), std::vector<int>{0});
    HDITEMW heading{};
    heading.mask = HDI_FORMAT;
    SendMessageW(ListView_GetHeader(ids), HDM_GETITEMW, countColumn,
                 reinterpret_cast<LPARAM>(&heading));
    EXPECT_NE(heading.fmt & HDF_SORTDOWN, 0);

    // Each heading has its tip; the by-identifier period's names its clock.
    const std::wstring tipClass = L"tooltips_class32";
    std::wstring periodTip;
    for (HWND tips = nullptr;
         periodTip.empty() &&
         (tips = FindWindowExW(nullptr, tips, tipClass.c_str(), nullptr)) != nullptr;) {
      DWORD process = 0;
      GetWindowThreadProcessId(tips, &process);
      if (process != GetCurrentProcessId()) {
        continue;  // a pointer of ours means nothing there
      }
      std::array<wchar_t, 512> text{};
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      tool.hwnd = ListView_GetHeader(ids);
      tool.uId = static_cast<UINT_PTR>(trace::IdColumn::Period);
      tool.lpszText = text.data();
      SendMessageW(tips, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
      periodTip = text.data();
    }
    EXPECT_NE(periodTip.find(L"computer's clock"), std::wstring::npos) << periodTip;

    // A column made wider moves the tips of the headings after it along.
    HWND idHeader = ListView_GetHeader(ids);
    // As a drag of its edge does: the heading is changed, the list hears it.
    HDITEMW wider{};
    wider.mask = HDI_WIDTH;
    wider.cxy = 300;
    SendMessageW(idHeader, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&wider));
    PumpAWhile();
    RECT dataHeading{};
    Header_GetItemRect(idHeader, static_cast<int>(trace::IdColumn::Data), &dataHeading);
    bool moved = false;
    for (HWND tips = nullptr; !moved && (tips = FindWindowExW(nullptr, tips, L"tooltips_class32",
                                                              nullptr)) != nullptr;) {
      DWORD process = 0;
      GetWindowThreadProcessId(tips, &process);
      if (process != GetCurrentProcessId()) {
        continue;
      }
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      tool.hwnd = idHeader;
      tool.uId = static_cast<UINT_PTR>(trace::IdColumn::Data);
      if (SendMessageW(tips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE) {
        moved = tool.rect.left == dataHeading.left && tool.rect.right == dataHeading.right;
      }
    }
    EXPECT_TRUE(moved) << "the Data heading's tip stayed where the heading was";
  });
}

}  // namespace
}  // namespace tarvik::win32
