#include "CountModel.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace tarvik::fault {
namespace {

constexpr std::size_t kBufferSize = 65536;
// A chunk of at most 500 bytes hands on at most 500 / 7 whole frames, plus one
// completed from earlier bytes.
constexpr int kMostFramesPerChunk = 72;

enum FrameKind : std::uint8_t { kOther, kFrame, kError };

// The reassembly rules, literally: search from the first byte held after every
// frame. The one economy: a search that ran out of bytes goes on, after the
// next append, at the place it had reached, since the bytes before it are the
// same and were rejected already (rescanning 64 KiB of noise at every chunk,
// for every placement tried, made a loaded run take minutes).
class Reassembly {
public:
  std::size_t held() const { return bytes_.size() - start_; }
  std::vector<std::uint8_t> Held() const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(start_), bytes_.end()};
  }
  bool Holds(const std::vector<std::uint8_t>& bytes) const {
    return held() == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
  }

  // Appends `n` bytes; the kinds of the frames handed on go to `kinds`.
  bool Append(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& kinds) {
    bool overflow = false;
    if (held() + n > kBufferSize) {
      overflow = true;
      n = kBufferSize - held();
    }
    if (start_ > kBufferSize) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + n);
    while (held() > 0) {
      std::size_t at = 0;
      std::size_t length = 0;
      if (!Find(at, length)) {
        if (held() == kBufferSize) {
          bytes_.clear();
          start_ = 0;
          resume_ = 0;
        }
        break;
      }
      const std::uint8_t* frame = bytes_.data() + start_ + at;
      std::uint8_t check = 0;
      for (std::size_t i = 2; i < 4 + length; ++i) {
        check ^= frame[i];
      }
      std::uint8_t kind = kOther;
      if (check == frame[4 + length]) {
        if (frame[2] == 11 || frame[2] == 12) {
          kind = kFrame;
        }
        if (frame[2] == 13) {
          kind = kError;
        }
      }
      kinds.push_back(kind);
      start_ += at + length + 7;
      resume_ = 0;
    }
    return overflow;
  }

private:
  // Where the search stopped is kept in resume_ when it ran out of bytes.
  bool Find(std::size_t& at, std::size_t& length) {
    const std::uint8_t* b = bytes_.data() + start_;
    const std::size_t count = held();
    std::size_t j = resume_;
    for (; j + 1 < count; ++j) {
      if (b[j] != 0xFA || b[j + 1] != 0xF5) {
        continue;
      }
      if (j + 3 >= count) {
        resume_ = j;
        return false;
      }
      const std::size_t l = b[j + 3];
      if (j + l + 7 > count) {
        resume_ = j;
        return false;
      }
      if (b[j + l + 5] == 0xAF && b[j + l + 6] == 0x5F) {
        at = j;
        length = l;
        return true;
      }
    }
    resume_ = j;
    return false;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;
  // Bytes after start_ the search has already passed over.
  std::size_t resume_ = 0;
};

// A place in the receiver's stream: in chunk k, f = 0 before its append, f = 1
// after its 114 box, f = 2 + i after the sink call of its frame i.
struct Pos {
  std::size_t k = 0;
  int f = 0;
  friend bool operator<(const Pos& a, const Pos& b) {
    return std::tie(a.k, a.f) < std::tie(b.k, b.f);
  }
  friend bool operator==(const Pos& a, const Pos& b) = default;
};

// Where the buffer was last emptied, and for f = 1 how much of the chunk the
// append kept (the room there was before the emptying).
struct Origin {
  Pos pos;
  std::size_t kept = 0;
  friend bool operator<(const Origin& a, const Origin& b) {
    return std::tie(a.pos, a.kept) < std::tie(b.pos, b.kept);
  }
};

struct Counts {
  std::uint64_t frames = 0;
  std::uint64_t errors = 0;
};

Counts operator+(const Counts& a, const Counts& b) {
  return {a.frames + b.frames, a.errors + b.errors};
}
Counts operator-(const Counts& a, const Counts& b) {
  return {a.frames - b.frames, a.errors - b.errors};
}

// The stream replayed from an origin to the end. A replay whose buffer comes
// to hold what the replay from the stream's start held at the same chunk
// boundary goes on exactly as that one did from there: it stops and refers to
// it, its counts offset by the difference at the join.
class Run {
public:
  // The replay from chunk 0, for reference by the others.
  static constexpr std::size_t kNoJoin = std::numeric_limits<std::size_t>::max();

  std::size_t first = 0;  // first chunk replayed

