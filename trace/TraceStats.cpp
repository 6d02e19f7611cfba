/*
 * Keeps running totals of frames and errors in a trace store, and a ring of per-second frame and
 * bit counts from which the rates and bus load are drawn. Refresh reads the store onward and files
 * each frame under the second of its host time. The queries only look at the ring relative to the
 * last refreshed time, so they stand still until Refresh is called again.
 */
#include "trace/TraceStats.h"

#include <algorithm>
#include <span>

namespace tarvik::trace {
namespace {

constexpr std::size_t kBatch = 1024;
constexpr std::int64_t kUsPerSecond = 1'000'000;

// Plain division would round -1 us to second 0 and merge it with the second after 1970 began; here
// it gives -1.
std::int64_t SecondOfUs(std::int64_t us) {
  // Floor, also before 1970.
  return us >= 0 ? us / kUsPerSecond : -((-us + kUsPerSecond - 1) / kUsPerSecond);
}

}  // namespace

TraceStats::TraceStats(const TraceStore& store) : store_(store), next_(store.EndSeq()) {}

TraceStats::Second& TraceStats::SecondOf(std::int64_t second) {
  const auto size = static_cast<std::int64_t>(seconds_.size());
  // The second modulo keeps the index from going negative: with 60 slots, second -1 lands in slot
  // 59. A slot still stamped with another second is reset before use.
  Second& slot = seconds_[static_cast<std::size_t>(((second % size) + size) % size)];
  if (slot.second != second) {
    slot = Second{second, 0, 0};
  }
  return slot;
}

const TraceStats::Second* TraceStats::Find(std::int64_t second) const {
  const auto size = static_cast<std::int64_t>(seconds_.size());
  const Second& slot = seconds_[static_cast<std::size_t>(((second % size) + size) % size)];
  return slot.second == second ? &slot : nullptr;
}

void TraceStats::Refresh(std::int64_t nowUs) {
  // Never moves back, even when the wall clock is set back.
  nowSecond_ = std::max(nowSecond_, SecondOfUs(nowUs));
  std::array<TraceRecord, kBatch> batch{};
  missed_ += store_.ReadOn(
      next_, store_.EndSeq(), batch, [this](const TraceRecord& record, std::uint64_t /*seq*/) {
        if (record.Is(kError)) {
          ++errors_;
          return;
        }
        ++frames_;
        // A frame outside the window is still in `frames_`. One from the future would take over
        // the slot of a second still on show.
        const std::int64_t second = SecondOfUs(record.hostTimeUs);
        // Only seconds the history still shows, and none from the future.
        if (second + static_cast<std::int64_t>(kHistorySeconds) >= nowSecond_ &&
            second <= nowSecond_) {
          Second& slot = SecondOf(second);
          ++slot.frames;
          slot.bits += FrameBits(record);
        }
      });
}

void TraceStats::Clear() {
  frames_ = errors_ = missed_ = 0;
  seconds_.fill(Second{});
  // Records stored but not yet read are passed over too.
  next_ = store_.EndSeq();
}

double TraceStats::Load(const Second* second) const {
  if (second == nullptr || bitRate_ == 0) {
    return 0.0;
  }
  // 1000 frames of 111 bits in one second at 500000 bit/s give 22.2.
  return 100.0 * static_cast<double>(second->bits) / bitRate_;
}

double TraceStats::FramesPerSecond() const {
  // The current second is still filling, so the last whole one is used.
  const Second* last = Find(nowSecond_ - 1);
  return last == nullptr ? 0.0 : static_cast<double>(last->frames);
}

double TraceStats::BusLoadPercent() const {
  return Load(Find(nowSecond_ - 1));
}

std::array<double, TraceStats::kHistorySeconds> TraceStats::LoadHistory() const {
  std::array<double, kHistorySeconds> history{};
  for (std::size_t i = 0; i < kHistorySeconds; ++i) {
    // Oldest first; the last element equals BusLoadPercent().
    history[i] = Load(Find(nowSecond_ - static_cast<std::int64_t>(kHistorySeconds - i)));
  }
  return history;
}

}  // namespace tarvik::trace
