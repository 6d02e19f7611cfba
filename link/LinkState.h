// What the dialog's thread, the device watcher and the receiver share about
// the one adapter: whether it answers, its handle, and the two mechanisms that
// keep calls on that handle in order.
//
// Safety comes from handleGuard alone: every driver call on deviceHandle is
// made with it held shared, after devicePresent and the handle were checked
// under it, and the handle is closed only with it held exclusively. So no call
// ever falls on a closed handle, whatever the timing.
//
// sendBusy gives the timing the watcher is meant to keep, not safety: the
// watcher does not begin a turn while a write is under way, so a loss it sees
// is acted on only once the write is over. It counts the writes under way
// rather than flagging one: the dialog's thread and a replay's thread may
// write at the same moment, and the first to finish must not clear the other's
// mark. One write alone reads 1 while it runs and 0 after, as a flag would.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "link/FtDriver.h"

namespace tarvik {

struct LinkState {
  // 1 while an opened adapter answers (kept by the device watcher).
  std::atomic<std::uint32_t> devicePresent{0};
  // Writes under way; the watcher does not begin a turn while it is not 0.
  std::atomic<std::uint32_t> sendBusy{0};
  std::atomic<FT_HANDLE> deviceHandle{nullptr};
  // Held shared around every driver call on deviceHandle (write, status, read,
  // queue status) and exclusively by whoever closes the handle.
  std::shared_mutex handleGuard;
};

}  // namespace tarvik
