// The window layer on a real Win32 dialog (template 101) and its controls.
//
// Calls from a worker thread: the control calls (texts, check marks, the
// drop-down list) are the platform's own cross-thread window messages, which
// the dialog thread carries out while the worker waits; the few calls that
// only work on the window's own thread (focus, minimise, move, ending the
// dialog) are sent to the dialog thread as one private message and run there.
// Post queues a task and posts one private message to wake the dialog thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/Window.h"

namespace tarvik::win32 {

class Win32Window final : public Window {
public:
  // Private messages of the dialog: a posted wake-up for the task queue, and a
  // sent call whose LPARAM points to a std::function<void()>.
  static constexpr UINT kRunTasksMessage = WM_APP + 1;
  static constexpr UINT kCallMessage = WM_APP + 2;

  explicit Win32Window(HINSTANCE instance);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // The dialog's window, from its first message to its last.
  void Attach(HWND dialog);
  void Detach();
  [[nodiscard]] HWND Handle() const { return dialog_.load(); }
  // Runs the posted tasks (on kRunTasksMessage).
  void RunPostedTasks();

  void SetTitle(const std::wstring& text) override;
  std::wstring GetItemText(int id, int limit) override;
  void SetItemText(int id, const std::wstring& text) override;
  bool IsChecked(int id) override;
  void SetCheck(int id, bool checked) override;
  void AddListEntry(int id, const std::wstring& text) override;
  int GetListSelection(int id) override;
  void SetListSelection(int id, int index) override;
  void SetFocus(int id) override;
  void SetIcons() override;
  WindowRect GetWindowRect() override;
  void MoveWindow(std::int32_t left, std::int32_t top) override;
  void Minimize() override;
  bool IsMinimized() override;
  void ShowErrorBox(const std::wstring& text, const std::wstring& caption) override;
  void DismissBoxes() override;
  void PostClose() override;
  void EndDialog(int result) override;
  void Post(std::function<void()> task) override;
  void WaitDispatching(const std::function<bool()>& done) override;

  // One error box while it is open: the thread that waits in it and, once
  // created, its window.
  struct OpenBox {
    HWND owner = nullptr;
    HWND box = nullptr;
    bool dismissed = false;
  };
  // Called on the box's thread as the box is created.
  void BoxCreated(OpenBox& record, HWND box);

private:
  [[nodiscard]] bool OnDialogThread() const;
  // Runs `call` on the dialog thread, waiting for it; does nothing once the
  // dialog is gone.
  void RunOnDialogThread(const std::function<void()>& call);
  // The dialog's control `id`, found once per dialog: the report display sets
  // texts tens of times a second, and under Wine every GetDlgItem is a call
  // to the server.
  HWND Control(int id);

  HINSTANCE instance_;
  std::atomic<HWND> dialog_{nullptr};
  std::atomic<DWORD> dialogThread_{0};
  HICON smallIcon_ = nullptr;
  HICON bigIcon_ = nullptr;

  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;

  std::mutex controlsMutex_;
  std::unordered_map<int, HWND> controls_;

  std::mutex boxesMutex_;
  std::list<OpenBox> boxes_;
};

// Runs dialog template 101 modally with `window` as its window layer and
// `dispatch` as the handler of its messages (true = handled, with the result).
// The owner is the thread's active window at this moment. Returns what the
// modal call returns: -1 when the dialog cannot be shown, else its end code.
using DialogDispatch =
    std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, std::intptr_t& result)>;
INT_PTR RunModalDialog(HINSTANCE instance, Win32Window& window, const DialogDispatch& dispatch);

}  // namespace tarvik::win32
