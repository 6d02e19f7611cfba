// An in-memory main dialog for tests and benchmarks: the Window interface kept
// in plain fields behind one mutex, so any thread may call it.
//
// It knows the controls of dialog 101 (every id of the template) and starts
// with the template's texts and caption; an id the template lacks throws
// std::out_of_range, as the real window layer fails on a missing control.
//
// Two sides:
//  - the Window interface, which the code under test uses;
//  - the test side below, which reads and changes state directly and is never
//    routed through the dialog thread.
//
// Error boxes are recorded (text, caption, calling thread). By default a box
// returns at once, as if dismissed straight away; with SetHoldBoxes(true) the
// calling thread waits in it until the test dismisses it.
//
// Strict mode (SetDialogThread): Window calls from any other thread are queued
// and carried out by the dialog thread inside RunPosted or WaitDispatching,
// while the caller waits, as a real window's cross-thread calls are. A caller
// that is not served within the strict time-out is counted in StarvedCalls()
// and then carried out on its own thread, so a test that forgets to dispatch,
// or code that waits for a worker without dispatching, fails instead of
// hanging. Exempt, because they never wait for the dialog thread: Post,
// PostClose, DismissBoxes, and the wait inside a held box (showing the box
// itself is routed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/Window.h"

namespace tarvik::test {

class MemoryWindow final : public Window {
public:
  static constexpr std::int32_t kDefaultWidth = 520;
  static constexpr std::int32_t kDefaultHeight = 400;
  static constexpr int kNoFocus = -1;

  struct ErrorBox {
    std::wstring text;
    std::wstring caption;
    std::thread::id thread;
  };

  MemoryWindow();
  // Every thread must be out of the window (no box held) by then.
  ~MemoryWindow() override;

  // ---- Window ----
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
  // Counted; when a close handler is set, also queues it as a posted task.
  void PostClose() override;
  void EndDialog(int result) override;
  void Post(std::function<void()> task) override;
  // Runs posted tasks and queued calls on the calling thread until done(),
  // waiting at most 1 ms between looks.
  void WaitDispatching(const std::function<bool()>& done) override;

  // ---- Test side ----
  std::wstring Title() const;
  // The whole text, no limit.
  std::wstring Text(int id) const;
  // Sets a text as the user types it (nothing else happens).
  void TypeText(int id, const std::wstring& text);
  bool Checked(int id) const;
  // The state change of a user's click: a check box toggles; a radio button is
  // checked and the others of its group (209-211, 216-217) unchecked. No
  // command is dispatched: the test hands that to the dialog itself.
  void Click(int id);
  std::vector<std::wstring> ListEntries(int id) const;
  int Selection(int id) const;
  int Focus() const;
  bool IconsSet() const;
  WindowRect Rect() const;
  bool Minimized() const;
  // Restores the window (clears the minimised flag).
  void Restore();
  // What GetWindowRect reports while minimised; without it (the default) the
  // rectangle stays as it was.
  void SetMinimizedRect(std::optional<WindowRect> rect);

  std::vector<ErrorBox> Boxes() const;
  std::size_t BoxCount() const;
  // True once at least `count` boxes have been shown, false after `timeout`.
  bool WaitForBoxes(std::size_t count, std::chrono::milliseconds timeout) const;
  // false also releases every box being held.
  void SetHoldBoxes(bool hold);
  // Releases the oldest box being held; false when none is.
  bool DismissOneBox();
  std::size_t OpenBoxCount() const;

  int PostCloseCount() const;
  // Called on the dialog thread (as a posted task) for each PostClose, the way
  // the close request reaches the dialog's dispatch.
  void SetCloseHandler(std::function<void()> handler);
  int EndDialogCount() const;
  // The result of the last EndDialog.
  std::optional<int> EndDialogResult() const;

  // Runs, on the calling thread, the queued calls and the tasks posted before
  // this call (tasks they post wait for the next run). Returns how many ran.
  std::size_t RunPosted();
  std::size_t PendingTasks() const;

  // Turns strict mode on for `dialogThread`.
  void SetDialogThread(std::thread::id dialogThread);
  void SetStrictTimeout(std::chrono::milliseconds timeout);
  // Calls from workers that the dialog thread did not serve in time.
  std::size_t StarvedCalls() const;
  // RunPosted or WaitDispatching called from a thread other than the dialog
  // thread in strict mode.
  std::size_t ThreadRuleViolations() const;

  // When on, every SetItemText is kept in order (off by default: benchmarks
  // write millions).
  void SetRecordTextWrites(bool record);
  std::vector<std::pair<int, std::wstring>> TextWrites() const;

private:
  struct Control {
    std::wstring text;
    bool checked = false;
    std::vector<std::wstring> entries;
    int selection = -1;
    std::string kind;  // the template's kind token: EDIT, CHECK, RADIO ...
    int group = 0;     // keyboard group, for the radio buttons' clicks
  };
  struct OpenBox {
    bool open = true;
  };
  struct QueuedCall;

  Control& At(int id);
  const Control& At(int id) const;
  // Runs `call` here, or on the dialog thread when strict mode asks for it.
  void Route(const std::function<void()>& call);
  bool MustRoute() const;
  std::size_t RunQueuedCalls();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int, Control> controls_;
  std::wstring title_;
  int focus_ = kNoFocus;
  bool iconsSet_ = false;
  WindowRect rect_{0, 0, kDefaultWidth, kDefaultHeight};
  bool minimized_ = false;
  std::optional<WindowRect> minimizedRect_;

  std::vector<ErrorBox> boxes_;
  std::vector<OpenBox> boxStates_;
  bool holdBoxes_ = false;

  int postCloseCount_ = 0;
  std::function<void()> closeHandler_;
  int endDialogCount_ = 0;
  std::optional<int> endDialogResult_;

  std::deque<std::function<void()>> posted_;
  std::deque<std::shared_ptr<QueuedCall>> calls_;
  std::optional<std::thread::id> dialogThread_;
  std::chrono::milliseconds strictTimeout_{10000};
  std::size_t starvedCalls_ = 0;
  std::size_t threadRuleViolations_ = 0;

  bool recordTextWrites_ = false;
  std::vector<std::pair<int, std::wstring>> textWrites_;
};

}  // namespace tarvik::test
