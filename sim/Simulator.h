// The simulator: virtual adapters on a virtual CAN bus, reached through the
// driver layer like a real adapter. It lets the program run without hardware,
// it is the test bed for the thread and window tests, and it generates load for
// the benchmarks. sim/README.md describes the adapter model and the control
// protocol.
//
// Everything is driven by one clock: real time in the program (a thread of the
// simulator moves the bus along), or a ManualClock in tests, where the bus moves
// only when the test calls SimDriver::AdvanceBy.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/FtDriver.h"
#include "sim/DriverOp.h"

namespace tarvik::sim {

// Time since the clock's epoch. For the real-time clock the epoch is that of
// std::chrono::steady_clock, so a SimTime can be compared with
// steady_clock::now().time_since_epoch().
using SimTime = std::chrono::nanoseconds;

class SimClock {
public:
  SimClock() = default;
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;
  virtual ~SimClock() = default;

  virtual SimTime Now() const = 0;
  // True when time moves by itself (the simulator then runs its own thread).
  virtual bool IsRealTime() const = 0;
};

// Virtual time for tests: starts at 0 and moves only when told.
class ManualClock final : public SimClock {
public:
  SimTime Now() const override { return SimTime(now_.load()); }
  bool IsRealTime() const override { return false; }
  void Set(SimTime t) { now_.store(t.count()); }
  void Advance(SimTime d) { now_.fetch_add(d.count()); }

private:
  std::atomic<std::int64_t> now_{0};
};

// The steady clock.
SimClock& RealTimeClock();

// ---------------------------------------------------------------------------
// The bus

struct CanFrame {
  std::uint32_t id = 0;     // 11 or 29 bits
  bool extended = false;    // 29-bit identifier
  bool remote = false;      // remote frame: no data on the wire, `length` is the requested length
  std::uint8_t length = 0;  // 0..8
  std::array<std::uint8_t, 8> data{};

  friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

// Bits a frame occupies the bus for: 44 + 8n (standard) or 64 + 8n (extended),
// n = 0 for a remote frame, plus 3 bits of interframe space. Bit stuffing is
// not counted.
std::uint32_t FrameBits(const CanFrame& frame);

// Arbitration order: the frame with the lower key wins the bus.
std::uint64_t ArbitrationKey(const CanFrame& frame);

// Anything attached to the bus: virtual adapters and the simulated devices.
// Called only with the simulator's lock held, on whichever thread moves the bus.
class BusNode {
public:
  BusNode() = default;
  BusNode(const BusNode&) = delete;
  BusNode& operator=(const BusNode&) = delete;
  virtual ~BusNode() = default;

  virtual std::string Name() const = 0;
  // The bit time the node runs at; nullopt: whatever the bus runs at.
  virtual std::optional<SimTime> BitTime() const { return std::nullopt; }
  // Takes part in the bus at all (receives frames and errors, may transmit).
  virtual bool OnBus() const { return true; }
  // Acknowledges frames of others (an active node; a listen-only node does not).
  virtual bool Acknowledges() const { return true; }

  // The time from which the node has a frame to send; nullopt: nothing to send.
  virtual std::optional<SimTime> NextFrameTime() const = 0;
  // The frame it would send now (asked only when NextFrameTime() <= now).
  virtual CanFrame PendingFrame() const = 0;
  // Its frame was sent from `start` to `end`; unacknowledged or at a bit rate
  // that differs from the bus's: `acknowledged` false.
  virtual void OnSent(SimTime start, SimTime end, bool acknowledged) = 0;
  // A frame of another node, complete and acknowledged, at `end`.
  virtual void OnReceived(const CanFrame& frame, SimTime end) { (void)frame, (void)end; }
  // Traffic that this node cannot decode (its bit rate differs from the bus's).
  virtual void OnBusError(SimTime at) { (void)at; }

  // Timers other than transmission (report generators, error reports).
  virtual std::optional<SimTime> NextTimer() const { return std::nullopt; }
  virtual void OnTimer(SimTime now) { (void)now; }
};

// One frame on the bus, as the bus's log keeps it.
struct BusTraffic {
  SimTime start{};
  SimTime end{};
  std::string sender;
  CanFrame frame;
  bool acknowledged = false;
  bool bitRateMismatch = false;  // sent at a bit rate that differs from the bus's
};

class VirtualBus {
public:
  explicit VirtualBus(std::uint32_t bitRate = 100000);

