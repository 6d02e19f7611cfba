#include "trace/Replayer.h"

#include <algorithm>
#include <array>
#include <memory>

#include "trace/CandumpFormat.h"

namespace tarvik::trace {

std::string DescribeWait(std::chrono::microseconds wait) {
  const std::int64_t us = std::max<std::int64_t>(wait.count(), 0);
  if (us < 1000000) {
    // Tenths, rounded down: "0.4 seconds".
    return "0." + std::to_string(us / 100000) + " seconds";
  }
  struct Unit {
    std::int64_t us;
    const char* name;
  };
  // A year of the calendar's average length, so a gap of 31 years reads as 31.
  static constexpr std::array<Unit, 5> kUnits = {{{std::int64_t{31556952} * 1000000, "year"},
                                                  {std::int64_t{86400} * 1000000, "day"},
                                                  {std::int64_t{3600} * 1000000, "hour"},
                                                  {std::int64_t{60} * 1000000, "minute"},
                                                  {std::int64_t{1000000}, "second"}}};
  for (const Unit& unit : kUnits) {
    if (us >= unit.us) {
      const std::int64_t n = us / unit.us;
      return std::to_string(n) + " " + unit.name + (n == 1 ? "" : "s");
    }
  }
  return {};
}

Replayer::~Replayer() {
  Abort();
}

void Replayer::SetMaxGap(std::chrono::microseconds maxGap) {
  {
    const std::lock_guard lock(mutex_);
    maxGap_ = std::clamp(maxGap, std::chrono::microseconds{0}, kLongestReplayWait);
  }
  changed_.notify_all();
}

std::chrono::microseconds Replayer::MaxGap() const {
  const std::lock_guard lock(mutex_);
  return maxGap_;
}

std::string Replayer::Start(const std::string& path, FrameSender& sender, ReplayTiming timing) {
  const auto format = FormatForPath(path);
  if (!format || !CanRead(*format)) {
    return "cannot replay " + path + ": only " + ReadableExtensions() + " files can be replayed";
  }
  return Launch(path, {}, true, sender, timing);
}

std::string Replayer::StartRecords(std::vector<TraceRecord> records, FrameSender& sender,
                                   ReplayTiming timing) {
  return Launch({}, std::move(records), false, sender, timing);
}

std::string Replayer::Launch(std::string path, std::vector<TraceRecord> records, bool read,
                             FrameSender& sender, ReplayTiming timing) {
  {
    const std::lock_guard lock(mutex_);
    if (progress_.Active()) {
      return "a replay of " + progress_.path + " is running";
    }
  }
  Join();
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
    abort_ = false;
    progress_ = ReplayProgress{};
    progress_.phase = ReplayProgress::Phase::Reading;
    progress_.path = path;
    sender_ = &sender;
    sender.Hold(held_);
  }
  thread_ =
      std::thread([this, path = std::move(path), records = std::move(records), read, &sender,
                   timing]() mutable { Run(path, std::move(records), read, &sender, timing); });
  return {};
}

void Replayer::Pause() {
  const std::lock_guard lock(mutex_);
  if (!paused_ && !held_) {
    waitPausedAt_ = std::chrono::steady_clock::now();
  }
  paused_ = true;
  if (progress_.phase == ReplayProgress::Phase::Running) {
    progress_.phase = ReplayProgress::Phase::Paused;
  }
}

void Replayer::Resume() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
    if (progress_.phase == ReplayProgress::Phase::Paused) {
      progress_.phase = ReplayProgress::Phase::Running;
    }
  }
  changed_.notify_all();
}

