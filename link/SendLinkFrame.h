// The one writer of frames to the adapter, and the link state it shares with
// the watcher and receiver threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "link/FtDriver.h"

namespace tarvik {

struct LinkState {
  // 1 while an opened adapter answers (kept by the device watcher).
  std::atomic<std::uint32_t> devicePresent{0};
  // 1 during each write; the watcher does not begin a turn while it is set.
  std::atomic<std::uint32_t> sendBusy{0};
  std::atomic<FT_HANDLE> deviceHandle{nullptr};
  // Held shared around every driver call on deviceHandle (write, status, read,
  // queue status) and exclusively by whoever closes the handle, so no call is
  // ever made on a closed handle and no close falls into a running call.
  std::shared_mutex handleGuard;
};

// Frames `payload` (cut to 32 bytes) under `command` and writes it with one
// driver write. False, with nothing written and sendBusy untouched, when no
// adapter is present, no handle is open or `payload` is null (even for length
// 0). Otherwise sendBusy is 1 during the write and 0 after it, and the result is
// true only when the driver reports FT_OK and every byte written. A failed
// write is not retried.
bool SendLinkFrame(FtDriver& driver, LinkState& state, std::uint8_t command,
                   const std::uint8_t* payload, std::uint8_t length);

}  // namespace tarvik
