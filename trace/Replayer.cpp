#include "trace/Replayer.h"

#include <algorithm>

#include "trace/CandumpFormat.h"

namespace tarvik::trace {

Replayer::~Replayer() {
  Abort();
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
    held_ = held;
    const auto now = std::chrono::steady_clock::now();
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
  if (thread_.joinable()) {
    thread_.join();
  }
}

ReplayProgress Replayer::Progress() const {
  const std::lock_guard lock(mutex_);
  ReplayProgress progress = progress_;
  progress.held = held_ && progress.Active();
  return progress;
}

bool Replayer::WaitUntil(std::chrono::steady_clock::time_point& when) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (abort_) {
      return false;
    }
    if (paused_ || held_) {
      const auto pausedAt = std::chrono::steady_clock::now();
      changed_.wait(lock, [&] { return abort_ || (!paused_ && !held_); });
      when += std::chrono::steady_clock::now() - pausedAt;
      continue;
    }
    if (std::chrono::steady_clock::now() >= when) {
      return true;
    }
    changed_.wait_until(lock, when, [&] { return abort_ || paused_ || held_; });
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
  std::size_t errorFrames = 0;
  if (read) {
    ReadResult result = ReadTraceFile(path);
    if (!result.error.empty()) {
      return end(Phase::Failed, result.error);
    }
    const std::lock_guard lock(mutex_);
    progress_.skippedCount = result.skippedCount;
    progress_.skipped = std::move(result.skipped);
    records = std::move(result.records);
  }
  const auto sendable = [](const TraceRecord& r) { return !r.Is(kError) && !r.Is(kNoIdentifier); };
  errorFrames = static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [&](const TraceRecord& r) { return !sendable(r); }));
  const std::size_t total = records.size() - errorFrames;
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
  {
    const std::lock_guard lock(mutex_);
    progress_.total = total;
    progress_.phase = paused_ ? Phase::Paused : Phase::Running;
  }
  auto start = std::chrono::steady_clock::now();
  std::int64_t firstUs = 0;
  bool first = true;
  std::size_t sent = 0;
  for (const auto& record : records) {
    if (!sendable(record)) {
      continue;
    }
    if (first) {
      firstUs = record.hostTimeUs;
      first = false;
    }
    auto when = start;
    if (timing == ReplayTiming::Recorded && record.hostTimeUs > firstUs) {
      // Capped so the clock's nanoseconds cannot overflow: a gap of centuries
      // (a damaged time stamp) waits as long as the file says, near enough.
      constexpr std::int64_t kLongestWaitUs = std::int64_t{100} * 366 * 86400 * 1000000;
      when += std::chrono::microseconds(std::min(record.hostTimeUs - firstUs, kLongestWaitUs));
    }
    const auto planned = when;
    if (!WaitUntil(when)) {
      return end(Phase::Aborted, {});
    }
    start += when - planned;  // the time spent paused moves every later frame
    // So does a hold that comes while the sender waits for the frame to go.
    const auto heldBefore = HeldTime();
    const bool taken = sender->Send(record);
    start += HeldTime() - heldBefore;
    if (!taken) {
      bool aborted = false;
      {
        const std::lock_guard lock(mutex_);
        aborted = abort_;
      }
      if (aborted) {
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
  }
  end(Phase::Finished, {});
}

}  // namespace tarvik::trace
