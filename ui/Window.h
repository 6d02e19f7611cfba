// The window layer: what the main dialog's logic needs from a dialog manager.
// Each host implements it on real controls (Win32, Qt); tests use an in-memory
// implementation.
//
// Thread rules every implementation keeps:
//  - Any method may be called from the dialog thread or from a worker thread.
//    From a worker, the host carries the call out on the dialog thread and the
//    worker waits for it (as the platform's window-text calls do).
//  - Post never waits: it queues a task for the dialog thread.
//  - WaitDispatching runs on the dialog thread and keeps serving workers' calls
//    and posted tasks while it waits, so a worker that waits for the dialog
//    thread can never deadlock a dialog thread that waits for the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvik {

struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class Window {
public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  virtual void SetTitle(const std::wstring& text) = 0;
  // Reads at most limit - 1 characters (the limit counts the end mark).
  virtual std::wstring GetItemText(int id, int limit) = 0;
  virtual void SetItemText(int id, const std::wstring& text) = 0;
  virtual bool IsChecked(int id) = 0;
  virtual void SetCheck(int id, bool checked) = 0;
  // Drop-down list: entries stay in the order added; an index outside the
  // entries clears the selection; no selection reads as -1.
  virtual void AddListEntry(int id, const std::wstring& text) = 0;
  virtual int GetListSelection(int id) = 0;
  virtual void SetListSelection(int id, int index) = 0;
  virtual void SetFocus(int id) = 0;
  // Icon 101: the 16-pixel image as the small icon, the 32-pixel one as the big.
  virtual void SetIcons() = 0;
  // The outer rectangle in screen coordinates.
  virtual WindowRect GetWindowRect() = 0;
  // Moves the outer top-left corner; size and z-order stay.
  virtual void MoveWindow(std::int32_t left, std::int32_t top) = 0;
  virtual void Minimize() = 0;
  virtual bool IsMinimized() = 0;
  // A modal error box (error icon, one OK button) owned by the window; returns
  // when it is dismissed, by the user or by DismissBoxes.
  virtual void ShowErrorBox(const std::wstring& text, const std::wstring& caption) = 0;
  // Closes every error box that is open, so that threads waiting in them go on.
  virtual void DismissBoxes() = 0;
  // Queues the close request (the message the close box sends) and returns at once.
  virtual void PostClose() = 0;
  // Ends the modal run with `result` once the current handler returns.
  virtual void EndDialog(int result) = 0;
  virtual void Post(std::function<void()> task) = 0;
  // Dialog thread only: returns when done() is true, serving workers meanwhile.
  // done is polled at least every 10 ms.
  virtual void WaitDispatching(const std::function<bool()>& done) = 0;
};

}  // namespace tarvik