  void SetBitRate(std::uint32_t bitsPerSecond);
  void SetBitTime(SimTime bitTime);
  SimTime BitTime() const { return bitTime_; }
  std::uint32_t BitRate() const;

  void Attach(BusNode* node);
  void Detach(BusNode* node);

  // Runs every event up to and including `t`.
  void AdvanceTo(SimTime t);
  SimTime Now() const { return now_; }
  // The earliest time at which something will happen; nullopt: nothing pending.
  std::optional<SimTime> NextEventTime() const;

  // The log of frames (0: off, the default). Keeps the last `limit`.
  void KeepTraffic(std::size_t limit);
  std::vector<BusTraffic> Traffic() const;
  void ClearTraffic();
  std::uint64_t FramesCompleted() const { return framesCompleted_; }
  // Time the bus has been busy with frames, for load figures.
  SimTime BusyTime() const { return busyTime_; }

private:
  struct InFlight {
    BusNode* sender = nullptr;
    CanFrame frame;
    SimTime start{};
    SimTime end{};
  };

  bool RunsAtBusRate(const BusNode& node) const;
  void Complete();
  void Log(const BusTraffic& entry);

  SimTime bitTime_;
  SimTime now_{0};
  std::vector<BusNode*> nodes_;
  std::optional<InFlight> inFlight_;
  std::vector<BusTraffic> traffic_;
  std::size_t trafficLimit_ = 0;
  std::size_t trafficNext_ = 0;
  std::uint64_t framesCompleted_ = 0;
  SimTime busyTime_{0};
};

// ---------------------------------------------------------------------------
// The virtual adapter

enum class AdapterMode : std::uint8_t {
  Off,      // after power-up and after StopRun / EndRun: silent until set up
  Setup,    // after StartSetup: off the bus, waiting for ConfigureBus
  Running,  // after ConfigureBus: on the bus
};

// (id & mask) == (tag & mask) over the CanIdBytes of the filter's identifier
// type, the remote bit included. A mask of all zeros passes every frame of
// either type; any other mask passes only frames of the filter's type.
struct AcceptanceFilter {
  std::array<std::uint8_t, 4> tag{};
  std::array<std::uint8_t, 4> mask{};
  bool extended = false;

  bool Passes(const CanFrame& frame) const;
};

struct SlotState {
  bool loaded = false;
  bool periodic = false;
  bool reportBack = false;
  std::uint16_t periodMs = 0;
  CanFrame frame;
  std::optional<SimTime> due;        // next transmission; nullopt while paused or done
  std::optional<SimTime> remaining;  // while paused: time left until it is due
  std::uint64_t sent = 0;
};

// A copy of an adapter's state, for tests.
struct AdapterState {
  std::string serial;
  bool plugged = false;
  bool open = false;
  AdapterMode mode = AdapterMode::Off;
  bool listenOnly = false;
  SimTime bitTime{0};  // 0 until configured
  std::uint8_t transceiverMode = 0;
  std::array<std::uint8_t, 6> busConfiguration{};
  AcceptanceFilter filter;
  bool paused = false;
  std::array<SlotState, 8> slots{};
  std::uint32_t clockMs = 0;  // the adapter's time of day, ms since midnight
  std::uint64_t framesSent = 0;
  std::uint64_t framesReceived = 0;   // frames that passed the filter
  std::uint64_t errors = 0;           // bus errors seen (reported or not)
  std::uint64_t reportsQueued = 0;    // link frames queued to the program
  std::uint64_t commandsIgnored = 0;  // frames from the program that failed the check
};

// ---------------------------------------------------------------------------
// The driver backend

struct CallRecord {
  DriverOp op = DriverOp::ListDevices;
  FT_HANDLE handle = nullptr;
  FT_STATUS status = FT_OK;
  std::string serial;  // the device the call concerned, if any
};

// Failure of an operation on demand.
struct FailRule {
  enum class Kind : std::uint8_t { Off, Nth, Always };
  Kind kind = Kind::Off;
  std::uint32_t n = 1;  // Nth: the n-th call from now fails (1: the next), once
  FT_STATUS status = FT_IO_ERROR;