  // For chunks first <= k < the chunk count.
  const std::vector<std::uint8_t>& Kinds(std::size_t k) const {
    return k < join_ ? kinds_[k - first] : tail_->Kinds(k);
  }
  std::size_t HeldBefore(std::size_t k) const {
    return k < join_ ? heldBefore_[k - first] : tail_->HeldBefore(k);
  }
  bool Overflow(std::size_t k) const {
    return k < join_ ? overflow_[k - first] != 0 : tail_->Overflow(k);
  }
  // Counts since the origin before chunk k, for first <= k <= the chunk count.
  Counts Before(std::size_t k) const {
    if (k < join_ || tail_ == nullptr) {
      return before_[k - first];
    }
    return before_.back() + (tail_->Before(k) - tail_->Before(join_));
  }

  static Run Replay(const std::vector<Chunk>& chunks, const Origin& origin, const Run* reference);

private:
  std::vector<Counts> before_;
  std::vector<std::vector<std::uint8_t>> kinds_;
  std::vector<std::size_t> heldBefore_;
  std::vector<std::uint8_t> overflow_;
  // What the buffer held before each chunk, where that is short (the
  // reference run only); empty optional where it was long.
  std::vector<std::optional<std::vector<std::uint8_t>>> heldBytes_;
  std::size_t join_ = kNoJoin;
  const Run* tail_ = nullptr;
};

// Held bytes longer than this are not kept for the joins: noise being
// searched, which ends in a frame or a full buffer soon enough.
constexpr std::size_t kKeptHeldBytes = 1024;

Run Run::Replay(const std::vector<Chunk>& chunks, const Origin& origin, const Run* reference) {
  Run run;
  run.first = origin.pos.f >= 2 ? origin.pos.k + 1 : origin.pos.k;
  Reassembly model;
  run.before_.push_back({});
  for (std::size_t k = run.first; k < chunks.size(); ++k) {
    const bool partial = k == origin.pos.k && origin.pos.f == 1;
    if (reference != nullptr && !partial) {
      const auto& theirs = reference->heldBytes_[k];
      if (theirs && model.Holds(*theirs)) {
        run.join_ = k;
        run.tail_ = reference;
        return run;
      }
    }
    if (reference == nullptr) {
      run.heldBytes_.push_back(model.held() <= kKeptHeldBytes
                                   ? std::optional<std::vector<std::uint8_t>>(model.Held())
                                   : std::nullopt);
    }
    const Chunk& chunk = chunks[k];
    std::vector<std::uint8_t> kinds;
    run.heldBefore_.push_back(model.held());
    const std::size_t n = partial ? std::min(origin.kept, chunk.bytes.size()) : chunk.bytes.size();
    run.overflow_.push_back(model.Append(chunk.bytes.data(), n, kinds) ? 1 : 0);
    Counts next = run.before_.back();
    for (std::uint8_t kind : kinds) {
      next.frames += kind == kFrame ? 1U : 0U;
      next.errors += kind == kError ? 1U : 0U;
    }
    run.kinds_.push_back(std::move(kinds));
    run.before_.push_back(next);
  }
  return run;
}

class Placements {
public:
  explicit Placements(const std::vector<Chunk>& chunks)
      : chunks_(chunks), reference_(Run::Replay(chunks, Origin{}, nullptr)) {}

  const Run& RunFrom(const Origin& origin) {
    if (!(Origin{} < origin)) {
      return reference_;
    }
    auto found = runs_.find(origin);
    if (found == runs_.end()) {
      found =
          runs_.emplace(origin, std::make_unique<Run>(Run::Replay(chunks_, origin, &reference_)))
              .first;
    }
    return *found->second;
  }

  // Counts from the origin of `run` up to `pos`; false when the run never
  // reaches such a place (a frame the chunk does not hand on there).
  bool CountsAt(const Run& run, const Pos& pos, Counts& out) const {
    if (pos.k < run.first) {
      out = {};
      return true;
    }
    out = run.Before(pos.k);
    if (pos.f < 2) {
      return true;
    }
    if (pos.k >= chunks_.size()) {
      return false;
    }
    const std::vector<std::uint8_t>& kinds = run.Kinds(pos.k);
    const auto framesDone = static_cast<std::size_t>(pos.f - 1);
    if (framesDone > kinds.size()) {
      return false;
    }
    for (std::size_t j = 0; j < framesDone; ++j) {
      out.frames += kinds[j] == kFrame ? 1U : 0U;
      out.errors += kinds[j] == kError ? 1U : 0U;
    }
    return true;
  }

