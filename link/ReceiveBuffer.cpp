#include "link/ReceiveBuffer.h"

#include <cstring>

#include "link/LinkFrame.h"

namespace tarvik {

void ReceiveBuffer::EmptyReceiveBuffer() {
  emptyPending_.store(true, std::memory_order_release);
}

std::uint32_t ReceiveBuffer::receiveCount() const {
  if (emptyPending_.load(std::memory_order_acquire)) {
    return 0;
  }
  return count_.load(std::memory_order_acquire);
}

void ReceiveBuffer::ApplyPendingEmpty() {
  if (!emptyPending_.load(std::memory_order_acquire)) {
    return;
  }
  // The bytes stay where they are; only what counts as held changes. A request
  // that arrives between these lines finds the buffer empty already.
  start_ = 0;
  scan_ = 0;
  count_.store(0, std::memory_order_release);
  emptyPending_.store(false, std::memory_order_release);
}

bool ReceiveBuffer::FindFrame(std::uint32_t& at) {
  const std::uint32_t count = count_.load(std::memory_order_relaxed);
  const std::uint8_t* held = buffer_.data() + start_;
  std::uint32_t j = scan_;
  // A position is looked at only while its following byte is held too.
  while (j + 1 < count) {
    const void* found = std::memchr(held + j, kFrameHead0, count - 1 - j);
    if (found == nullptr) {
      j = count - 1;
      break;
    }
    j = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - held);
    if (held[j + 1] != kFrameHead1) {
      ++j;
      continue;
    }
    if (j + 3 >= count) {
      scan_ = j;  // its length byte has not arrived
      return false;
    }
    const std::uint32_t length = held[j + 3];
    if (j + length + kFrameOverhead > count) {
      scan_ = j;  // not yet whole
      return false;
    }
    if (held[j + length + 5] == kFrameTrail0 && held[j + length + 6] == kFrameTrail1) {
      at = j;
      return true;
    }
    ++j;  // a header without its trailer: no frame starts here
  }
  scan_ = j;
  return false;
}

void ReceiveBuffer::AppendReceived(const std::uint8_t* bytes, std::uint32_t n, Sink& sink) {
  if (bytes == nullptr) {
    n = 0;
  }
  ApplyPendingEmpty();
  std::uint32_t kept = n;
  {
    const std::uint32_t count = count_.load(std::memory_order_relaxed);
    if (n > kSize - count) {
      kept = kSize - count;
      sink.OnBufferError(BufferError::ChunkCut);
      ApplyPendingEmpty();
    }
  }

  std::uint32_t count = count_.load(std::memory_order_relaxed);
  if (kept > 0) {
    if (start_ + count + kept > kSize) {
      std::memmove(buffer_.data(), buffer_.data() + start_, count);
      start_ = 0;
    }
    std::memcpy(buffer_.data() + start_ + count, bytes, kept);
    count += kept;
    count_.store(count, std::memory_order_release);
  }

  while (count > 0) {
    std::uint32_t at = 0;
    if (!FindFrame(at)) {
      if (count == kSize) {
        start_ = 0;
        scan_ = 0;
        count_.store(0, std::memory_order_release);
        sink.OnBufferError(BufferError::FullWithoutFrame);
        ApplyPendingEmpty();
      }
      return;
    }
    // Bytes before the frame are dropped without a word.
    start_ += at;
    count -= at;
    scan_ = 0;
    count_.store(count, std::memory_order_release);

    const std::uint8_t length = buffer_[start_ + 3];
    sink.OnFrame(buffer_.data() + start_, length);
    if (emptyPending_.load(std::memory_order_acquire)) {
      ApplyPendingEmpty();
      return;
    }

    const std::uint32_t size = length + static_cast<std::uint32_t>(kFrameOverhead);
    count -= size;
    start_ = count == 0 ? 0 : start_ + size;
    count_.store(count, std::memory_order_release);
  }
}

}  // namespace tarvik
