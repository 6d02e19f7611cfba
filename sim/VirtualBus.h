// The virtual CAN bus: frames, their length in bits, arbitration, the nodes
// attached to it and the log of what went over it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimClock.h"

namespace tarvik::sim {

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

  // The bus skipped the time up to `to` (VirtualBus::SetMostLag). A frame due
  // before it is asked for at `to` anyway; a node that would otherwise make up
  // for the skipped time all at once (a timer's backlog) drops it here.
  virtual void OnSkipped(SimTime to) { (void)to; }
};

// On a real-time clock the bus simulates at most this much time at once.
inline constexpr SimTime kMostBusLag = std::chrono::milliseconds(100);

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

  // Runs every event up to and including `t`. With a most lag set, when `t` is
  // further ahead of Now() than that, the time up to `t - lag` is skipped first.
  void AdvanceTo(SimTime t);
  // nullopt (the default): every event is simulated, however far behind the
  // bus is. Set on a real-time clock, where simulating it all could take
  // longer than the time it covers.
  void SetMostLag(std::optional<SimTime> lag) { mostLag_ = lag; }
  // Time skipped so far because the bus fell behind by more than its lag.
  SimTime SkippedTime() const { return skipped_; }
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
  std::optional<SimTime> mostLag_;
  SimTime skipped_{0};
};

}  // namespace tarvik::sim
