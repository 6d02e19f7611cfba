// The simulated adapters behind the C interface's "sim" channels. Every open
// of one channel name in a process is another adapter on one simulated bus, as
// two adapters plugged into one real bus would be: the demo's nodes and its
// adapter ("sim"), or only a node that acknowledges ("sim:bare"). The first
// open of a name makes its bus and the last close ends it; an adapter that a
// close gave back is plugged in afresh for the next open. The two names are
// two buses: the demo's traffic never reaches a bare bus.
//
// Each channel has what the simulator-only functions need: frames put on the
// bus by another node, the bus's log taken in order (every channel reads the
// whole log from its open on), and a bus whose bit rate follows the set-up.
//
// With TARVIK_SIM_TRAFFIC set to a file name when a bus is made, what it
// carried (and not every channel took) is written there as candump lines when
// it ends, so that a program run on "sim" can be compared with its bus:
//   (12.345678) sim 123#0102     (29-bit: 8 digits; remote: 123#R4)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Simulator.h"

namespace tarvik::capi {

class SimChannel {
public:
  // Null for a channel that is not one of the simulator's.
  static std::unique_ptr<SimChannel> Make(const std::string& channel);
  ~SimChannel();
  SimChannel(const SimChannel&) = delete;
  SimChannel& operator=(const SimChannel&) = delete;

  // Shared with every other channel on the same bus.
  sim::SimDriver& Driver();
  // This channel's adapter.
  const std::string& Serial() const { return serial_; }

  // The bus follows a set-up at this row of the bit-rate list, unless fixed
  // or another adapter on it is running (then the bus keeps its rate, and an
  // adapter set to another one sees errors, as on a real bus).
  void FollowSetup(int bitRateRow);
  // 0: follow set-ups again.
  void FixBitRate(std::uint32_t bitsPerSecond);
  void Inject(const sim::CanFrame& frame);
  // Moves what the bus has carried since this channel's last call (or its
  // open) to the end of `out`.
  void TakeTraffic(std::vector<sim::BusTraffic>& out);

  class Bus;

private:
  SimChannel(std::shared_ptr<Bus> bus, std::string serial);

  std::shared_ptr<Bus> bus_;
  std::string serial_;
};

}  // namespace tarvik::capi
