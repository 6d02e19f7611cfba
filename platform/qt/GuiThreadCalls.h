// Calls from other threads into one window's widgets, and the window's error
// boxes.
//
// The widgets belong to the GUI thread. A call from another thread is queued
// to the GUI thread and the caller waits for it, as with the platform's
// cross-thread window calls. Once the window is gone (Shutdown), calls from
// other threads do nothing and boxes no longer open, so a worker can never
// hang on a window that nobody serves.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QString;
class QWidget;

namespace tarvik::qt {

class GuiThreadCalls {
public:
  // `window` owns the boxes and is the context of every queued call; it
  // outlives this object.
  explicit GuiThreadCalls(QWidget* window);
  GuiThreadCalls(const GuiThreadCalls&) = delete;
  GuiThreadCalls& operator=(const GuiThreadCalls&) = delete;
  ~GuiThreadCalls();

  [[nodiscard]] bool OnGuiThread() const;
  [[nodiscard]] bool Gone() const;

  // Runs `call` on the GUI thread and waits for it; rethrows what it threw.
  // From another thread after the window is gone: does nothing.
  void Call(const std::function<void()>& call);
  // Queued to the GUI thread; dropped if the window is gone before it runs.
  void Post(std::function<void()> task);

  // A modal error box; returns when it is dismissed (by the user, by
  // DismissBoxes or because the window went).
  void ShowErrorBox(const std::wstring& text, const std::wstring& caption);
  // Closes the open boxes and those about to open; never waits.
  void DismissBoxes();

  // The window is gone: waiting callers are released and open boxes closed.
  // GUI thread; more than once is harmless.
  void Shutdown();

private:
  struct PendingCall;
  struct BoxRecord;

  void RunBox(const std::shared_ptr<BoxRecord>& record, const QString& text, const QString& caption,
              bool wait);
  void FinishBox(const std::shared_ptr<BoxRecord>& record);

  QWidget* window_;
  mutable std::mutex mutex_;  // guards what follows
  bool gone_ = false;
  std::vector<std::shared_ptr<PendingCall>> calls_;
  std::vector<std::shared_ptr<BoxRecord>> boxes_;
};

}  // namespace tarvik::qt
