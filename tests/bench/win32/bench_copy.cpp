// Selecting and copying a full trace: the Windows trace window over a store
// of N records (a million by default), in its own process on the real
// dialog. Each run times Shift+End from the first row (every row selected),
// Copy (from the button to the text on the clipboard), Home (every row but
// one deselected) and Ctrl+A, and prints each with the rows then selected;
// run builds side by side to compare them.
//
//   wine bench_copy.exe [ROWS] [RUNS]
#include <windows.h>

#include <commctrl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "base/Clock.h"
#include "link/LinkState.h"
#include "platform/win32/TraceWindowIds.h"
#include "platform/win32/Win32TraceHost.h"
#include "platform/win32/Win32Window.h"
#include "sim/Simulator.h"
#include "ui/TraceController.h"

namespace {

using tarvik::TraceController;

// Serves this thread's windows until the list shows `rows` rows.
void PumpUntilCount(HWND list, std::size_t rows) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (static_cast<std::size_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) != rows &&
         std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
}

// A key pressed on the list with `held` keys down, as the list reads them.
void Key(HWND list, WPARAM key, std::initializer_list<int> held) {
  std::array<BYTE, 256> state{};
  GetKeyboardState(state.data());
  for (const int down : held) {
    state[static_cast<std::size_t>(down)] = 0x80;
  }
  SetKeyboardState(state.data());
  SendMessageW(list, WM_KEYDOWN, key, 0);
  SendMessageW(list, WM_KEYUP, key, 0);
  for (const int down : held) {
    state[static_cast<std::size_t>(down)] = 0;
  }
  SetKeyboardState(state.data());
}

// How long `work` took, and how many rows are selected after it.
template <typename Work>
void Timed(const char* what, HWND list, Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-18s %8.0f ms, %d selected\n", what, ms,
              static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0)));
}

std::size_t ClipboardChars(HWND owner) {
  std::size_t chars = 0;
  if (OpenClipboard(owner) != FALSE) {
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
        chars = wcslen(text);
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
  }
  return chars;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::size_t rows = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 1'000'000;
  const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  tarvik::sim::SimDriver sim;
  tarvik::LinkState link;
  TraceController trace(sim, link, tarvik::SystemClock());
  trace.Settings().capacity = rows;
  tarvik::win32::Win32Window window(instance);
  tarvik::win32::Win32TraceHost host(instance, window);
  host.SetController(&trace);
  trace.SetHost(&host);
  bool shown = false;
  tarvik::win32::RunModalDialog(
      instance, window, [&](UINT message, WPARAM, LPARAM, std::intptr_t& answer) {
        answer = 0;
        if (message != WM_SHOWWINDOW || shown) {
          return message == WM_INITDIALOG;
        }
        shown = true;
        host.ShowTraceWindow();
        HWND traceWindow = FindWindowW(TARVIK_TRACE_CLASS, nullptr);
        HWND list = GetDlgItem(traceWindow, IDC_TRACE_ROWS);
        tarvik::trace::TraceRecord record;
        record.hostTimeUs = tarvik::SystemClock().WallTimeUs();
        record.length = 8;
        record.present = 8;
        for (std::size_t i = 0; i < rows; ++i) {
          record.id = static_cast<std::uint32_t>(0x100 + i % 64);
          record.data[0] = static_cast<std::uint8_t>(i);
          record.hostTimeUs += 100;
          trace.Store().Append(record);
        }
        PumpUntilCount(list, rows);
        std::printf("rows %zu\n", rows);
        // Pause holds the list, so nothing moves under the selection.
        SendMessageW(GetDlgItem(traceWindow, IDC_TRACE_PAUSE), BM_SETCHECK, BST_CHECKED, 0);
        SetFocus(list);
        for (int run = 0; run < runs; ++run) {
          Key(list, VK_HOME, {});
          Timed("Shift+End", list, [&] { Key(list, VK_END, {VK_SHIFT}); });
          Timed("Copy", list, [&] {
            SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDC_TRACE_COPY, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(traceWindow, IDC_TRACE_COPY)));
          });
          std::printf("  %zu characters on the clipboard\n", ClipboardChars(traceWindow));
          Timed("Home (deselects)", list, [&] { Key(list, VK_HOME, {}); });
          Timed("Ctrl+A", list, [&] { Key(list, 'A', {VK_CONTROL}); });
          std::fflush(stdout);
        }
        window.EndDialog(0);
        return true;
      });
  trace.SetHost(nullptr);
  return 0;
}
