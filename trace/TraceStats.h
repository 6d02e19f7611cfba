// The figures of the trace's status line and strip chart: frames, errors,
// frames per second and bus load in % of the set bit rate, from each frame's
// bit length on the wire (FrameBits). One value per second of wall-clock time
// is kept for the last 60 s.
//
//   500 kbit/s, 1,000 frames of 8 bytes (11-bit) in one second:
//   1,000 x 111 bits = 111,000 bits -> 22.2 %
//
// It reads the store's new records on Refresh. Owner's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "trace/TraceStore.h"

namespace tarvik::trace {

class TraceStats {
public:
  static constexpr std::size_t kHistorySeconds = 60;

  explicit TraceStats(const TraceStore& store);

  // Bits per second; 0 leaves the load unknown (shown as 0).
  void SetBitRate(std::uint32_t bitsPerSecond) { bitRate_ = bitsPerSecond; }
  [[nodiscard]] std::uint32_t BitRate() const { return bitRate_; }

  // Takes in the new records and moves the history on to `nowUs`.
  void Refresh(std::int64_t nowUs);
  void Clear();

  // Since the last Clear.
  [[nodiscard]] std::uint64_t Frames() const { return frames_; }
  [[nodiscard]] std::uint64_t Errors() const { return errors_; }
  // Records the store dropped before they were read here.
  [[nodiscard]] std::uint64_t Missed() const { return missed_; }
  // Over the last whole second.
  [[nodiscard]] double FramesPerSecond() const;
  [[nodiscard]] double BusLoadPercent() const;
  // Bus load of the last kHistorySeconds whole seconds, oldest first.
  [[nodiscard]] std::array<double, kHistorySeconds> LoadHistory() const;

private:
  struct Second {
    std::int64_t second = 0;
    std::uint64_t frames = 0;
    std::uint64_t bits = 0;
  };
  Second& SecondOf(std::int64_t second);
  [[nodiscard]] const Second* Find(std::int64_t second) const;
  [[nodiscard]] double Load(const Second* second) const;

  const TraceStore& store_;
  std::uint32_t bitRate_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t missed_ = 0;
  // Ring by second number; one more than the history for the second running now.
  std::array<Second, kHistorySeconds + 1> seconds_{};
  std::int64_t nowSecond_ = 0;
};

}  // namespace tarvik::trace
