// The signal plot window in-process under Wine: opened from the trace
// window's Trace menu, a signal ticked in its list plotted from the store's
// frames and painted in its colour, the wheel, a drag and a box moving the
// view, the pointer read out, and both exports written (the PNG through
// the GDI painter and our encoder).
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/Clock.h"
#include "layers/TraceWindowTesting.h"
#include "link/LinkState.h"
#include "platform/win32/PlotWindowIds.h"
#include "platform/win32/Win32PlotWindow.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "trace/TraceRecord.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

// The identifier 256 is the 0x100 that Engine() stores, so each frame decodes as this message.
// Both signals are unsigned bytes: Speed is data byte 0 as it stands, Temp is data byte 1 less 40,
// so a raw 200 reads as 160 degC. The tests count on exactly two signals.
constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BO_ 256 Engine: 2 X\n"
    " SG_ Speed : 0|8@1+ (1,0) [0|0] \"rpm\" X\n"
    " SG_ Temp : 8|8@1+ (1,-40) [0|0] \"degC\" X\n";

// Builds the path only, no file is made. The process id keeps two runs at the same time apart;
// within one run the same name gives the same path, so each test uses its own names.
std::filesystem::path TempFile(const std::string& name) {
  std::array<wchar_t, MAX_PATH> folder{};
  GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  return std::filesystem::path(folder.data()) /
         ("tarvik-plot-" + std::to_string(GetCurrentProcessId()) + "-" + name);
}

// Frames lie 10 ms apart, so 600 of them span 5.99 s. The remainder by 200 keeps both bytes in
// range and draws opposite sawtooths: frame 250 holds 50 and 150, which is 50 rpm and 110 degC.
trace::TraceRecord Engine(int frame) {
  trace::TraceRecord record;
  record.hostTimeUs = 1'703'254'800'000'000LL + frame * 10'000LL;
  record.id = 0x100;
  record.length = record.present = 2;
  record.data[0] = static_cast<std::uint8_t>(frame % 200);
  record.data[1] = static_cast<std::uint8_t>(200 - frame % 200);
  return record;
}

// Binary mode keeps the bytes as written; in text mode Windows would turn the CSV's \r\n into \n
// and could stop early in the PNG.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels of the canvas, as shown, in `colour` (0xRRGGBB).
int CountColour(HWND canvas, std::uint32_t colour) {
  RECT area{};
  GetClientRect(canvas, &area);
  HDC context = GetDC(canvas);
  HDC memory = CreateCompatibleDC(context);
  // Made compatible with the canvas's context, not with the memory one: a new memory context holds
  // a monochrome bitmap, and a bitmap matched to it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(context, area.right, area.bottom);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  // Copies what the canvas has already painted and asks for no repaint, so a caller must let the
  // painting finish first.
  BitBlt(memory, 0, 0, area.right, area.bottom, context, 0, 0, SRCCOPY);
  // A COLORREF holds its bytes as 0x00BBGGRR, so the parts are taken out and put in again:
  // 0x102030 becomes 0x302010. Only exact matches count below, not blended shades.
  const COLORREF want = RGB((colour >> 16U) & 0xFFU, (colour >> 8U) & 0xFFU, colour & 0xFFU);
  int count = 0;
  for (int y = 0; y < area.bottom; y += 1) {
    for (int x = 0; x < area.right; x += 1) {
      count += GetPixel(memory, x, y) == want ? 1 : 0;
    }
  }
  // A bitmap can't be deleted while it is selected into a context, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(canvas, context);
  return count;
}

