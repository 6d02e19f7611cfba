/*
 * Records frames to disk on a thread of its own, so that the caller of Push never waits for the
 * file. Push appends to the bounded pending_ under mutex_; Run swaps the whole queue out, formats
 * it into a buffer with the lock released and hands that to the sink. mutex_ guards the queue, the
 * drop counts, the flags and state_, while sink_, writer_ and plan_ belong to the thread between
 * Start and Join and are used without it. Start and Stop therefore must not run at the same time.
 */
#include "trace/Recorder.h"

#include <algorithm>

#include "trace/CandumpFormat.h"

namespace tarvik::trace {
namespace {

std::int64_t SystemNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Recorder::Recorder(RecorderOptions options) : options_(std::move(options)) {
  options_.queueCapacity = std::max<std::size_t>(options_.queueCapacity, 1);
  if (!options_.nowUs) {
    options_.nowUs = SystemNowUs;
  }
  if (!options_.opener) {
    options_.opener = OpenFileForWriting;
  }
}

Recorder::~Recorder() {
  // Destroying a std::thread that is still joinable would end the program.
  Stop();
}

// Returns an empty string on success, else the message to show. The first file is opened here
// rather than on the thread, so that a bad path is reported at once.
std::string Recorder::Start(const std::string& path, SplitLimits split) {
  {
    const std::lock_guard lock(mutex_);
    if (state_.recording) {
      return "already recording to " + state_.path;
    }
  }
  // A thread that ended by itself is still joinable, and assigning a new one over it would
  // terminate the program. The lock is released first because Run needs it to finish.
  Join();  // a writer that stopped by itself on an error
  const auto format = FormatForPath(path);
  if (!format) {
    return "cannot record to " + path + ": the name must end in " + WritableExtensions();
  }
  auto plan = std::make_unique<SplitPlan>(path, split);
  std::string error;
  auto sink = options_.opener(plan->Path(), error);
  if (!sink) {
    return error.empty() ? "cannot create " + plan->Path() : error;
  }
  sink_ = std::move(sink);
  format_ = *format;
  writer_ = MakeWriter(*format, options_.writer);
  plan_ = std::move(plan);
  {
    const std::lock_guard lock(mutex_);
    pending_.clear();
    // Room for a full queue, so that Push does not allocate while it holds the lock.
    pending_.reserve(options_.queueCapacity);
    droppedPending_ = 0;
    stopping_ = false;
    accepting_ = true;
    state_ = RecorderState{};
    state_.recording = true;
    state_.path = plan_->Path();
    state_.files = 1;
  }
  thread_ = std::thread([this] { Run(); });
  return {};
}

// Takes what fits from the front and drops the rest: with a capacity of 1000 and 990 waiting, a
// push of 25 keeps 10 and counts 15 as dropped.
void Recorder::Push(const TraceRecord* records, std::size_t count) {
  if (records == nullptr || count == 0) {
    return;
  }
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (!accepting_) {
      return;
    }
    const std::size_t room = options_.queueCapacity - pending_.size();
    const std::size_t taken = std::min(room, count);
    pending_.insert(pending_.end(), records, records + taken);
    if (taken < count) {
      // Only the first loss since the writer last took the count sets the time, as one note covers
      // them all.
      if (droppedPending_ == 0) {
        firstDroppedUs_ = records[taken].hostTimeUs;
      }
      droppedPending_ += count - taken;
      state_.dropped += count - taken;
    }
    // True only for the push that crosses half the capacity, so a filling queue does not notify on
    // every call.
    wake = pending_.size() >= options_.queueCapacity / 2 &&
           pending_.size() - taken < options_.queueCapacity / 2;
  }
  if (wake) {
    wake_.notify_one();
  }
}

// Returns once Run has written what was queued and ended the file; harmless to repeat.
void Recorder::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  Join();
}

// Call without mutex_ held. The sink and writer may go only after the thread that uses them has
// ended.
void Recorder::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
  sink_.reset();
  writer_.reset();
}

RecorderState Recorder::State() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

