// The adapter's side of the link: it reassembles the program's bytes into
// frames, carries out the commands, runs eight transmission slots on the bus
// and reports frames and errors back. Not thread-safe: SimDriver calls it with
// its lock held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/AdapterState.h"
#include "sim/SimClock.h"
#include "sim/VirtualBus.h"

namespace tarvik::sim {

// Report codes and the adapter's own framing (the adapter is a device of its
// own; it does not borrow the program's frame code).
inline constexpr std::uint8_t kFrameReportA = 11;
inline constexpr std::uint8_t kFrameReportB = 12;
inline constexpr std::uint8_t kErrorReport = 13;

// FA F5 code n payload check AF 5F, check = XOR of n, code and the payload.
std::vector<std::uint8_t> FrameLink(std::uint8_t code, const std::uint8_t* payload,
                                    std::size_t length);
// CanIdBytes of an identifier: 11-bit left-aligned in bytes 0..1, 29-bit in
// bytes 0..3 above three low bits; the remote flag is 0x04 of byte 3.
std::array<std::uint8_t, 4> CanIdBytesOf(std::uint32_t id, bool extended, bool remote);
// Identifier from CanIdBytes, by the given type.
std::uint32_t IdFromCanIdBytes(const std::uint8_t* bytes, bool extended);

// Error report payload byte 0: what went wrong since the last report.
inline constexpr std::uint8_t kErrorNoAcknowledge = 0x01;
inline constexpr std::uint8_t kErrorUndecodable = 0x02;
// At most one error report in this time.
inline constexpr SimTime kErrorReportInterval = std::chrono::milliseconds(100);

class VirtualAdapter final : public BusNode {
public:
  // Takes bytes for the program; returns true when they were queued to it.
  using Sink = std::function<bool(const std::uint8_t* bytes, std::size_t n)>;

  VirtualAdapter(std::string serial, const SimClock& clock);

  const std::string& Serial() const { return serial_; }
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // A fresh adapter, as after plugging in: off the bus, clock at 00:00:00.000.
  void PowerUp(SimTime now);
  // Bytes the program wrote.
  void Input(const std::uint8_t* data, std::size_t n, SimTime now);

  // A well-framed report / raw bytes for the program. True when queued.
  bool SendReport(std::uint8_t code, const std::uint8_t* payload, std::size_t n);
  bool SendRaw(const std::uint8_t* data, std::size_t n);

  // `identifiers` 0: the sequence's own identifiers (SimDriver::StartReportLoad).
  void StartReportLoad(double perSecond, std::uint8_t length, std::uint32_t identifiers,
                       SimTime now);
  void StopReportLoad();
  bool Feeding() const { return load_ && load_->perSecond <= 0.0; }
  // Feed mode: emits load reports until `bytes` bytes have been sent.
  void Feed(std::size_t bytes, SimTime now);
  std::optional<SimTime> QueuedAt(std::uint32_t seq) const;

  AdapterState State(SimTime now) const;
  std::uint32_t ClockMs(SimTime now) const;

  // BusNode
  std::string Name() const override { return serial_; }
  std::optional<SimTime> BitTime() const override;
  bool OnBus() const override { return mode_ == AdapterMode::Running; }
  bool Acknowledges() const override { return !listenOnly_; }
  std::optional<SimTime> NextFrameTime() const override;
  CanFrame PendingFrame() const override;
  void OnSent(SimTime start, SimTime end, bool acknowledged) override;
  void OnReceived(const CanFrame& frame, SimTime end) override;
  void OnBusError(SimTime at) override;
  std::optional<SimTime> NextTimer() const override;
  void OnTimer(SimTime now) override;
  void OnSkipped(SimTime to) override;

private:
  struct ReportLoad {
    double perSecond = 0;
    std::uint8_t length = 0;
    std::uint32_t identifiers = 0;
    SimTime start{};
    std::uint64_t emitted = 0;
  };

  void Execute(std::uint8_t code, const std::uint8_t* payload, std::uint8_t n, SimTime now);
  void LoadSlot(const std::uint8_t* payload, SimTime now);
  void ClearSlots();
  void SetPaused(bool paused, SimTime now);
  void SendFrameReport(std::uint8_t code, const CanFrame& frame, SimTime at);
  void NoteError(std::uint8_t kind, SimTime at);
  void FlushErrors(SimTime now);
  void EmitLoadReport(SimTime now);
  SimTime LoadDue() const;
  std::optional<int> DueSlot() const;

  std::string serial_;
  const SimClock& clock_;
  Sink sink_;
  std::vector<std::uint8_t> input_;

  AdapterMode mode_ = AdapterMode::Off;
  bool listenOnly_ = false;
  SimTime bitTime_{0};
  std::uint8_t transceiverMode_ = 0;
  std::array<std::uint8_t, 6> busConfiguration_{};
  AcceptanceFilter filter_;
  bool paused_ = false;
  std::array<SlotState, 8> slots_{};
  // Frames at a bit rate the bus does not run at take this adapter's own time.
  SimTime ownBusyUntil_{0};
  mutable std::optional<int> chosenSlot_;

  std::uint32_t clockBaseMs_ = 0;
  SimTime clockSetAt_{0};

  std::uint64_t errorsPending_ = 0;
  std::uint8_t errorKinds_ = 0;
  std::optional<SimTime> lastErrorReport_;

  std::optional<ReportLoad> load_;
  std::uint32_t loadSeq_ = 0;
  std::vector<std::optional<SimTime>> queuedAt_;

  std::uint64_t framesSent_ = 0;
  std::uint64_t framesReceived_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t reportsQueued_ = 0;
  std::uint64_t commandsIgnored_ = 0;
};

}  // namespace tarvik::sim
