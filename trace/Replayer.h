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
  // On the replay's thread, once the file is found to hold frames to send
  // and before the first: a sender that must first reach its adapter does
  // so here. A message fails the replay with it.
  virtual std::string Prepare() { return {}; }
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

// The longest a replay waits for one frame: a gap of centuries (a damaged
// time stamp) waits this long, near enough to "as long as the file says"
// while the clock's nanoseconds cannot overflow.
inline constexpr std::chrono::microseconds kLongestReplayWait{std::int64_t{100} * 366 * 86400 *
                                                              1000000};

// A wait worth telling the user about ("next frame in 31 years").
inline constexpr std::chrono::seconds kLongReplayWait{10};

// "0.4 seconds", "40 seconds", "12 minutes", "5 hours", "3 days", "31 years":
// the unit that gives a number of at least one, rounded down.
[[nodiscard]] std::string DescribeWait(std::chrono::microseconds wait);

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
  bool skipsAtBytes = false;         // a binary file's: byte offsets (ReadResult)
  // Failed: why (unreadable file, the adapter did not take a frame);
  // NothingToSend: what the file held instead.
  std::string message;
  // While active: held by the adapter's pause (Replayer::Hold), whatever the
  // phase says of the replay's own pause.
  bool held = false;
  // Waiting for the next frame's time (the recorded timing; while paused or
  // held too): `waitLeft` is how long until it goes, as of the Progress()
  // call (frozen while paused or held), a gap above the max gap counted as
  // the max gap; `nextFrameUs` is that frame's time stamp in the file.
  bool waiting = false;
  std::chrono::microseconds waitLeft{0};
  std::int64_t nextFrameUs = 0;
  // Gaps shortened to the max gap so far.
  std::size_t gapsShortened = 0;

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

  // Gaps between two frames longer than `maxGap` are shortened to it (the
  // recorded timing; later frames move up by what was cut); 0 or less: no
  // limit, the default. Applies at once, to the wait going on too, and
  // stays for later replays. Capped at kLongestReplayWait.
  void SetMaxGap(std::chrono::microseconds maxGap);
  [[nodiscard]] std::chrono::microseconds MaxGap() const;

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
  // Waits until `when` (steady clock), or `gapFrom` plus the max gap when
  // that is earlier (`when` is then moved to it), an abort, or forever while
  // paused or held; the pause's length is added to both. `frameUs` is the
  // frame's time in the file, for Progress(). False when aborted.
  bool WaitUntil(std::chrono::steady_clock::time_point& when,
                 std::chrono::steady_clock::time_point& gapFrom, std::int64_t frameUs);
  // The end of the wait going on, the max gap applied. Under the lock.
  [[nodiscard]] std::chrono::steady_clock::time_point WaitEnd() const;
  // Time held so far, over every hold (the one going on included).
  std::chrono::steady_clock::duration HeldTime() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool abort_ = false;
  bool held_ = false;
  std::chrono::microseconds maxGap_{0};
  // The wait going on (WaitUntil), and when its pause or hold began.
  bool waiting_ = false;
  bool recordedTiming_ = false;  // waits are the file's, worth showing
  std::chrono::steady_clock::time_point waitUntil_{};
  std::chrono::steady_clock::time_point waitGapFrom_{};
  std::chrono::steady_clock::time_point waitPausedAt_{};
  std::chrono::steady_clock::time_point heldSince_{};
  std::chrono::steady_clock::duration heldTotal_{};
  // The running replay's, for Abort to cancel its wait; null once it ended.
  FrameSender* sender_ = nullptr;
  ReplayProgress progress_;
  std::thread thread_;
};

}  // namespace tarvik::trace
