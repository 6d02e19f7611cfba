// Replay of a trace file onto the bus: the frames of a .log or .asc file sent
// one after the other, with the file's timing or as fast as the bus takes
// them, on a thread the replayer owns and joins. The file is untrusted: its
// bad lines are skipped and listed by number (Progress().skipped), error
// frames are not sent, and a file with no frame to send ends as NothingToSend.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace/TraceFormats.h"

namespace tarvik::trace {

// Where replayed frames go: the adapter (AdapterSender.h) or a test's list.
// Send may wait (to pace the bus); false means the frame was not taken or
// not sent.
class FrameSender {
public:
  FrameSender() = default;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  virtual ~FrameSender() = default;
  virtual bool Send(const TraceRecord& record) = 0;
  // From another thread (the replayer's Abort): a Send that waits returns
  // now. A sender that never waits long need not do anything.
  virtual void Cancel() {}
  // Why the last Send failed, when it is more than "not taken".
  [[nodiscard]] virtual std::string Failure() const { return {}; }
  // From another thread (the replayer's Hold): the adapter is paused (true)
  // or no longer (false). A sender that waits for the adapter to report a
  // frame must not count the time held against it.
  virtual void Hold(bool held) { (void)held; }
};

enum class ReplayTiming {
  Recorded,  // each frame at its time after the first, as the file has it
  AsFast,    // one after the other; the sender paces them to the bus
};

struct ReplayProgress {
  enum class Phase { Idle, Reading, Running, Paused, Finished, Aborted, Failed, NothingToSend };
  Phase phase = Phase::Idle;
  std::string path;
  std::size_t sent = 0;
  std::size_t total = 0;  // frames to send (error frames are not)
  std::size_t skippedCount = 0;
  std::vector<SkippedLine> skipped;  // the first ones, with line numbers
  // Failed: why (unreadable file, the adapter did not take a frame);
  // NothingToSend: what the file held instead.
  std::string message;
  // While active: held by the adapter's pause (Replayer::Hold), whatever the
  // phase says of the replay's own pause.
  bool held = false;

  [[nodiscard]] bool Active() const {
    return phase == Phase::Reading || phase == Phase::Running || phase == Phase::Paused;
  }
};

class Replayer {
public:
  Replayer() = default;
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Reads `path` and sends its frames through `sender`, which must outlive the
  // replay (until it ends, Abort() or the destructor). Empty on start, else
  // why not (a replay is running, the format cannot be read).
  std::string Start(const std::string& path, FrameSender& sender, ReplayTiming timing);
  // The same for records already read (the command line, the C interface).
  std::string StartRecords(std::vector<TraceRecord> records, FrameSender& sender,
                           ReplayTiming timing);

  void Pause();
  void Resume();
  // The adapter's own pause (the main window's Pause): while held no frame is
  // sent, the sender is told (FrameSender::Hold), and the time held moves every
  // later frame as Pause does. The adapter's state, not a replay's: it stays
  // for the next replay until released.
  void Hold(bool held);
  // Stops before the next frame (a send that waits is cancelled) and joins
  // the thread; the progress keeps the count sent.
  void Abort();
  // Waits until the replay has ended on its own (or was aborted).
  void Wait();
  [[nodiscard]] ReplayProgress Progress() const;

private:
  std::string Launch(std::string path, std::vector<TraceRecord> records, bool read,
                     FrameSender& sender, ReplayTiming timing);
  void Run(const std::string& path, std::vector<TraceRecord> records, bool read,
           FrameSender* sender, ReplayTiming timing);
  void Join();
  // Waits until `when` (steady clock), an abort, or forever while paused or
  // held; the pause's length is added to `when`. False when aborted.
  bool WaitUntil(std::chrono::steady_clock::time_point& when);
  // Time held so far, over every hold (the one going on included).
  std::chrono::steady_clock::duration HeldTime() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool abort_ = false;
  bool held_ = false;
  std::chrono::steady_clock::time_point heldSince_{};
  std::chrono::steady_clock::duration heldTotal_{};
  // The running replay's, for Abort to cancel its wait; null once it ended.
  FrameSender* sender_ = nullptr;
  ReplayProgress progress_;
  std::thread thread_;
};

}  // namespace tarvik::trace