  // Every place an action in [lo, hi] may have taken effect.
  std::vector<Pos> Candidates(const TimedEvent& event) const {
    const bool emptying =
        event.kind == TimedEvent::Kind::Empty || event.kind == TimedEvent::Kind::MaybeEmpty;
    std::vector<Pos> places;
    std::size_t after = chunks_.size();
    for (std::size_t k = 0; k < chunks_.size(); ++k) {
      const Chunk& chunk = chunks_[k];
      if (chunk.start > event.hi) {
        after = k;
        break;
      }
      if (chunk.end < event.lo) {
        continue;
      }
      places.push_back({k, 0});
      if (emptying) {
        places.push_back({k, 1});
      }
      for (int i = 0; i < kMostFramesPerChunk; ++i) {
        places.push_back({k, 2 + i});
      }
    }
    // At the latest, the start of the first append after the window (or
    // never, which counts the same as the end of the stream).
    places.push_back({after, 0});
    return places;
  }

private:
  const std::vector<Chunk>& chunks_;
  Run reference_;
  std::map<Origin, std::unique_ptr<Run>> runs_;
};

struct Range {
  Counts low{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()};
  Counts high{};
  void Add(const Counts& c) {
    low.frames = std::min(low.frames, c.frames);
    low.errors = std::min(low.errors, c.errors);
    high.frames = std::max(high.frames, c.frames);
    high.errors = std::max(high.errors, c.errors);
  }
  void Add(const Range& r) {
    Add(r.low);
    Add(r.high);
  }
};

}  // namespace

CountRange CountsAfter(const std::vector<Chunk>& chunks, const std::vector<TimedEvent>& events) {
  Placements placements(chunks);
  // Partial results: where the buffer was last emptied and where the last
  // action was placed, with the range of counts since the last Clear.
  std::map<std::pair<Origin, Pos>, Range> states;
  Range start;
  start.Add(Counts{});
  states[{Origin{}, Pos{}}] = start;

  Range result;
  bool explained = false;
  for (const TimedEvent& event : events) {
    const std::vector<Pos> places = placements.Candidates(event);
    std::map<std::pair<Origin, Pos>, Range> next;
    for (const auto& [key, range] : states) {
      const auto& [origin, last] = key;
      if (event.kind == TimedEvent::Kind::MaybeEmpty) {
        next[key].Add(range);
      }
      const Run& run = placements.RunFrom(origin);
      Counts atLast;
      if (!placements.CountsAt(run, last, atLast)) {
        continue;
      }
      for (const Pos& pos : places) {
        if (pos < last) {
          continue;
        }
        Counts atPos;
        if (!placements.CountsAt(run, pos, atPos)) {
          continue;
        }
        const Counts step = atPos - atLast;
        switch (event.kind) {
          case TimedEvent::Kind::Empty:
          case TimedEvent::Kind::MaybeEmpty: {
            // An emptying lands only where the receiver looks for one, and
            // only in the part of the stream this run replays.
            if (pos.k < run.first && !(pos == last)) {
              continue;
            }
            if (pos.f == 1 &&
                (pos.k < run.first || pos.k >= chunks.size() || !run.Overflow(pos.k))) {
              continue;
            }
            Origin now{pos, 0};
            if (pos.f == 1) {
              now.kept = kBufferSize - run.HeldBefore(pos.k);
            }
            Range moved;
            moved.Add(range.low + step);
            moved.Add(range.high + step);
            next[{now, pos}].Add(moved);
            break;
          }
          case TimedEvent::Kind::Clear: {
            Range zero;
            zero.Add(Counts{});
            next[{origin, pos}].Add(zero);
            break;
          }
          case TimedEvent::Kind::Reading:
            result.Add(range.low + step);
            result.Add(range.high + step);
            explained = true;
            break;
        }
      }
    }
    if (event.kind == TimedEvent::Kind::Reading) {
      break;
    }
    states = std::move(next);
  }

  CountRange out;
  out.explained = explained;
  if (explained) {
    out.minFrames = result.low.frames;
    out.maxFrames = result.high.frames;
    out.minErrors = result.low.errors;
    out.maxErrors = result.high.errors;
  }
  return out;
}

class StreamCounter::Impl {
public:
  Reassembly model;
  std::vector<std::uint8_t> kinds;
};

StreamCounter::StreamCounter() : impl_(std::make_unique<Impl>()) {}
StreamCounter::~StreamCounter() = default;

void StreamCounter::Append(const std::uint8_t* bytes, std::size_t n) {
  // The receiver hands on at most one read of 500 bytes at a time; so does this.
  impl_->kinds.clear();
  impl_->model.Append(bytes, n, impl_->kinds);
  for (std::uint8_t kind : impl_->kinds) {
    frames_ += kind == kFrame ? 1U : 0U;
    errors_ += kind == kError ? 1U : 0U;
  }
  handedOn_ += impl_->kinds.size();
}

void StreamCounter::EmptyBuffer() {
  impl_->model = Reassembly();
}

CountRange CountsOfStream(const std::vector<Chunk>& chunks) {
  const Run run = Run::Replay(chunks, Origin{}, nullptr);
  const Counts all = run.Before(chunks.size());
  return {all.frames, all.frames, all.errors, all.errors, true};
}

}  // namespace tarvik::fault
