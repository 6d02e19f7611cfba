// Recording the trace to a file while the bus runs. The receiver hands its
// records to Push, which only copies them into a bounded queue under a short
// lock; a writer thread of the recorder's own formats them and writes them
// out. So the receiver never waits for the disk: when the disk falls behind
// and the queue is full, the records that do not fit are counted (and a note
// says so in the file, in formats that have comments), not waited for.
//
// The writer thread writes what has come at least every `writeInterval`
// (well under a second), each time straight to the system, so a crash of the
// program leaves a readable file. A write error (disk full, medium removed)
// stops the recording with a message in State(); the file is cut after its
// last whole record, so what was written stays readable. Stop() (and the
// destructor) writes what is queued, ends and closes the file and joins the
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace/FileSink.h"
#include "trace/SplitFiles.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {

struct RecorderOptions {
  // Records the queue holds (32 bytes each): 65,536 is three seconds at the
  // bus's ceiling of 21,277 frames a second.
  std::size_t queueCapacity = 65536;
  std::chrono::milliseconds writeInterval{200};
  WriterOptions writer;
  FileOpener opener = OpenFileForWriting;
  // Wall-clock microseconds, for the file's end and for notes.
  std::function<std::int64_t()> nowUs;
};

struct RecorderState {
  bool recording = false;
  std::string path;           // the file being written (the last one, once stopped)
  unsigned files = 0;         // files begun: more than 1 when the recording is split
  std::uint64_t written = 0;  // records in the file
  std::uint64_t dropped = 0;  // records lost because the disk fell behind
  // Why the recording stopped by itself (a write error); empty when it did not.
  std::string error;
};

class Recorder {
public:
  explicit Recorder(RecorderOptions options = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording to `path`, the format by its extension; with `split`
  // limits, to numbered files of that name, one after another (SplitFiles.h).
  // Empty on success, else the message (unknown extension, cannot create,
  // already recording).
  std::string Start(const std::string& path, SplitLimits split = {});
  // From any thread; returns at once. Ignored while not recording.
  void Push(const TraceRecord* records, std::size_t count);
  // Writes what is queued, ends and closes the file, joins the writer thread.
  // Does nothing when not recording.
  void Stop();
  [[nodiscard]] RecorderState State() const;

private:
  void Run();
  void Join();

  RecorderOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<TraceRecord> pending_;
  std::uint64_t droppedPending_ = 0;  // since the last batch the writer took
  std::int64_t firstDroppedUs_ = 0;
  bool accepting_ = false;
  bool stopping_ = false;
  RecorderState state_;

  // Ends the current file (written whole and closed), then opens the next
  // one; each false with `error` set.
  bool EndFile(std::string& buffer, std::uint64_t& good, std::int64_t lastUs, std::string& error);
  bool OpenNextFile(std::string& error);

  // Owned by the writer thread while it runs.
  std::unique_ptr<FileSink> sink_;
  std::unique_ptr<TraceWriter> writer_;
  std::unique_ptr<SplitPlan> plan_;
  TraceFormat format_ = TraceFormat::Candump;
  std::thread thread_;
};

}  // namespace tarvik::trace