TEST(PlotWindowLayerTest, ATickedSignalIsPaintedMovedReadOutAndExported) {
  const std::filesystem::path database = TempFile("car.dbc");
  const std::filesystem::path csv = TempFile("plot.csv");
  const std::filesystem::path png = TempFile("plot.png");
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // LoadDatabase reads it.
  std::ofstream(database, std::ios::binary) << kDbc;
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  ASSERT_TRUE(trace.LoadDatabase(database));
  // Stored before any window exists, so the plot can get these frames only from the store's
  // history.
  for (int frame = 0; frame < 600; ++frame) {
    trace.Store().Append(Engine(frame));
  }

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  Win32Window window(instance);
  Win32TraceHost host(instance, window);
  host.SetController(&trace);
  trace.SetHost(&host);
  bool shown = false;
  RunModalDialog(instance, window, [&](UINT message, WPARAM, LPARAM, std::intptr_t& answer) {
    answer = 0;
    // The steps run on the first WM_SHOWWINDOW alone; the flag keeps a later one, such as that of
    // the dialog being hidden, from running them again.
    if (message != WM_SHOWWINDOW || shown) {
      return message == WM_INITDIALOG;
    }
    shown = true;
    host.ShowTraceWindow();
    HWND traceWindow = OwnTraceWindow();
    // ASSERT macros return without a value, which this handler's bool result doesn't allow. In a
    // lambda of their own a failed one leaves only these steps, and EndDialog below still ends the
    // modal loop.
    [&] {
      ASSERT_NE(traceWindow, nullptr);
      HMENU popup = GetSubMenu(GetMenu(traceWindow), 0);
      ASSERT_NE(popup, nullptr);
      std::wstring entry;
      // Looked up by its identifier, so the entry may move within the menu. If it is missing, the
      // text stays empty and the comparison fails.
      for (int i = 0; i < GetMenuItemCount(popup); ++i) {
        if (GetMenuItemID(popup, i) == static_cast<UINT>(IDM_TRACE_SIGNAL_PLOT)) {
          entry = MenuText(popup, static_cast<UINT>(i));
        }
      }
      EXPECT_EQ(entry, L"Signal &Plot...");
      SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SIGNAL_PLOT, 0), 0);
      ASSERT_NE(host.Plot(), nullptr);
      Win32PlotWindow& plot = *host.Plot();
      HWND plotWindow = plot.Handle();
      ASSERT_NE(plotWindow, nullptr);
      EXPECT_NE(IsWindowVisible(plotWindow), FALSE);
      std::array<wchar_t, 64> title{};
      GetWindowTextW(plotWindow, title.data(), static_cast<int>(title.size()));
      EXPECT_EQ(std::wstring(title.data()), TARVIK_PLOT_TITLE);

      HWND list = GetDlgItem(plotWindow, IDC_PLOT_SIGNALS);
      ASSERT_EQ(Count(list), 2);
      // The main dialog's loop hands the keys of this window to it: Tab
      // goes from the find field to the list, as in a dialog.
      HWND find = GetDlgItem(plotWindow, IDC_PLOT_FILTER);
      SetForegroundWindow(plotWindow);
      SetFocus(find);
      ASSERT_EQ(GetFocus(), find);
      // A dialog's modal loop offers each message to the message filter hooks before handling it.
      // This call does the same with a handmade Tab key; a result other than zero means that a
      // hook took it.
      MSG tab{find, WM_KEYDOWN, VK_TAB, 0, 0, {}};
      EXPECT_NE(CallMsgFilterW(&tab, MSGF_DIALOGBOX), FALSE);
      EXPECT_EQ(GetFocus(), list);
      EXPECT_EQ(Cell(list, 0, 0), L"Engine.Speed");
      // The filter narrows the list.
      SetWindowTextW(GetDlgItem(plotWindow, IDC_PLOT_FILTER), L"temp");
      EXPECT_EQ(Count(list), 1);
      SetWindowTextW(GetDlgItem(plotWindow, IDC_PLOT_FILTER), L"");
      ASSERT_EQ(Count(list), 2);

      // A check in the list plots the signal with the store's history.
      ASSERT_TRUE(plot.ShowSignal({"Engine", "Speed"}));
      plot::PlotModel& model = plot.Model();
      ASSERT_EQ(model.SeriesCount(), 1U);
      EXPECT_EQ(model.SeriesAt(0).Size(), 600U);
      EXPECT_EQ(trace.PlotSection().signals, (std::vector<plot::SignalName>{{"Engine", "Speed"}}));
      HWND canvas = plot.Canvas();
      UpdateWindow(canvas);
      PumpAWhile();
      EXPECT_GT(CountColour(canvas, plot::kSeriesColors[0]), 100);

      // The wheel over the canvas shows 80 % of the time, still following.
      RECT area{};
      GetClientRect(canvas, &area);
      POINT middle{area.right / 2, area.bottom / 2};
      const double span = model.ShownEnd() - model.ShownStart();
      // WM_MOUSEWHEEL carries screen coordinates, while the button and move messages below carry
      // client ones.
      POINT screen = middle;
      ClientToScreen(canvas, &screen);
      SendMessageW(canvas, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA),
                   MAKELPARAM(screen.x, screen.y));
      // One notch forward: a span of 10 s would become 8 s.
      EXPECT_NEAR(model.ShownEnd() - model.ShownStart(), span * 0.8, 1e-9);
      EXPECT_TRUE(model.Following());

      // The pointer is the cursor; a drag pans and unticks Follow.
      SendMessageW(canvas, WM_MOUSEMOVE, 0, MAKELPARAM(middle.x, middle.y));
      EXPECT_TRUE(model.CursorTime().has_value());
      const double start = model.ShownStart();
      SendMessageW(canvas, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(middle.x, middle.y));
      // Dragging 40 pixels to the right pulls earlier times into view, so the shown start must
      // fall.
      SendMessageW(canvas, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(middle.x + 40, middle.y));
      SendMessageW(canvas, WM_LBUTTONUP, 0, MAKELPARAM(middle.x + 40, middle.y));
      EXPECT_LT(model.ShownStart(), start);
      EXPECT_EQ(IsDlgButtonChecked(plotWindow, IDC_PLOT_FOLLOW), static_cast<UINT>(BST_UNCHECKED));

      // A box drawn with the right button zooms in; Reset Zoom follows again.
      const double before = model.ShownEnd() - model.ShownStart();
      SendMessageW(canvas, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(middle.x - 50, middle.y - 30));
      SendMessageW(canvas, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(middle.x + 50, middle.y + 30));
      SendMessageW(canvas, WM_RBUTTONUP, 0, MAKELPARAM(middle.x + 50, middle.y + 30));
      // The box is 100 pixels wide, so less than half the span remains as long as the plotted area
      // is more than 200 pixels across.
      EXPECT_LT(model.ShownEnd() - model.ShownStart(), before / 2);
      SendMessageW(plotWindow, WM_COMMAND, MAKEWPARAM(IDC_PLOT_RESET, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(plotWindow, IDC_PLOT_RESET)));
      EXPECT_TRUE(model.Following());
      EXPECT_EQ(IsDlgButtonChecked(plotWindow, IDC_PLOT_FOLLOW), static_cast<UINT>(BST_CHECKED));

      // Both exports: the last 10 s (all 600 frames) one a row, and a PNG of
      // the canvas's size.
      ASSERT_FALSE(plot.ExportCsv(csv));
      const std::string table = ReadAll(csv);
      EXPECT_EQ(table.rfind("time,Speed\r\n", 0), 0U) << table.substr(0, 40);
      // One heading line and 600 rows, each ended by a newline.
      EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 601);
      ASSERT_FALSE(plot.ExportPng(png));
      const std::string picture = ReadAll(png);
      // A PNG's signature takes 8 bytes and its IHDR chunk 25 (length 4, type 4, data 13, checksum
      // 4), so the reads up to byte 23 below stay inside the text.
      ASSERT_GT(picture.size(), 33U);
      EXPECT_EQ(picture.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      // Reads four bytes, highest first, as PNG stores its numbers: 00 00 03 20 gives 800. The
      // inner cast to uint8_t matters where char is signed, as 0x89 would otherwise widen to
      // 0xFFFFFF89.
      const auto big32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(picture[at])) << 24U) |
               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(picture[at + 1])) << 16U) |
               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(picture[at + 2])) << 8U) |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(picture[at + 3]));
      };
      // The width follows the signature, chunk length and chunk type (8 + 4 + 4 = 16), and the
      // height comes 4 bytes later.
      EXPECT_EQ(big32(16), static_cast<std::uint32_t>(area.right));
      EXPECT_EQ(big32(20), static_cast<std::uint32_t>(area.bottom));

      // The close box hides it; the menu shows it again, with its signal.
      SendMessageW(plotWindow, WM_CLOSE, 0, 0);
      EXPECT_EQ(IsWindowVisible(plotWindow), FALSE);
      SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SIGNAL_PLOT, 0), 0);
      EXPECT_NE(IsWindowVisible(plotWindow), FALSE);
      EXPECT_EQ(model.SeriesCount(), 1U);
    }();
    window.EndDialog(0);
    return true;
  });
  // The host is declared after the controller and so destroyed before it; this leaves the
  // controller no pointer to a host that is gone.
  trace.SetHost(nullptr);
  std::filesystem::remove(database);
  std::filesystem::remove(csv);
  std::filesystem::remove(png);
}

