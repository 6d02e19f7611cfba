#include "base/StopSignal.h"

namespace tarvik {

void StopSignal::Request() {
  {
    const std::lock_guard lock(mutex_);
    requested_.store(true);
  }
  wake_.notify_all();
}

void StopSignal::Reset() {
  const std::lock_guard lock(mutex_);
  requested_.store(false);
}

bool StopSignal::SleepFor(std::chrono::milliseconds duration) {
  if (&clock_ != &SystemClock()) {
    if (!requested_.load()) {
      clock_.Sleep(duration);
    }
    return requested_.load();
  }
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return requested_.load(); });
  return requested_.load();
}

}  // namespace tarvik
