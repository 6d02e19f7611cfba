// The simulated adapter behind the C interface's "sim" channels: a simulator
// in the process with one adapter, either among the demo's nodes ("sim") or
// with only a node that acknowledges ("sim:bare"), and what the simulator-only
// functions need: frames put on the bus by another node, the bus's log taken
// in order, and a bus whose bit rate follows the session's set-up.
//
// With TARVIK_SIM_TRAFFIC set to a file name when the channel opens, what the
// bus carried (and nobody took) is written there as candump lines when it
// closes, so that a program run on "sim" can be compared with its bus:
//   (12.345678) sim 123#0102     (29-bit: 8 digits; remote: 123#R4)
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

  sim::SimDriver& Driver() { return sim_; }
  static const char* Serial() { return sim::kDemoSerial; }

  // The bus follows a set-up at this row of the bit-rate list, unless fixed.
  void FollowSetup(int bitRateRow);
  // 0: follow set-ups again.
  void FixBitRate(std::uint32_t bitsPerSecond);
  void Inject(const sim::CanFrame& frame);
  // Moves what the bus has carried since the last call to the end of `out`.
  void TakeTraffic(std::vector<sim::BusTraffic>& out);

private:
  class Injector;
  explicit SimChannel(bool demo);

  sim::SimDriver sim_;
  Injector* injector_ = nullptr;
  std::mutex mutex_;
  bool fixed_ = false;
  std::string trafficFile_;
};

}  // namespace tarvik::capi
