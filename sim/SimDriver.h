// The driver backend: the ten driver operations over the virtual adapters,
// with faults on demand, load generators and records of what the program did.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/FtDriver.h"
#include "sim/AdapterState.h"
#include "sim/DriverOp.h"
#include "sim/SimClock.h"
#include "sim/VirtualBus.h"

namespace tarvik::sim {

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
  // With length 8 the identifier is 0x7E0, or with `identifiers` N > 0 the
  // N identifiers in turn: 0x100 onwards for three quarters of them (at most
  // 1,792), 0x18DA0000 + i for the rest.
  bool StartReportLoad(std::string_view serial, double perSecond, std::uint8_t length,
                       std::uint32_t identifiers = 0);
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
  // Bus time skipped on real time because the bus fell more than kMostBusLag
  // behind the clock (a machine slower than the bus); 0 on a ManualClock.
  SimTime BusTimeSkipped() const;

  // The control socket on 127.0.0.1 (the port in use, 0 if none).
  bool StartControl(std::uint16_t port);
  // At the port in TARVIK_SIM_CONTROL, when it is set. Called once the
  // scenario is in place: a client may ask for the devices the moment the
  // socket answers.
  bool StartControlFromEnvironment();
  std::uint16_t ControlPort() const;

private:
  friend class ControlServer;
  std::unique_ptr<SimState> state_;
  std::unique_ptr<ControlServer> control_;
};

}  // namespace tarvik::sim