void Recorder::Run() {
  std::vector<TraceRecord> batch;
  batch.reserve(options_.queueCapacity);
  std::string buffer;
  std::uint64_t good = 0;   // bytes in the file that end on a whole record
  std::int64_t lastUs = 0;  // the time of the last record written
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, options_.writeInterval,
                   [&] { return stopping_ || pending_.size() >= options_.queueCapacity / 2; });
    // batch is empty here but keeps its reserved storage, so the two vectors trade places without
    // allocating.
    batch.swap(pending_);
    const std::uint64_t dropped = droppedPending_;
    const std::int64_t droppedAt = firstDroppedUs_;
    droppedPending_ = 0;
    // Read under the same lock as the swap: whatever was accepted before is in this batch, and
    // later pushes are refused instead of being left in the queue.
    const bool last = stopping_;
    if (last) {
      accepting_ = false;
    }
    lock.unlock();

    std::uint64_t records = 0;
    std::string error;
    for (const auto& record : batch) {
      if (!IsWritable(record)) {
        continue;
      }
      // Counts bytes not yet in the file too, so the size limit also holds within a large batch.
      if (plan_->Due(good + buffer.size() + writer_->Held(), record.hostTimeUs)) {
        if (!EndFile(buffer, good, lastUs, error)) {
          break;
        }
        lock.lock();
        // Counted once the ended file is closed; a failure after this concerns only later records.
        state_.written += records;
        lock.unlock();
        records = 0;
        if (!OpenNextFile(error)) {
          break;
        }
        lock.lock();
        state_.path = plan_->Path();
        state_.files = plan_->Files();
        lock.unlock();
      }
      writer_->Write(buffer, record);
      plan_->Took(record.hostTimeUs);
      lastUs = record.hostTimeUs;
      ++records;
    }
    if (!error.empty()) {
      lock.lock();
      accepting_ = false;
      pending_.clear();
      state_.recording = false;
      // If the next file could not be opened, state_.path still names the one before it, where the
      // written frames are.
      state_.error = "Recording to " + state_.path + " stopped: " + error + ". The " +
                     std::to_string(state_.written) + " frames written before are in the file" +
                     (state_.files > 1 ? "s." : ".");
      return;
    }
    // The note follows the batch because a full queue stays full until the next swap: everything
    // in the batch was accepted before the first loss.
    if (dropped > 0) {
      writer_->Note(buffer,
                    std::to_string(dropped) + (dropped == 1 ? " frame" : " frames") +
                        " not written here: the disk fell behind",
                    droppedAt);
    }
    if (last) {
      writer_->Finish(buffer, options_.nowUs());
    } else if (!batch.empty()) {
      writer_->Flush(buffer);  // what came is in the file, even in a compressed format
    }
    batch.clear();
    if (!buffer.empty()) {
      if (sink_->Write(buffer.data(), buffer.size())) {
        // Moves only after a successful write, so on failure it still marks the end of the last
        // complete buffer.
        good += buffer.size();
      } else {
        error = sink_->Error();
        sink_->CloseAndCut(good);
      }
      buffer.clear();
    }
    // Closing can fail as well, and then this batch is not counted as written. After a failed
    // write the sink has been closed already.
    if (error.empty() && last && !sink_->Close()) {
      error = sink_->Error();
    }

    lock.lock();
    if (error.empty()) {
      state_.written += records;
    }
    if (!error.empty()) {
      accepting_ = false;
      pending_.clear();
      state_.recording = false;
      state_.error = "Recording to " + state_.path + " stopped: " + error + ". The " +
                     std::to_string(state_.written) + " frames written before are in the file" +
                     (state_.files > 1 ? "s." : ".");
      return;
    }
    if (last) {
      state_.recording = false;
      return;
    }
  }
}

// Writes out what is buffered and closes the current file. False, with `error` set, stops the
// recording.
bool Recorder::EndFile(std::string& buffer, std::uint64_t& good, std::int64_t lastUs,
                       std::string& error) {
  // The file ends at its last record, not at the clock: the next one begins
  // with the record after it.
  writer_->Finish(buffer, lastUs);
  const bool written = buffer.empty() || sink_->Write(buffer.data(), buffer.size());
  buffer.clear();
  if (!written) {
    error = sink_->Error();
    sink_->CloseAndCut(good);
    return false;
  }
  // Counts bytes of one file, so it restarts for the next; it must keep its value until the write
  // above has succeeded.
  good = 0;
  if (!sink_->Close()) {
    error = sink_->Error();
    return false;
  }
  return true;
}

// Needs EndFile to have closed the current file. Run publishes the new path afterwards, under the
// lock.
bool Recorder::OpenNextFile(std::string& error) {
  const std::string& next = plan_->Next();
  auto sink = options_.opener(next, error);
  if (!sink) {
    if (error.empty()) {
      error = "cannot create " + next;
    }
    return false;
  }
  sink_ = std::move(sink);
  // Writers keep state per file: a reused pcapng writer would take its section header as already
  // written and leave the new file without one.
  writer_ = MakeWriter(format_, options_.writer);
  return true;
}

}  // namespace tarvik::trace
