// One adapter on a simulated bus that others share, with what a caller needs
// beyond the ten driver operations: frames put on the bus by another node,
// the bus's log, its bit rate, its load and the adapter's plug. The adapter is
// reached through Driver() by Serial(), like any other.
//
// Two kinds stand behind it: an adapter on a bus of this process (SharedBus.h),
// and one on the bus of the machine's bus host, reached over a local socket
// (BusClient.h). A channel that ends takes its adapter off the bus; the bus
// and the other channels go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "sim/SimClock.h"
#include "sim/VirtualBus.h"

namespace tarvik::sim {

class BusChannel {
public:
  BusChannel() = default;
  BusChannel(const BusChannel&) = delete;
  BusChannel& operator=(const BusChannel&) = delete;
  virtual ~BusChannel() = default;

  virtual FtDriver& Driver() = 0;
  virtual const std::string& Serial() const = 0;

  // The bus takes this bit time for a set-up of this channel's adapter,
  // unless fixed or another adapter on it is running (then the bus keeps its
  // rate, and an adapter set to another one sees errors, as on a real bus).
  virtual void FollowSetup(SimTime bitTime) = 0;
  // 0: follow set-ups again.
  virtual void FixBitRate(std::uint32_t bitsPerSecond) = 0;
  // A frame from another node, sent as soon as the bus lets it.
  virtual void Inject(const CanFrame& frame) = 0;
  // Moves what the bus has carried since this channel's last call (or its
  // start) to the end of `out`.
  virtual void TakeTraffic(std::vector<BusTraffic>& out) = 0;
  // The bus-saturating node with frames of `length` 0 or 8; below 0: off.
  virtual void BusLoad(int length) = 0;
  virtual void Plug(bool plugged) = 0;
  virtual std::uint64_t ClosedHandleCalls() = 0;
};

}  // namespace tarvik::sim
