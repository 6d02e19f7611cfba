// The simulated adapters behind the C interface's "sim" channels. Every open
// is another adapter on a shared bus, as two adapters plugged into one real
// bus would be: "sim" joins the machine's bus (the demo's nodes, shared by
// every process of the user, sim/MachineBus.h; with TARVIK_SIM_BUS=private,
// or when it cannot be had, the demo's bus of this process), and "sim:bare"
// the process's bus with only a node that acknowledges. The demo's traffic
// never reaches a bare bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/BusChannel.h"
#include "sim/Simulator.h"

namespace tarvik::capi {

class SimChannel {
public:
  // Null for a channel that is not one of the simulator's.
  static std::unique_ptr<SimChannel> Make(const std::string& channel);

  // Shared with every other adapter on the same bus.
  FtDriver& Driver() { return channel_->Driver(); }
  // This channel's adapter.
  const std::string& Serial() const { return channel_->Serial(); }

  // The bus follows a set-up at this row of the bit-rate list (see
  // sim::BusChannel::FollowSetup).
  void FollowSetup(int bitRateRow);
  // 0: follow set-ups again.
  void FixBitRate(std::uint32_t bitsPerSecond) { channel_->FixBitRate(bitsPerSecond); }
  void Inject(const sim::CanFrame& frame) { channel_->Inject(frame); }
  // Moves what the bus has carried since this channel's last call (or its
  // open) to the end of `out`.
  void TakeTraffic(std::vector<sim::BusTraffic>& out) { channel_->TakeTraffic(out); }
  // 0 or 8: the bus-saturating node with frames of that length; below 0: off.
  void BusLoad(int length) { channel_->BusLoad(length); }
  void Plug(bool plugged) { channel_->Plug(plugged); }
  std::uint64_t ClosedHandleCalls() { return channel_->ClosedHandleCalls(); }

private:
  explicit SimChannel(std::unique_ptr<sim::BusChannel> channel) : channel_(std::move(channel)) {}

  std::unique_ptr<sim::BusChannel> channel_;
};

}  // namespace tarvik::capi
