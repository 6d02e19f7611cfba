#include "trace/TraceStore.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

namespace tarvik::trace {

void TraceStore::FreeWords::operator()(std::uint64_t* words) const {
  std::free(words);  // NOLINT(cppcoreguidelines-no-malloc): paired with calloc below
}

TraceStore::TraceStore(std::size_t capacity)
    : capacity_(std::clamp(capacity, kMinCapacity, kMaxCapacity)) {
  // calloc rather than new[]: large blocks come as zero pages that cost
  // memory only once records are written into them.
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
  void* block = std::calloc(Slots() * kWords, sizeof(std::uint64_t));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  words_.reset(static_cast<std::uint64_t*>(block));
}

TraceStore::~TraceStore() = default;

std::size_t TraceStore::MemoryBytes() const {
  return Slots() * kWords * sizeof(std::uint64_t);
}

void TraceStore::Append(const TraceRecord& record) {
  const std::lock_guard lock(appendMutex_);
  AppendLocked(record);
}

void TraceStore::Append(std::span<const TraceRecord> records) {
  const std::lock_guard lock(appendMutex_);
  for (const TraceRecord& record : records) {
    AppendLocked(record);
  }
}

void TraceStore::AppendLocked(const TraceRecord& record) {
  const std::uint64_t seq = end_.load(std::memory_order_relaxed);
  const auto packed = std::bit_cast<std::array<std::uint64_t, kWords>>(record);
  // Release stores: a reader whose acquire load sees any word of this record
  // then also sees end_ at least at `seq`, and so knows that the slot's old
  // record is being overwritten. (Plain moves on the usual machines.)
  std::uint64_t* slot = words_.get() + (seq % Slots()) * kWords;
  for (std::size_t i = 0; i < kWords; ++i) {
    std::atomic_ref<std::uint64_t>(slot[i]).store(packed[i], std::memory_order_release);
  }
  // Published one at a time, so at most the slot of EndSeq() is in flight.
  end_.store(seq + 1, std::memory_order_release);
}

void TraceStore::Load(std::uint64_t seq, TraceRecord& record) const {
  std::array<std::uint64_t, kWords> packed{};
  std::uint64_t* slot = words_.get() + (seq % Slots()) * kWords;
  for (std::size_t i = 0; i < kWords; ++i) {
    packed[i] = std::atomic_ref<std::uint64_t>(slot[i]).load(std::memory_order_acquire);
  }
  record = std::bit_cast<TraceRecord>(packed);
}

std::uint64_t TraceStore::FirstOf(std::uint64_t end) const {
  const std::uint64_t full = end > capacity_ ? end - capacity_ : 0;
  return std::min(end, std::max(full, cleared_.load(std::memory_order_acquire)));
}

std::uint64_t TraceStore::FirstSeq() const {
  return FirstOf(end_.load(std::memory_order_acquire));
}

std::uint64_t TraceStore::EndSeq() const {
  return end_.load(std::memory_order_acquire);
}

std::uint64_t TraceStore::Dropped() const {
  const std::uint64_t cleared = cleared_.load(std::memory_order_acquire);
  const std::uint64_t first = FirstSeq();
  return first > cleared ? first - cleared : 0;
}

std::uint64_t TraceStore::Appended() const {
  const std::uint64_t cleared = cleared_.load(std::memory_order_acquire);
  const std::uint64_t end = EndSeq();
  return end > cleared ? end - cleared : 0;
}

std::optional<TraceRecord> TraceStore::Get(std::uint64_t seq) const {
  TraceRecord record;
  std::uint64_t first = 0;
  if (Copy(seq, std::span(&record, 1), first) == 1 && first == seq) {
    return record;
  }
  return std::nullopt;
}

std::size_t TraceStore::Copy(std::uint64_t seq, std::span<TraceRecord> out,
                             std::uint64_t& first) const {
  const std::uint64_t end = end_.load(std::memory_order_acquire);
  std::uint64_t from = std::max(seq, FirstOf(end));
  first = from;
  if (from >= end || out.empty()) {
    return 0;
  }
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - from));
  for (std::size_t i = 0; i < count; ++i) {
    Load(from + i, out[i]);
  }
  // What the writer may have reached meanwhile: the record being written now
  // (number `after`) takes the slot of record after - Slots().
  const std::uint64_t after = end_.load(std::memory_order_relaxed);
  const std::uint64_t intact = after > capacity_ ? after - capacity_ : 0;
  const std::uint64_t valid = std::max(intact, cleared_.load(std::memory_order_acquire));
  if (valid > from) {
    const std::uint64_t lost = valid - from;
    if (lost >= count) {
      first = valid;
      return 0;
    }
    const auto skip = static_cast<std::size_t>(lost);
    std::copy(out.begin() + static_cast<std::ptrdiff_t>(skip),
              out.begin() + static_cast<std::ptrdiff_t>(count), out.begin());
    count -= skip;
    from = valid;
  }
  first = from;
  return count;
}

void TraceStore::Clear() {
  cleared_.store(end_.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace tarvik::trace
