// A stop request for a worker thread, with sleeps that it cuts short.
//
// On the computer's clock (SystemClock) a sleep waits on a condition variable
// and returns as soon as a stop is requested, so closing the window never
// waits out a worker's 500 ms start or 111 ms idle turn. On an injected clock
// the sleep is the clock's own, in one piece, and the request is seen when it
// returns (such clocks sleep briefly or not at all).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/Clock.h"

namespace tarvik {

class StopSignal {
public:
  explicit StopSignal(Clock& clock) : clock_(clock) {}
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  // Clears the request before a new start.
  void Reset();
  [[nodiscard]] bool Requested() const { return requested_.load(); }

  // Sleeps `duration` or until a stop is requested; returns Requested().
  bool SleepFor(std::chrono::milliseconds duration);

private:
  Clock& clock_;
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace tarvik
