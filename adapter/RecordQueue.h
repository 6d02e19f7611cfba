// The bounded queue between a session's receive thread and its readers.
//
// The receive thread pushes a chunk's records at a time under a short lock and
// never waits for room: what does not fit is dropped and counted, so a reader
// that falls behind loses the newest records, never stalls the reading of the
// adapter. Readers take up to a given number of records, waiting with a
// time-out for the first; Close wakes every waiting reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "trace/TraceRecord.h"

namespace tarvik::adapter {

class RecordQueue {
public:
  explicit RecordQueue(std::size_t capacity);
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Appends what fits; returns how many were dropped. Never waits for a reader.
  std::size_t Push(std::span<const trace::TraceRecord> records);

  enum class Wait { Got, TimedOut, Closed, Woken };
  // Moves up to out.size() records into `out` (`got` of them), waiting up to
  // `timeout` for the first. Closed: the queue is closed and empty; Woken:
  // Wake() was called while it waited and nothing came.
  Wait Pop(std::span<trace::TraceRecord> out, std::size_t& got, std::chrono::milliseconds timeout);

  // Wakes every waiting reader (they return Woken when nothing is there).
  void Wake();
  // From now on an empty queue answers Closed at once; wakes every reader.
  void Close();

  [[nodiscard]] std::size_t Size() const;
  [[nodiscard]] std::size_t Capacity() const { return ring_.size(); }
  [[nodiscard]] std::uint64_t Dropped() const;
  [[nodiscard]] std::uint64_t Pushed() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<trace::TraceRecord> ring_;
  std::size_t head_ = 0;  // oldest record
  std::size_t size_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t wakes_ = 0;
  bool closed_ = false;
};

}  // namespace tarvik::adapter
