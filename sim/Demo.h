// The demo scenario: what a new user sees with the program's Simulate switch
// and with the drop-in driver DLL.
#pragma once

#include <memory>

#include "link/FtDriver.h"
#include "sim/SimDriver.h"

namespace tarvik::sim {

inline constexpr char kDemoSerial[] = "TVK0A417";

// Adds the demo's adapter and nodes to `sim`: one adapter (kDemoSerial) on a
// 100 kbit/s bus with a few nodes sending periodic traffic, 11-bit and 29-bit,
// and one answering remote frames for 0x1FE and 0x321.
void AddDemoScenario(SimDriver& sim);

// The demo on real time, with the control socket if TARVIK_SIM_CONTROL is set.
// Destroying it stops and joins every thread of the simulator.
std::unique_ptr<FtDriver> StartDemoSimulation();

}  // namespace tarvik::sim
