// What a virtual adapter is doing, as tests and the control protocol read it
// back: its mode, bit time, filter, slots and counters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/SimClock.h"
#include "sim/VirtualBus.h"

namespace tarvik::sim {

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

}  // namespace tarvik::sim
