#include "capi/SimChannel.h"

#include "can/BusSetup.h"
#include "sim/MachineBus.h"
#include "sim/SharedBus.h"

namespace tarvik::capi {

std::unique_ptr<SimChannel> SimChannel::Make(const std::string& channel) {
  std::unique_ptr<sim::BusChannel> joined;
  if (channel == "sim") {
    // A library has nobody to tell why the machine's bus cannot be had: the
    // session then runs on the demo's bus of this process, as it always could.
    std::string error;
    if (const auto path = sim::MachineBusPath(error)) {
      joined = sim::JoinMachineBus(*path, error);
    }
  }
  if (!joined && (channel == "sim" || channel == "sim:bare")) {
    joined = sim::JoinProcessBus(channel);
  }
  if (!joined) {
    return nullptr;
  }
  return std::unique_ptr<SimChannel>(new SimChannel(std::move(joined)));
}

void SimChannel::FollowSetup(int bitRateRow) {
  if (bitRateRow < 0 || bitRateRow >= static_cast<int>(kBitRateCount)) {
    return;
  }
  // The adapter's own bit time for that row (8 MHz quanta), so that the two
  // agree exactly even where the rate is not a whole number (33.3, 83.3).
  const BitTiming& t = BitTimingTable[static_cast<std::size_t>(bitRateRow)][kInitTimingVariant];
  channel_->FollowSetup(sim::SimTime((t.p + 1LL) * 125LL * (4LL + t.s1 + t.s2 + t.s3)));
}

}  // namespace tarvik::capi
