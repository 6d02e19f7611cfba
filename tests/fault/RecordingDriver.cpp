/*
 * Forwards driver calls to the simulator and logs those the count check depends on; an entry's
 * index in the log is its sequence number. Append takes the number and stores the entry under one
 * lock, so entries from different threads have one order. The lock is not held while the simulator
 * runs, so a waiting read does not block the other threads' entries. Afterwards Chunks and
 * WritesBetween turn the log into windows of that sequence.
 */
#include "RecordingDriver.h"

#include <limits>
#include <utility>

namespace tarvik::fault {

std::uint64_t RecordingDriver::Append(LogKind kind, int tag, std::vector<std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  log_.push_back({kind, tag, std::move(bytes)});
  return log_.size() - 1;
}

std::uint64_t RecordingDriver::Mark(int tag) {
  return Append(LogKind::Mark, tag);
}

std::uint64_t RecordingDriver::Sequence() const {
  const std::lock_guard lock(mutex_);
  return log_.size();
}

std::vector<LogEntry> RecordingDriver::Log() const {
  const std::lock_guard lock(mutex_);
  return log_;
}

void RecordingDriver::SetUnplugInCalls(double chance) {
  const std::lock_guard lock(mutex_);
  unplugChance_ = chance;
}

// The draw and the lookup happen under the lock, because calling threads share the generator and
// the map. The serial is copied out so that the simulator is entered without the lock. With a
// chance of 0.02, one call here unplugs with probability 0.01.
void RecordingDriver::MaybeUnplug(FT_HANDLE handle) {
  std::string serial;
  {
    const std::lock_guard lock(mutex_);
    if (unplugChance_ <= 0.0) {
      return;
    }
    // Half the chance on each side of the call.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(rng_) >= unplugChance_ / 2) {
      return;
    }
    const auto found = serials_.find(handle);
    if (found == serials_.end()) {
      return;
    }
    serial = found->second;
  }
  sim_.Unplug(serial);
}

FT_STATUS RecordingDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  return sim_.ListDevices(arg1, arg2, flags);
}

FT_STATUS RecordingDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  const FT_STATUS status = sim_.OpenEx(arg, flags, handle);
  if (status == FT_OK && handle != nullptr && arg != nullptr) {
    const std::lock_guard lock(mutex_);
    // Opening must be by serial number: the argument is read as a null-terminated string, whatever
    // the flags say. A handle value that is reused gets the new serial.
    serials_[*handle] = static_cast<const char*>(arg);
  }
  return status;
}

FT_STATUS RecordingDriver::ResetDevice(FT_HANDLE handle) {
  return sim_.ResetDevice(handle);
}

FT_STATUS RecordingDriver::SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                       std::uint32_t writeTimeoutMs) {
  return sim_.SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
}

FT_STATUS RecordingDriver::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) {
  MaybeUnplug(handle);
  return sim_.GetQueueStatus(handle, rxBytes);
}

FT_STATUS RecordingDriver::Close(FT_HANDLE handle) {
  return sim_.Close(handle);
}

FT_STATUS RecordingDriver::SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                                DriverEvent* event) {
  Append(LogKind::ReceiverCall);
  return sim_.SetEventNotification(handle, mask, event);
}

FT_STATUS RecordingDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes,
                                     std::uint32_t* txBytes, std::uint32_t* eventWord) {
  Append(LogKind::ReceiverCall);
  MaybeUnplug(handle);
  return sim_.GetStatus(handle, rxBytes, txBytes, eventWord);
}

FT_STATUS RecordingDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                                std::uint32_t* bytesReturned) {
  Append(LogKind::ReceiverCall);
  MaybeUnplug(handle);
  const FT_STATUS status = sim_.Read(handle, buffer, bytesToRead, bytesReturned);
  if (status == FT_OK && bytesReturned != nullptr && *bytesReturned > 0 && buffer != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Logged before the caller gets its buffer back, so whatever the program does with these bytes
    // comes after this number.
    Append(LogKind::ReadData, 0, std::vector<std::uint8_t>(bytes, bytes + *bytesReturned));
  }
  MaybeUnplug(handle);
  return status;
}

FT_STATUS RecordingDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                                 std::uint32_t* bytesWritten) {
  Append(LogKind::WriteBegin);
  MaybeUnplug(handle);
  const FT_STATUS status = sim_.Write(handle, buffer, bytesToWrite, bytesWritten);
  MaybeUnplug(handle);
  // Begin is logged before the first chance to unplug and end after the last, so the real write
  // lies between the two numbers.
  Append(LogKind::WriteEnd);
  return status;
}

std::vector<Chunk> RecordingDriver::Chunks() const {
  const std::lock_guard lock(mutex_);
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    // The first receiver call after a read closes that chunk's window: data at 5 and the next call
    // at 8 give 5..8. A last chunk with no later call keeps the maximum as its end. This relies on
    // receiver calls coming from one thread at a time.
    if (log_[i].kind == LogKind::ReceiverCall && !chunks.empty() &&
        chunks.back().end == std::numeric_limits<std::uint64_t>::max()) {
      chunks.back().end = i;
    }
    if (log_[i].kind == LogKind::ReadData) {
      chunks.push_back({log_[i].bytes, i, std::numeric_limits<std::uint64_t>::max()});
    }
  }
  return chunks;
}

// The range includes `from` and excludes `to`. Check `any` before using the numbers, since 0 is
// also a valid index.
RecordingDriver::Writes RecordingDriver::WritesBetween(std::uint64_t from, std::uint64_t to) const {
  const std::lock_guard lock(mutex_);
  Writes writes;
  for (std::uint64_t i = from; i < to && i < log_.size(); ++i) {
    if (log_[i].kind == LogKind::WriteBegin && !writes.any) {
      writes.firstBegin = i;
      writes.any = true;
    }
    if (log_[i].kind == LogKind::WriteEnd) {
      writes.lastEnd = i;
    }
  }
  return writes;
}

}  // namespace tarvik::fault
