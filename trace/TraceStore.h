// The trace store: the newest frame and error reports in a bounded ring in
// memory, oldest dropped first and counted.
//
// Every record appended gets a sequence number, one more than the last; the
// store holds the records [FirstSeq(), EndSeq()). Readers (the dialog's thread,
// the views) address records by sequence number and never block the appending
// thread: a record is kept as four 64-bit atomic words, and a reader checks
// after its copy that the writer has not come round to the slots it read (a
// sequence lock over the whole ring). So the
// receiver appends without waiting for anyone, and a copy of a million records
// for a filter change runs while frames keep arriving.
//
// Memory: 32 bytes a record (1,000,000 entries: 32 MB), taken when the store
// is made and touched only as records arrive.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "trace/TraceRecord.h"

namespace tarvik::trace {

class TraceStore {
public:
  static constexpr std::size_t kDefaultCapacity = 1'000'000;
  static constexpr std::size_t kMinCapacity = 1'000;
  static constexpr std::size_t kMaxCapacity = 50'000'000;

  // The capacity is clamped to [kMinCapacity, kMaxCapacity].
  explicit TraceStore(std::size_t capacity = kDefaultCapacity);
  TraceStore(const TraceStore&) = delete;
  TraceStore& operator=(const TraceStore&) = delete;
  ~TraceStore();

  [[nodiscard]] std::size_t Capacity() const { return capacity_; }
  // Bytes taken for the records (what the ring may come to touch).
  [[nodiscard]] std::size_t MemoryBytes() const;

  // ---- appending: any thread; appenders take turns on a lock of their own
  // that no reader takes, so a reader never holds up an appender ----
  void Append(const TraceRecord& record);
  void Append(std::span<const TraceRecord> records);

  // ---- reading: any thread, never waits ----
  // The oldest record held; EndSeq() when nothing is held.
  [[nodiscard]] std::uint64_t FirstSeq() const;
  // One past the newest record.
  [[nodiscard]] std::uint64_t EndSeq() const;
  // Records appended since the last Clear that are no longer held.
  [[nodiscard]] std::uint64_t Dropped() const;
  // Records appended since the last Clear (held or dropped).
  [[nodiscard]] std::uint64_t Appended() const;
  // The record `seq`, or nothing when it is not (or no longer) held.
  [[nodiscard]] std::optional<TraceRecord> Get(std::uint64_t seq) const;
  // Copies the held records from `seq` on, at most out.size() of them, into
  // `out`. Returns how many were copied; `first` is set to the sequence number
  // of out[0], which is later than `seq` when records from `seq` on had been
  // dropped (or when `seq` precedes the last Clear).
  std::size_t Copy(std::uint64_t seq, std::span<TraceRecord> out, std::uint64_t& first) const;
  // Hands each record held from `seq` up to `end` to take(record, its
  // sequence number), copied `batch.size()` at a time into `batch`; records
  // dropped before they could be read are passed over. `seq` ends past the
  // last record handed on. Returns how many were passed over.
  template <typename Take>
  std::uint64_t ReadOn(std::uint64_t& seq, std::uint64_t end, std::span<TraceRecord> batch,
                       Take&& take) const {
    std::uint64_t missed = 0;
    while (seq < end) {
      std::uint64_t first = 0;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(batch.size(), end - seq));
      const std::size_t got = Copy(seq, batch.first(want), first);
      if (first > seq) {
        missed += first - seq;
      }
      if (got == 0) {
        // Overwritten before it could be read: nothing from here to `first` is held.
        if (first <= seq) {
          break;
        }
        seq = first;
        continue;
      }
      for (std::size_t i = 0; i < got; ++i) {
        take(batch[i], first + i);
      }
      seq = first + got;
    }
    return missed;
  }

  // Forgets every record held (they read as dropped by nobody: Dropped() and
  // Appended() start again from 0). Any thread; takes effect at once for the
  // readers, an append in progress lands after the cut.
  void Clear();

private:
  struct FreeWords {
    void operator()(std::uint64_t* words) const;
  };
  static constexpr std::size_t kWords = sizeof(TraceRecord) / sizeof(std::uint64_t);

  // One slot more than records held: the slot an append is writing into
  // never holds a record a reader may be told is there.
  [[nodiscard]] std::size_t Slots() const { return capacity_ + 1; }
  [[nodiscard]] std::uint64_t FirstOf(std::uint64_t end) const;
  void AppendLocked(const TraceRecord& record);
  void Load(std::uint64_t seq, TraceRecord& record) const;

  std::size_t capacity_;
  // Slots() x kWords words, zeroed pages from the allocator, each word
  // accessed through std::atomic_ref.
  std::unique_ptr<std::uint64_t[], FreeWords> words_;
  std::mutex appendMutex_;
  std::atomic<std::uint64_t> end_{0};
  // The sequence number at the last Clear.
  std::atomic<std::uint64_t> cleared_{0};
};

}  // namespace tarvik::trace