void Replayer::Hold(bool held) {
  {
    const std::lock_guard lock(mutex_);
    if (held == held_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (held && !paused_) {
      waitPausedAt_ = now;
    }
    held_ = held;
    if (held) {
      heldSince_ = now;
    } else {
      heldTotal_ += now - heldSince_;
    }
    // Under the lock: the sender is alive until the run has cleared sender_.
    if (sender_ != nullptr) {
      sender_->Hold(held);
    }
  }
  changed_.notify_all();
}

std::chrono::steady_clock::duration Replayer::HeldTime() const {
  const std::lock_guard lock(mutex_);
  return held_ ? heldTotal_ + (std::chrono::steady_clock::now() - heldSince_) : heldTotal_;
}

void Replayer::Abort() {
  {
    const std::lock_guard lock(mutex_);
    // Set before Cancel, so that when Send returns false Run finds abort_ and reports Aborted, not
    // Failed. Cancel runs with mutex_ held and must not call back into the replayer.
    abort_ = true;
    // Under the lock: the sender is alive until the run has cleared sender_.
    if (sender_ != nullptr) {
      sender_->Cancel();
    }
  }
  changed_.notify_all();
  Join();
}

void Replayer::Wait() {
  Join();
}

void Replayer::Join() {
  // Must be called without mutex_, which Run takes to finish.
  if (thread_.joinable()) {
    thread_.join();
  }
}

ReplayProgress Replayer::Progress() const {
  const std::lock_guard lock(mutex_);
  ReplayProgress progress = progress_;
  progress.held = held_ && progress.Active();
  if (waiting_ && recordedTiming_ && progress.Active()) {
    progress.waiting = true;
    const auto from = paused_ || held_ ? waitPausedAt_ : std::chrono::steady_clock::now();
    progress.waitLeft =
        std::max(std::chrono::duration_cast<std::chrono::microseconds>(WaitEnd() - from),
                 std::chrono::microseconds{0});
  }
  return progress;
}

std::chrono::steady_clock::time_point Replayer::WaitEnd() const {
  if (maxGap_.count() > 0 && waitUntil_ - waitGapFrom_ > maxGap_) {
    return waitGapFrom_ + maxGap_;
  }
  return waitUntil_;
}

bool Replayer::WaitUntil(std::chrono::steady_clock::time_point& when,
                         std::chrono::steady_clock::time_point& gapFrom, std::int64_t frameUs) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  waiting_ = true;
  waitUntil_ = when;
  waitGapFrom_ = gapFrom;
  progress_.nextFrameUs = frameUs;
  if (paused_ || held_) {
    waitPausedAt_ = Clock::now();  // only the pause from here on moves this frame
  }
  const auto done = [&](bool reached) {
    when = waitUntil_;
    gapFrom = waitGapFrom_;
    waiting_ = false;
    progress_.nextFrameUs = 0;
    return reached;
  };
  for (;;) {
    if (abort_) {
      return done(false);
    }
    if (paused_ || held_) {
      // Taken now: a pause that ends and begins again before this thread
      // wakes moves waitPausedAt_ on, and the frame must not go early.
      const auto pausedAt = waitPausedAt_;
      changed_.wait(lock, [&] { return abort_ || (!paused_ && !held_); });
      const auto paused = Clock::now() - pausedAt;
      waitUntil_ += paused;
      waitGapFrom_ += paused;
      continue;
    }
    const auto end = WaitEnd();
    if (Clock::now() >= end) {
      if (end < waitUntil_) {
        waitUntil_ = end;
        ++progress_.gapsShortened;
      }
      return done(true);
    }
    // A new max gap moves the end.
    changed_.wait_until(lock, end, [&] { return abort_ || paused_ || held_ || WaitEnd() != end; });
  }
}

