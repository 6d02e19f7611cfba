/*
 * Keeps records in a fixed ring: head_ is the oldest and the next free place is size_ further on,
 * modulo the ring's length. One mutex guards all state, and readers sleep on ready_ until records,
 * Wake or Close arrive.
 */
#include "adapter/RecordQueue.h"

#include <algorithm>

namespace tarvik::adapter {

// At least one place, as the index arithmetic divides by the ring's size.
RecordQueue::RecordQueue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

std::size_t RecordQueue::Push(std::span<const trace::TraceRecord> records) {
  if (records.empty()) {
    return 0;
  }
  std::size_t dropped = 0;
  bool wasEmpty = false;
  {
    const std::lock_guard lock(mutex_);
    wasEmpty = size_ == 0;
    const std::size_t room = ring_.size() - size_;
    const std::size_t take = std::min(room, records.size());
    for (std::size_t i = 0; i < take; ++i) {
      // With 4 places, head_ 2 and size_ 3, two new records find room for one: it goes to (2 + 3)
      // % 4 = 1 and the other is dropped.
      ring_[(head_ + size_ + i) % ring_.size()] = records[i];
    }
    size_ += take;
    pushed_ += take;
    dropped = records.size() - take;
    dropped_ += dropped;
  }
  // Readers wait only on an empty queue, so only its first records wake them.
  if (wasEmpty) {
    ready_.notify_all();
  }
  return dropped;
}

RecordQueue::Wait RecordQueue::Pop(std::span<trace::TraceRecord> out, std::size_t& got,
                                   std::chrono::milliseconds timeout) {
  got = 0;
  std::unique_lock lock(mutex_);
  if (size_ == 0 && !closed_ && timeout.count() > 0) {
    // Each waiter compares with its own copy, so one Wake releases all of them and no flag needs
    // resetting.
    const std::uint64_t wakes = wakes_;
    ready_.wait_for(lock, timeout, [&] { return size_ > 0 || closed_ || wakes_ != wakes; });
    if (size_ == 0 && !closed_ && wakes_ != wakes) {
      return Wait::Woken;
    }
  }
  // Tested before closed_ matters, so a closed queue still hands out what it holds.
  if (size_ == 0) {
    return closed_ ? Wait::Closed : Wait::TimedOut;
  }
  const std::size_t take = std::min(out.size(), size_);
  for (std::size_t i = 0; i < take; ++i) {
    out[i] = ring_[(head_ + i) % ring_.size()];
  }
  head_ = (head_ + take) % ring_.size();
  size_ -= take;
  got = take;
  return take > 0 ? Wait::Got : Wait::TimedOut;
}

void RecordQueue::Wake() {
  {
    const std::lock_guard lock(mutex_);
    ++wakes_;
  }
  ready_.notify_all();
}

void RecordQueue::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t RecordQueue::Size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

std::uint64_t RecordQueue::Dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t RecordQueue::Pushed() const {
  const std::lock_guard lock(mutex_);
  return pushed_;
}

}  // namespace tarvik::adapter