  static FailRule Once(std::uint32_t nth = 1) { return {Kind::Nth, nth, FT_IO_ERROR}; }
  static FailRule EveryCall() { return {Kind::Always, 1, FT_IO_ERROR}; }
  static FailRule None() { return {}; }
};

// Serial number meaning every device (and the calls that name none).
inline constexpr std::string_view kAllDevices = "*";

// When the event registered with FT_SetEventNotification is signalled.
enum class EventSignalling : std::uint8_t {
  // When bytes arrive, as a real driver does: bytes left queued after a read
  // do not signal it again.
  OnArrival,
  // Also after every read that leaves bytes queued; only for tests that rely
  // on being woken again.
  WhileQueued,
};

struct SimOptions {
  // nullptr: real time, moved along by a thread of the simulator.
  SimClock* clock = nullptr;
  std::uint32_t busBitRate = 100000;
  bool recordCalls = true;
  std::size_t callRecordLimit = 1U << 20;     // the oldest records go first
  std::size_t writtenLimit = 16U << 20;       // bytes kept per device
  std::size_t receiveQueueLimit = 16U << 20;  // bytes queued to the program per device
  std::size_t trafficLimit = 0;               // bus log, see VirtualBus::KeepTraffic
  EventSignalling signalling = EventSignalling::OnArrival;
  // Opens the control socket on 127.0.0.1 at the port in TARVIK_SIM_CONTROL.
  bool controlFromEnvironment = false;
};

class ControlServer;
struct SimState;

// The ten driver operations over the virtual adapters, plus everything a test
// needs to stage faults and read back what the program did. Every member is
// safe to call from any thread.
class SimDriver final : public FtDriver {
public:
  explicit SimDriver(SimOptions options = {});
  ~SimDriver() override;

  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override;
  FT_STATUS ResetDevice(FT_HANDLE handle) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                        std::uint32_t writeTimeoutMs) override;
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, DriverEvent* event) override;
  FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                      std::uint32_t* eventWord) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                 std::uint32_t* bytesReturned) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override;
  std::unique_ptr<DriverEvent> NewEvent() override;

  // SetEventNotification with a callback instead of a DriverEvent (the drop-in
  // DLL signals a Win32 event this way). Recorded as SetEventNotification. The
  // callback runs with the simulator's lock held: it must not call back into
  // the simulator. A registered event or callback must outlive the handle's
  // registration (close the handle, or register nullptr, before destroying it).
  FT_STATUS SetEventCallback(FT_HANDLE handle, std::uint32_t mask, std::function<void()> callback);

  // Devices. A new adapter is plugged in by default. Listing order is the
  // order of adding. Plugging in powers the adapter up afresh.
  bool AddAdapter(const std::string& serial, bool plugged = true);
  bool Plug(const std::string& serial);
  bool Unplug(const std::string& serial);
  std::vector<std::string> Devices() const;      // plugged, in listing order
  std::vector<std::string> AllAdapters() const;  // plugged or not
  std::optional<AdapterState> State(const std::string& serial) const;

  // Nodes on the bus besides the adapters; owned by the simulator.
  BusNode* AddNode(std::unique_ptr<BusNode> node);
  void RemoveNode(BusNode* node);
  void SetBusBitRate(std::uint32_t bitsPerSecond);
  // Runs `f` with the simulator's lock held: for nodes a test added itself.
  void WithLock(const std::function<void(VirtualBus&)>& f);

  // Time. AdvanceBy needs a ManualClock; it moves it and runs the bus.
  SimTime Now() const;
  void AdvanceBy(SimTime d);

  // Changes when the notification is signalled (SimOptions::signalling).
  void SetEventSignalling(EventSignalling signalling);

  // Faults.
  void Fail(std::string_view serial, DriverOp op, FailRule rule);
  void ClearFailures();
  // Every write to the device accepts at most `maxBytes` (nullopt: all).
  void ShortWrites(std::string_view serial, std::optional<std::uint32_t> maxBytes);
  // Raw bytes into the program's receive stream (false: no open handle).
  bool Inject(std::string_view serial, const std::vector<std::uint8_t>& bytes);
  // A well-framed report (false: no open handle).
  bool QueueReport(std::string_view serial, std::uint8_t code,
                   const std::vector<std::uint8_t>& payload);

  // Load. A report load feeds FrameReportA straight into the program's stream
  // (not through the bus) at `perSecond`, or, with perSecond 0, as fast as the
  // program reads. Each carries a running sequence: in data bytes 0..3 (most
  // significant first) with `length` 8, in the 29-bit identifier with length 0.
  bool StartReportLoad(std::string_view serial, double perSecond, std::uint8_t length);
  bool StopReportLoad(std::string_view serial);
  // A node that keeps the bus 100 % busy with standard frames of `length` 0 or
  // 8 bytes; the sequence is in the identifier (length 0, mod 2048) or in data
  // bytes 0..3 (length 8).
  void StartBusLoad(std::uint8_t length);
  void StopBusLoad();
  // When the report with load sequence `seq` was queued to the program (for the
  // last 65536 sequences).
  std::optional<SimTime> ReportQueuedAt(std::string_view serial, std::uint32_t seq) const;

  // Records.
  std::vector<CallRecord> Calls() const;
  void ClearCalls();
  std::uint64_t CallCount() const;
  std::uint64_t CallCount(DriverOp op) const;
  // Calls on a handle that was closed or never given out. Must stay 0.
  std::uint64_t ClosedHandleCalls() const;
  std::vector<std::uint8_t> Written(std::string_view serial) const;
  void ClearWritten(std::string_view serial);
  // Link frames the simulator has queued to the program for this device.
  std::uint64_t ReportsSent(std::string_view serial) const;
  std::vector<BusTraffic> Traffic() const;
  void ClearTraffic();

  // The control socket on 127.0.0.1 (the port in use, 0 if none).
  bool StartControl(std::uint16_t port);
  std::uint16_t ControlPort() const;

