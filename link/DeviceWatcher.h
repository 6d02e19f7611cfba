// The thread that finds the adapter, opens and prepares it, checks about ten
// times a second that it still answers, and after a loss closes the dead
// handle and searches again. It keeps devicePresent and deviceHandle; the
// dialog hears of every change of presence (to retitle the window).
//
// Timing: the first turn 500 ms after the start, then one turn every 100 ms,
// plus 100 ms more for as long as any write is under way (sendBusy).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/Clock.h"
#include "base/StopSignal.h"
#include "link/FtDriver.h"
#include "link/LinkState.h"

namespace tarvik {

class DeviceWatcher {
public:
  class Observer {
  public:
    Observer() = default;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    virtual ~Observer() = default;
    // On the watcher's thread: an adapter was taken (true) or stopped
    // answering (false). devicePresent already says so.
    virtual void OnPresenceChanged(bool present) = 0;
  };

  DeviceWatcher(FtDriver& driver, LinkState& link, Observer& observer, Clock& clock);
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;
  // Stops and joins the thread if that has not been done.
  ~DeviceWatcher();

  // Starts the thread (once; later calls do nothing). False when the thread
  // could not be started: the watcher then counts as ended and no adapter is
  // ever taken.
  bool Start();
  // Asks the thread to end after its current turn; cuts its sleeps short.
  void RequestStop();
  // True once the thread has returned (or when it was never started).
  [[nodiscard]] bool Ended() const { return ended_.load(); }
  // Waits for the thread to end. Call RequestStop first.
  void Join();
  // Counts the adapters taken: it steps before devicePresent becomes 1, so a
  // reader that sees a new value knows the handle is a new one (a driver may
  // hand out the same handle value again after a close).
  [[nodiscard]] const std::atomic<std::uint32_t>& OpenGeneration() const { return generation_; }

private:
  void Run();
  void Turn();
  void CheckPresent();
  void Search();

  FtDriver& driver_;
  LinkState& link_;
  Observer& observer_;
  StopSignal stop_;
  std::thread thread_;
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{true};
};

}  // namespace tarvik
