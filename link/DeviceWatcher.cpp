#include "link/DeviceWatcher.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/ThreadStart.h"
#include "link/DeviceList.h"

namespace tarvik {
namespace {

constexpr std::chrono::milliseconds kStartDelay{500};
constexpr std::chrono::milliseconds kTurnPause{100};
constexpr std::uint32_t kTimeoutMs = 10;

}  // namespace

DeviceWatcher::DeviceWatcher(FtDriver& driver, LinkState& link, Observer& observer, Clock& clock)
    : driver_(driver), link_(link), observer_(observer), stop_(clock) {}

DeviceWatcher::~DeviceWatcher() {
  RequestStop();
  Join();
}

bool DeviceWatcher::Start() {
  if (started_.exchange(true)) {
    return thread_.joinable();
  }
  stop_.Reset();
  ended_.store(false);
  try {
    thread_ = StartThread([this] { Run(); });
  } catch (const std::system_error&) {
    // No adapter is ever taken: devicePresent stays 0 and the device
    // commands say so, while the window keeps working.
    ended_.store(true);
    return false;
  }
  return true;
}

void DeviceWatcher::RequestStop() {
  stop_.Request();
}

void DeviceWatcher::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void DeviceWatcher::Run() {
  if (!stop_.SleepFor(kStartDelay)) {
    do {
      Turn();
      // The pause; no turn begins while a write is under way, so a loss seen
      // in this turn never closes the handle under a running write.
      stop_.SleepFor(kTurnPause);
      while (link_.sendBusy.load() != 0 && !stop_.Requested()) {
        stop_.SleepFor(kTurnPause);
      }
    } while (!stop_.Requested());
  }
  // The watcher leaves the handle, devicePresent and the title as they are.
  ended_.store(true);
}

void DeviceWatcher::Turn() {
  if (link_.devicePresent.load() == 1) {
    CheckPresent();
  } else {
    Search();
  }
}

void DeviceWatcher::CheckPresent() {
  FT_STATUS status = FT_OK;
  {
    const std::shared_lock guard(link_.handleGuard);
    std::uint32_t queued = 0;
    status = driver_.GetQueueStatus(link_.deviceHandle.load(), &queued);
  }
  if (status != FT_OK) {
    // The handle stays stored; the next turn closes it, after the pause.
    link_.devicePresent.store(0);
    observer_.OnPresenceChanged(false);
  }
}

void DeviceWatcher::Search() {
  if (link_.deviceHandle.load() != nullptr) {
    FT_STATUS closed = FT_OK;
    {
      // Exclusively: no other thread is inside a call on this handle, and
      // none starts one on it, since devicePresent is already 0.
      const std::unique_lock guard(link_.handleGuard);
      closed = driver_.Close(link_.deviceHandle.exchange(nullptr));
    }
    // Forgotten either way, so it is never closed twice.
    if (closed != FT_OK) {
      return;
    }
  }

  const std::optional<std::uint32_t> count = DeviceCount(driver_);
  if (!count || *count == 0) {
    return;
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> serial = DeviceSerialAt(driver_, i);
    if (!serial) {
      continue;
    }
    FT_HANDLE opened = nullptr;
    if (driver_.OpenEx(serial->data(), FT_OPEN_BY_SERIAL_NUMBER, &opened) != FT_OK ||
        opened == nullptr) {
      continue;
    }
    if (driver_.ResetDevice(opened) == FT_OK &&
        driver_.SetTimeouts(opened, kTimeoutMs, kTimeoutMs) == FT_OK) {
      link_.deviceHandle.store(opened);
      generation_.fetch_add(1);
      link_.devicePresent.store(1);
      observer_.OnPresenceChanged(true);
      return;
    }
    // A device that opened but could not be prepared is closed at once rather
    // than kept until a later turn: a later index may open another device,
    // whose handle would otherwise take its place and leak it.
    driver_.Close(opened);
  }
}

}  // namespace tarvik