private:
  friend class ControlServer;
  std::unique_ptr<SimState> state_;
  std::unique_ptr<ControlServer> control_;
};

// One line of the control protocol in, one line out ("ok ..." or "err ...",
// without the line end). "quit" gives "ok bye"; the caller closes the line.
std::string HandleControlLine(SimDriver& sim, std::string_view line);

// ---------------------------------------------------------------------------
// Ready-made nodes

// Acknowledges everything and sends nothing.
std::unique_ptr<BusNode> MakeListenerNode(std::string name = "listener");

// Sends a frame every `period`, starting at `first`; `make` gives the n-th frame.
std::unique_ptr<BusNode> MakePeriodicNode(std::string name, SimTime period, SimTime first,
                                          std::function<CanFrame(std::uint64_t n)> make);

// Answers a remote frame for one of `answers`' identifiers with the data frame
// `answers` gives (the identifier and type of the request; the requested length).
std::unique_ptr<BusNode> MakeResponderNode(
    std::string name, std::function<std::optional<CanFrame>(const CanFrame& request)> answers);

// Keeps the bus 100 % busy: a standard frame of `length` (0 or 8) bytes the
// moment the previous one ends. Sequence as for SimDriver::StartBusLoad.
std::unique_ptr<BusNode> MakeBusLoadNode(std::string name, std::uint8_t length);

// ---------------------------------------------------------------------------
// The demo scenario

inline constexpr char kDemoSerial[] = "TVK0A417";

// Adds the demo's adapter and nodes to `sim`: one adapter (kDemoSerial) on a
// 100 kbit/s bus with a few nodes sending periodic traffic, 11-bit and 29-bit,
// and one answering remote frames for 0x1FE and 0x321.
void AddDemoScenario(SimDriver& sim);

// The demo on real time, with the control socket if TARVIK_SIM_CONTROL is set.
// Destroying it stops and joins every thread of the simulator.
std::unique_ptr<FtDriver> StartDemoSimulation();

}  // namespace tarvik::sim
