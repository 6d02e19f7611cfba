/*
 * Implements an automatic-reset event as a flag under a mutex: a signal sent before anyone waits
 * is kept, and several before one Wait count as one.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "link/FtDriver.h"

namespace tarvik {
namespace {

class PortableEvent final : public DriverEvent {
public:
  bool Wait(std::uint32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    // The predicate keeps a spurious wakeup from passing as a signal.
    const bool signalled =
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
    set_ = false;
    return signalled;
  }

  void Signal() override {
    {
      const std::lock_guard lock(mutex_);
      set_ = true;
    }
    // Notified after unlocking, so the woken thread need not block on the mutex.
    changed_.notify_one();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace

std::unique_ptr<DriverEvent> MakePortableEvent() {
  return std::make_unique<PortableEvent>();
}

}  // namespace tarvik