// A double click on a row of the by-identifier view's signal panel opens the
// plot window with that row's signal.
TEST(PlotWindowLayerTest, TheSignalPanelPlotsTheSignalOfARow) {
  const std::filesystem::path database = TempFile("panel.dbc");
  std::ofstream(database, std::ios::binary) << kDbc;
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  ASSERT_TRUE(trace.LoadDatabase(database));
  for (int frame = 0; frame < 50; ++frame) {
    trace.Store().Append(Engine(frame));
  }
  InTraceWindow(trace, [&](HWND traceWindow) {
    HWND ids = GetDlgItem(traceWindow, IDC_TRACE_IDS);
    HWND panel = GetDlgItem(traceWindow, IDC_TRACE_SIGNALS);
    ASSERT_TRUE(PumpUntil([&] { return Count(ids) == 1; }));
    // The right arrow key moves the tab control to its next tab, the by-identifier view, whose
    // list must be visible before a row is picked.
    SendMessageW(GetDlgItem(traceWindow, IDC_TRACE_TABS), WM_KEYDOWN, VK_RIGHT, 0);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(ids) != FALSE; }));
    LVITEMW pick{};
    pick.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    pick.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ids, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&pick));
    ASSERT_TRUE(PumpUntil([&] { return Count(panel) == 2; })) << Count(panel);

    // The notification the list would send its parent on a double click, filled in by hand. Item 1
    // is the second row, Temp.
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = panel;
    activate.hdr.idFrom = IDC_TRACE_SIGNALS;
    activate.hdr.code = NM_DBLCLK;
    activate.iItem = 1;
    SendMessageW(traceWindow, WM_NOTIFY, IDC_TRACE_SIGNALS, reinterpret_cast<LPARAM>(&activate));
    EXPECT_EQ(trace.PlotSection().signals, (std::vector<plot::SignalName>{{"Engine", "Temp"}}));
    // Ours, not one of a program that another test ran just before.
    HWND plot = nullptr;
    // Each search goes on after the window found last. The loop ends at the first plot window of
    // this process, or with null when there are no more.
    while ((plot = FindWindowExW(nullptr, plot, TARVIK_PLOT_CLASS, nullptr)) != nullptr) {
      DWORD process = 0;
      GetWindowThreadProcessId(plot, &process);
      if (process == GetCurrentProcessId()) {
        break;
      }
    }
    ASSERT_NE(plot, nullptr);
    EXPECT_NE(IsWindowVisible(plot), FALSE);
    HWND list = GetDlgItem(plot, IDC_PLOT_SIGNALS);
    ASSERT_TRUE(PumpUntil([&] {
      // The state image index sits in bits 12 to 15. For a list with check boxes 1 is unticked and
      // 2 ticked, so a ticked row gives 0x2000 >> 12 = 2.
      return (SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK) >> 12) == 2;
    })) << "Temp ticked in the plot's list";
  });
  std::filesystem::remove(database);
}

}  // namespace
}  // namespace tarvik::win32
