// The adapter session: one adapter driven without a window, on the same core
// as the window. It is what the C interface, the python-can interface and the
// command-line program are built on.
//
// A session opens an adapter by its serial number through the driver layer
// (the caller chooses the backend: the simulator, the kernel's serial driver,
// the vendor's DLL) and prepares it as the watcher does. Set-up and Stop send
// the sequences the window's Init and Stop send (adapter/Commands.h), with
// their 50 ms steps; frames go to an adapter slot once or periodically, slots
// can be aborted and the adapter paused. A receive thread (the link's Receiver on the session's
// own reassembly buffer) turns every frame and error report into a
// trace::TraceRecord, stamped with the host time of the read that completed
// it (the clock's WallTimeUs), into a bounded queue that callers take from with a time-out.
//
// The acceptance filter is applied here too, by the adapter's rule, to every
// frame the adapter reports as received: the Init sequence puts the adapter on
// the bus before it sets the filter, so a frame may come through in between,
// and callers of a session are promised only frames that pass the filter they
// set. The window shows what the adapter reports and does not go through here.
//
// Every member may be called from any thread. Commands are carried out one at
// a time; receiving runs beside them. Closing stops and joins the receive
// thread before the handle is closed, so no driver call falls on a closed
// handle, and wakes every reader.
//
// Pacing of once-only frames: a slot holds one frame, and a new TransmitFrame
// replaces the one it holds if that has not gone out yet. SendOnce therefore
// loads every frame with report-back on and, before loading the next, waits
// until the adapter has echoed the previous one (the same identifier, type and
// remote flag, and for a data frame the same length and bytes), as the
// window's replay does. An echo the caller did not ask for is taken by the
// session: it never reaches the queue and is not counted. The wait ends with
// TimedOut when the time-out passes first (this frame is not sent, and the
// previous one is still awaited, so that it is never replaced: listen-only or
// no other node on the bus makes every later send time out too), at once when
// the slot is emptied (Abort of slot 0, Stop, Setup, or Transmit into slot 0:
// the awaited frame is then gone), and with Closed or NotPresent when the
// session closes or the adapter goes. A pause holds the awaited frame in its
// slot; the time-out runs on meanwhile. Senders on several threads go one at a
// time. Close waits for the last frame's echo (see there). The receive thread
// only takes the pacing lock briefly to match an echo.
//
// This folder is portable: it includes link/, can/ and trace/ and the standard
// library, nothing of an OS, a GUI or the simulator.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "adapter/BusSettings.h"
#include "adapter/Commands.h"
#include "adapter/RecordQueue.h"
#include "base/Clock.h"
#include "link/FtDriver.h"
#include "link/LinkFrame.h"
#include "link/ReceiveBuffer.h"
#include "link/Receiver.h"
#include "trace/TraceRecord.h"

namespace tarvik::adapter {

enum class Status : std::uint8_t {
  Ok,
  NotFound,         // no adapter with that serial number is attached
  InUse,            // the adapter is open elsewhere
  OpenFailed,       // it opened but could not be prepared, its receive thread
                    // could not be started, or the driver failed
  NotPresent,       // the adapter stopped answering (unplugged)
  WriteFailed,      // the driver did not take every byte of a command
  InvalidArgument,  // a value outside its range; nothing was sent
  Closed,           // the session is closed
  TimedOut,         // nothing arrived within the time-out
};

const char* StatusText(Status status);

struct SessionOptions {
  // Records held for readers; beyond this the newest are dropped and counted.
  std::size_t queueCapacity = 1U << 16;
  // The steps of Init and Stop and the receive thread's sleeps (nullptr: the
  // computer's clock).
  Clock* clock = nullptr;
  // Close sends the window's Stop sequence first, so no slot keeps sending.
  bool stopOnClose = true;
};

struct SessionCounts {
  std::uint64_t frames = 0;        // frame reports queued or dropped (not the
                                   // echoes SendOnce takes for its pacing, nor
                                   // frames that failed the filter)
  std::uint64_t filtered = 0;      // received frames that failed the filter
  std::uint64_t errorReports = 0;  // error reports queued or dropped
  std::uint64_t dropped = 0;       // records the queue had no room for
  std::uint64_t corrupted = 0;     // frames that failed the check byte
  std::uint64_t bufferErrors = 0;  // reassembly buffer overflows
  bool notificationFailed = false;
};

class Session {
public:
  // Opens the adapter `serial`, resets it, sets 10 ms time-outs and starts the
  // receive thread; when that thread cannot be started, OpenFailed with the
  // handle closed again. `driver` must outlive the session.
  static Status Open(FtDriver& driver, const std::string& serial, const SessionOptions& options,
                     std::unique_ptr<Session>& out);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The window's Init: empty the reassembly buffer, StartSetup, SetClock with
  // the local time, AbortSlot 0..7, ConfigureBus, SetAcceptanceFilter, with
  // 50 ms after each step but the last. The filter applies to what is
  // received from the start of the sequence on.
  Status Setup(const BusSettings& bus, const AcceptanceFilter& filter);
  // Sends SetAcceptanceFilter alone; it applies to what is received from now.
  Status SetFilter(const AcceptanceFilter& filter);
  // TransmitFrame into schedule.slot (0..7). The identifier must fit its type,
  // the length 0..8, the period 0..65535 ms.
  Status Transmit(const TxFrame& frame, const SlotSchedule& schedule);
  // A frame sent once, at once, from slot 0, never replacing one that has not
  // gone out (see the pacing notes above). Waits up to `timeout` (negative:
  // without limit) for the previous frame's echo before loading this one;
  // frame.reportBack says whether its own echo goes to the queue.
  Status SendOnce(const TxFrame& frame, std::chrono::milliseconds timeout);
  Status Abort(std::uint8_t slot);
  Status Pause(bool paused);
  // The window's Stop: AbortSlot 0..7, StopRun, EndRun, 50 ms after each, and
  // the reassembly buffer emptied.
  Status Stop();