void Replayer::Run(const std::string& path, std::vector<TraceRecord> records, bool read,
                   FrameSender* sender, ReplayTiming timing) {
  using Phase = ReplayProgress::Phase;
  const auto end = [&](Phase phase, std::string message) {
    const std::lock_guard lock(mutex_);
    progress_.phase = phase;
    progress_.message = std::move(message);
    sender_ = nullptr;
  };
  const auto sendable = [](const TraceRecord& r) { return !r.Is(kError) && !r.Is(kNoIdentifier); };
  const auto aborted = [&] {
    const std::lock_guard lock(mutex_);
    return abort_;
  };
  // A file is read twice as a stream, never held: once to count what it
  // holds to send (the progress names the total), then to send it.
  std::unique_ptr<TraceReader> reader;
  std::size_t sendableFrames = 0;
  std::size_t errorFrames = 0;
  if (read) {
    std::string error;
    reader = TraceReader::Open(path, error);
    if (!reader) {
      return end(Phase::Failed, error);
    }
    std::vector<TraceRecord> batch;
    while (reader->Next(batch)) {
      for (const TraceRecord& r : batch) {
        (sendable(r) ? sendableFrames : errorFrames) += 1;
      }
      if (aborted()) {
        return end(Phase::Aborted, {});
      }
    }
    if (!reader->Error().empty()) {
      return end(Phase::Failed, reader->Error());
    }
    const std::lock_guard lock(mutex_);
    progress_.skippedCount = reader->Skips().skippedCount;
    progress_.skipped = reader->Skips().skipped;
    progress_.skipsAtBytes = reader->Skips().skipsAtBytes;
  } else {
    for (const TraceRecord& r : records) {
      (sendable(r) ? sendableFrames : errorFrames) += 1;
    }
  }
  const std::size_t total = sendableFrames;
  if (total == 0) {
    std::string what = "nothing to send";
    std::size_t skipped = 0;
    {
      const std::lock_guard lock(mutex_);
      skipped = progress_.skippedCount;
    }
    if (!path.empty()) {
      what = path + " holds no frame to send";
    }
    if (errorFrames > 0 || skipped > 0) {
      what += " (" + std::to_string(errorFrames) + " error frames, " + std::to_string(skipped) +
              " unreadable lines)";
    }
    return end(Phase::NothingToSend, what);
  }
  if (std::string why = sender->Prepare(); !why.empty()) {
    return end(Phase::Failed, std::move(why));
  }
  if (read) {
    std::string error;
    reader = TraceReader::Open(path, error);
    if (!reader) {
      return end(Phase::Failed, error);
    }
  }
  // The next records to send: the file's next piece, or all of `records` once.
  bool given = false;
  const auto next = [&](std::vector<TraceRecord>& batch) {
    if (reader) {
      return reader->Next(batch);
    }
    if (given) {
      return false;
    }
    given = true;
    batch = std::move(records);
    return !batch.empty();
  };
  {
    const std::lock_guard lock(mutex_);
    progress_.total = total;
    recordedTiming_ = timing == ReplayTiming::Recorded;
    progress_.phase = paused_ ? Phase::Paused : Phase::Running;
  }
  auto start = std::chrono::steady_clock::now();
  // Where the gap before the next frame begins: the due time of the frame
  // before it, moved as `start` is.
  auto gapFrom = start;
  std::int64_t firstUs = 0;
  bool first = true;
  std::size_t sent = 0;
  std::vector<TraceRecord> batch;
  while (next(batch)) {
    for (const auto& record : batch) {
      if (!sendable(record)) {
        continue;
      }
      if (first) {
        firstUs = record.hostTimeUs;
        first = false;
      }
      auto when = start;
      if (timing == ReplayTiming::Recorded && record.hostTimeUs > firstUs) {
        when +=
            std::min(std::chrono::microseconds(record.hostTimeUs - firstUs), kLongestReplayWait);
      }
      if (timing == ReplayTiming::AsFast) {
        gapFrom = when;  // no gap to shorten
      }
      const auto planned = when;
      if (!WaitUntil(when, gapFrom, record.hostTimeUs)) {
        return end(Phase::Aborted, {});
      }
      // The time spent paused moves every later frame, and so does a gap cut
      // short (back).
      start += when - planned;
      gapFrom = when;
      // So does a hold that comes while the sender waits for the frame to go.
      const auto heldBefore = HeldTime();
      const bool taken = sender->Send(record);
      const auto heldDuringSend = HeldTime() - heldBefore;
      start += heldDuringSend;
      gapFrom += heldDuringSend;
      if (!taken) {
        if (aborted()) {
          return end(Phase::Aborted, {});
        }
        std::string message = "frame " + std::to_string(sent + 1) + " of " + std::to_string(total) +
                              " (" + FormatCandumpLine(record) + ")";
        const std::string why = sender->Failure();
        if (why.empty()) {
          message.insert(0, "the adapter did not take ");
        } else {
          message += ": ";
          message += why;
        }
        return end(Phase::Failed, std::move(message));
      }
      ++sent;
      const std::lock_guard lock(mutex_);
      progress_.sent = sent;
      // A file that grew since it was counted.
      progress_.total = std::max(progress_.total, sent);
    }
  }
  if (reader && !reader->Error().empty()) {
    return end(Phase::Failed, reader->Error());
  }
  end(Phase::Finished, {});
}

}  // namespace tarvik::trace
