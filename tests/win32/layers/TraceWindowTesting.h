// What the in-process tests of the trace window share: serving the thread's
// windows, the trace window opened from a running main dialog, the lists'
// cells, and a trace host that answers the file dialogs with a file it holds.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/TraceWindowIds.h"
#include "platform/win32/Win32TraceHost.h"
#include "platform/win32/Win32Window.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"

namespace tarvik::win32 {

inline std::wstring MenuText(HMENU menu, UINT position) {
  std::array<wchar_t, 64> text{};
  GetMenuStringW(menu, position, text.data(), static_cast<int>(text.size()), MF_BYPOSITION);
  return text.data();
}

// Serves this thread's windows until `done` holds or the bound (seconds) passes.
inline bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
  return true;
}

// Serves this thread's windows for a few of the trace window's polls.
inline void PumpAWhile() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
}

// Ours, not one of a program that another test runs meanwhile.
inline HWND OwnTraceWindow() {
  HWND candidate = nullptr;
  while ((candidate = FindWindowExW(nullptr, candidate, TARVIK_TRACE_CLASS, nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(candidate, &process);
    if (process == GetCurrentProcessId()) {
      return candidate;
    }
  }
  return nullptr;
}

// Opens the trace window of `trace` from a running main dialog, as the menu
// does, hands it and its host to `inside`, and ends the dialog once that
// returns.
inline void InTraceWindow(
    TraceController& trace,
    const std::function<void(HWND traceWindow, Win32TraceHost& host)>& inside) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  Win32Window window(instance);
  Win32TraceHost host(instance, window);
  host.SetController(&trace);
  trace.SetHost(&host);
  bool shown = false;
  RunModalDialog(instance, window, [&](UINT message, WPARAM, LPARAM, std::intptr_t& answer) {
    answer = 0;
    if (message != WM_SHOWWINDOW || shown) {
      return message == WM_INITDIALOG;
    }
    shown = true;
    host.ShowTraceWindow();
    HWND traceWindow = OwnTraceWindow();
    EXPECT_NE(traceWindow, nullptr);
    if (traceWindow == nullptr) {
      window.EndDialog(1);
      return true;
    }
    inside(traceWindow, host);
    window.EndDialog(0);
    return true;
  });
  trace.SetHost(nullptr);
}

inline void InTraceWindow(TraceController& trace,
                          const std::function<void(HWND traceWindow)>& inside) {
  InTraceWindow(trace, [&](HWND traceWindow, Win32TraceHost& /*host*/) { inside(traceWindow); });
}

inline int Count(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

inline std::wstring Cell(HWND list, int row, int column) {
  std::array<wchar_t, 128> text{};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text.data();
  item.cchTextMax = static_cast<int>(text.size());
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text.data();
}

// The trace's host, as far as the menu's Record and Replay reach it: the
// file the dialog would give, and the boxes, kept.
class AnswersHost final : public TraceHost {
public:
  explicit AnswersHost(std::filesystem::path file) : file_(std::move(file)) {}
  void ShowTraceWindow() override {}
  std::optional<std::filesystem::path> AskSaveFile(const std::wstring& /*title*/,
                                                   const std::vector<TraceFileType>& /*types*/,
                                                   const std::filesystem::path& /*folder*/,
                                                   const std::wstring& /*name*/) override {
    return file_;
  }
  std::optional<std::filesystem::path> AskOpenFile(
      const std::wstring& /*title*/, const std::vector<TraceFileType>& /*types*/,
      const std::filesystem::path& /*folder*/) override {
    return file_;
  }
  void ShowMessage(const std::wstring& text, const std::wstring& /*caption*/,
                   bool /*error*/) override {
    messages.push_back(text);
  }
  std::vector<std::wstring> messages;

private:
  std::filesystem::path file_;
};

}  // namespace tarvik::win32