  // Takes up to out.size() records (`got` of them), waiting up to `timeout`
  // for the first; a negative time-out waits without limit. Ok with got >= 1,
  // TimedOut, NotPresent once the adapter is gone and nothing is left, Closed
  // once the session is closed and nothing is left.
  Status Receive(std::span<trace::TraceRecord> out, std::size_t& got,
                 std::chrono::milliseconds timeout);

  // Stop (with stopOnClose), then the receive thread stopped and joined, then
  // the handle closed; readers and waiting senders are woken. With
  // stopOnClose the last SendOnce frame first gets up to 2 s to be echoed, so
  // that the Stop does not empty its slot before it went out. The Stop's
  // commands go back to back here: the adapter takes them in turn as they
  // come (the 50 ms between them are the window's, which Stop keeps), and a
  // close with nothing to wait for takes no longer than its writes and the
  // join. Later calls do nothing.
  void Close();

  [[nodiscard]] bool Present() const;
  [[nodiscard]] SessionCounts Counts() const;
  [[nodiscard]] const std::string& Serial() const { return serial_; }
  [[nodiscard]] std::size_t Queued() const { return queue_.Size(); }

private:
  class Worker final : public Receiver::Client, public ReceiveBuffer::Sink {
  public:
    explicit Worker(Session& session) : session_(session) {}
    void OnNotificationFailed() override;
    std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) override;
    void AfterTurn() override;
    void OnChunkRead(std::int64_t hostTimeUs) override;
    void OnFrame(const std::uint8_t* frame, std::uint8_t length) override;
    void OnBufferError(BufferError error) override;

  private:
    void Flush();
    void CheckPresent();

    Session& session_;
    std::vector<trace::TraceRecord> staged_;
    std::int64_t chunkTime_ = 0;
    std::chrono::steady_clock::time_point lastCheck_{};
  };

  Session(FtDriver& driver, std::string serial, FT_HANDLE handle, const SessionOptions& options);

  // The once-only frame whose echo SendOnce waits for.
  struct AwaitedEcho {
    bool active = false;
    bool consume = false;  // the caller did not ask for the echo
    CanFrame frame;
  };

  // Close, sending the Stop sequence first when `stopFirst`.
  void Shut(bool stopFirst);
  // With commandMutex_ held.
  Status Usable() const;
  // The session's handle for the shared sequences; `paced`: with the
  // window's waits between the steps.
  LinkWriter Writer(bool paced);
  // Transmit's checks and command; `emptiesPaced`: slot 0's awaited frame is
  // replaced by this one, so SendOnce no longer waits for it.
  Status Load(const TxFrame& frame, const SlotSchedule& schedule, bool emptiesPaced);
  // Slot 0 was emptied or the session ends: no echo is awaited any more.
  void ForgetAwaited();
  // Until no echo is awaited, the adapter is gone or `limit` has passed.
  void WaitForAwaited(std::chrono::milliseconds limit);
  // Wakes waiting senders (to see the adapter gone, or the session closing).
  void WakeSenders(bool closing);
  // The receive thread: true when `record` is the awaited echo and the
  // session keeps it.
  bool TakeEcho(const trace::TraceRecord& record);
  // The Stop sequence and the reassembly buffer emptied; with `paced`, the
  // window's 50 ms after each step.
  bool StopSequence(bool paced);
  // The filter the receive thread applies.
  void UseFilter(const AcceptanceFilter& filter);
  [[nodiscard]] bool FilterPasses(const trace::TraceRecord& record) const;

  FtDriver& driver_;
  const std::string serial_;
  const SessionOptions options_;
  Clock& clock_;

  std::mutex commandMutex_;
  bool closing_ = false;
  AcceptanceFilter filter_{};

  std::mutex paceMutex_;
  std::condition_variable paceChanged_;
  bool sending_ = false;
  bool paceClosed_ = false;
  AwaitedEcho awaited_;

  std::mutex closeMutex_;
  bool closed_ = false;

  LinkState link_;
  std::atomic<std::uint32_t> generation_{1};
  std::atomic<bool> lost_{false};
  ReceiveBuffer buffer_;
  RecordQueue queue_;
  // The filter as one word (tag, mask, type, remote), read for every frame.
  std::atomic<std::uint64_t> receiveFilter_{0};
  std::atomic<std::uint64_t> filtered_{0};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> errorReports_{0};
  std::atomic<std::uint64_t> corrupted_{0};
  std::atomic<std::uint64_t> bufferErrors_{0};
  std::atomic<bool> notificationFailed_{false};
  Worker worker_;
  Receiver receiver_;
};

}  // namespace tarvik::adapter
