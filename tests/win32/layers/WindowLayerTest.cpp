// The window layer on a real dialog from template 101 (this test program
// carries the program's resources), driven from the dialog thread and from a
// worker thread the way the dialog's logic drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/Win32Window.h"
#include "res/TarvikResources.h"

namespace tarvik::win32 {
namespace {

using namespace std::chrono_literals;

// Runs the dialog modally; `onInit` runs on the dialog thread at
// WM_INITDIALOG, `onShown` at the first WM_SHOWWINDOW; the dialog ends when
// the test calls EndDialog.
struct DialogRun {
  std::function<void(Win32Window&)> onInit;
  std::function<void(Win32Window&)> onShown;
  std::vector<UINT> seen;
  bool closeHandled = true;

  INT_PTR Run(Win32Window& window) {
    bool shown = false;
    return RunModalDialog(
        GetModuleHandleW(nullptr), window,
        [&](UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/, std::intptr_t& result) {
          seen.push_back(message);
          result = 0;
          if (message == WM_INITDIALOG) {
            if (onInit) {
              onInit(window);
            }
            return true;
          }
          if (message == WM_SHOWWINDOW && !shown) {
            shown = true;
            if (onShown) {
              onShown(window);
            }
            return true;
          }
          if (message == WM_CLOSE && closeHandled) {
            window.EndDialog(7);
            return true;
          }
          return false;
        });
  }
};

TEST(WindowLayerTest, ControlsAreReadAndWrittenFromTheDialogThreadAndFromAWorker) {
  Win32Window window(GetModuleHandleW(nullptr));
  DialogRun run;
  std::wstring fromWorker;
  int selectionFromWorker = 0;
  bool checkedFromWorker = false;
  run.onShown = [&](Win32Window& w) {
    for (const wchar_t* entry : {L"10", L"20", L"33.3"}) {
      w.AddListEntry(IDC_BIT_RATE, entry);
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
      w.SetItemText(IDC_TAG, L"0123456789ABCDEFGHIJKLMNO");
      fromWorker = w.GetItemText(IDC_TAG, 20);
      w.SetCheck(IDC_LISTENING, true);
      checkedFromWorker = w.IsChecked(IDC_LISTENING);
      w.SetListSelection(IDC_BIT_RATE, 2);
      selectionFromWorker = w.GetListSelection(IDC_BIT_RATE);
      w.SetTitle(L"Tarvik - Device Present");
      done.store(true);
    });
    // The worker's calls wait for this thread; it serves them while it waits.
    w.WaitDispatching([&] { return done.load(); });
    worker.join();

    EXPECT_EQ(w.GetItemText(IDC_TAG, 5), L"0123");
    EXPECT_EQ(w.GetItemText(IDC_TAG, 1), L"");
    // An index outside the entries clears the selection.
    for (const int index : {3, 11, -1}) {
      SCOPED_TRACE(index);
      w.SetListSelection(IDC_BIT_RATE, 1);
      w.SetListSelection(IDC_BIT_RATE, index);
      EXPECT_EQ(w.GetListSelection(IDC_BIT_RATE), -1);
    }
    wchar_t title[64] = {};
    GetWindowTextW(w.Handle(), title, 64);
    EXPECT_STREQ(title, L"Tarvik - Device Present");
    w.EndDialog(3);
  };
  EXPECT_EQ(run.Run(window), 3);
  EXPECT_EQ(fromWorker, L"0123456789ABCDEFGHI");
  EXPECT_TRUE(checkedFromWorker);
  EXPECT_EQ(selectionFromWorker, 2);
}

TEST(WindowLayerTest, IconsFocusMoveAndMinimise) {
  Win32Window window(GetModuleHandleW(nullptr));
  DialogRun run;
  run.onInit = [](Win32Window& w) {
    w.SetIcons();
    w.SetFocus(IDC_TRANSMIT);
  };
  run.onShown = [](Win32Window& w) {
    HWND dialog = w.Handle();
    EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_TRANSMIT));

    const WindowRect before = w.GetWindowRect();
    w.MoveWindow(-40, 25);
    const WindowRect after = w.GetWindowRect();
    EXPECT_EQ(after.left, -40);
    EXPECT_EQ(after.top, 25);
    EXPECT_EQ(after.right - after.left, before.right - before.left);

    EXPECT_FALSE(w.IsMinimized());
    w.Minimize();
    EXPECT_TRUE(w.IsMinimized());
    w.EndDialog(0);
  };
  EXPECT_EQ(run.Run(window), 0);
}

TEST(WindowLayerTest, PostedTasksRunOnTheDialogThreadInOrder) {
  Win32Window window(GetModuleHandleW(nullptr));
  DialogRun run;
  std::vector<int> order;
  DWORD dialogThread = 0;
  std::vector<DWORD> ranOn;
  run.onShown = [&](Win32Window& w) {
    dialogThread = GetCurrentThreadId();
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i) {
        w.Post([&order, &ranOn, i] {
          order.push_back(i);
          ranOn.push_back(GetCurrentThreadId());
        });
      }
      w.Post([&w] { w.EndDialog(5); });
    });
    worker.join();
  };
  EXPECT_EQ(run.Run(window), 5);
  ASSERT_EQ(order.size(), 100U);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(ranOn[static_cast<std::size_t>(i)], dialogThread);
  }
}

TEST(WindowLayerTest, DismissBoxesReleasesAWorkerWaitingInAnErrorBox) {
  Win32Window window(GetModuleHandleW(nullptr));
  DialogRun run;
  std::atomic<int> returned{0};
  run.onShown = [&](Win32Window& w) {
    // One box already open, one asked for while the dialog thread dismisses:
    // both are closed, as the close path needs.
    std::thread first([&] {
      w.ShowErrorBox(L"first", L"Error");
      returned.fetch_add(1);
    });
    std::this_thread::sleep_for(300ms);
    std::thread second([&] {
      w.ShowErrorBox(L"second", L"Error");
      returned.fetch_add(1);
    });
    w.WaitDispatching([&] {
      w.DismissBoxes();
      return returned.load() == 2;
    });
    first.join();
    second.join();
    w.EndDialog(1);
  };
  EXPECT_EQ(run.Run(window), 1);
  EXPECT_EQ(returned.load(), 2);
}

TEST(WindowLayerTest, DialogThreadBoxIsDismissedTooAndTheCloseRequestArrives) {
  Win32Window window(GetModuleHandleW(nullptr));
  DialogRun run;
  bool boxReturned = false;
  run.onShown = [&](Win32Window& w) {
    std::thread worker([&w] {
      std::this_thread::sleep_for(300ms);
      w.DismissBoxes();
      w.PostClose();
    });
    // Waits in the box until the worker dismisses it.
    w.ShowErrorBox(L"Device Not Present! You must Plug-In USB Adaptor.", L"Error");
    boxReturned = true;
    worker.join();
  };
  // WM_CLOSE, handled by ending the dialog with 7.
  EXPECT_EQ(run.Run(window), 7);
  EXPECT_TRUE(boxReturned);
}

TEST(WindowLayerTest, DialogThatCannotBeShownGivesMinusOne) {
  Win32Window window(GetModuleHandleW(nullptr));
  // A module without template 101.
  HMODULE other = GetModuleHandleW(L"kernel32.dll");
  const INT_PTR result =
      RunModalDialog(other, window, [](UINT, WPARAM, LPARAM, std::intptr_t&) { return false; });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(window.Handle(), nullptr);
}

}  // namespace
}  // namespace tarvik::win32
