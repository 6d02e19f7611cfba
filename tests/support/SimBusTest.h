// A fixture on the simulated adapter and bus in real time: one adapter and a
// node that acknowledges, the bus's traffic kept for the test to read, and at
// the end no call on a closed handle.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "sim/Simulator.h"

namespace tarvik::test {

// Polls `done` until it holds; false when `timeout` passed first.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SimBusTest : public ::testing::Test {
protected:
  SimBusTest(const std::string& serial, std::uint32_t bitsPerSecond) : sim_(Options()) {
    sim_.SetBusBitRate(bitsPerSecond);
    sim_.AddAdapter(serial);
    sim_.AddNode(sim::MakeListenerNode());
  }

  // Derived fixtures close what they opened first, then call this.
  void TearDown() override { EXPECT_EQ(sim_.ClosedHandleCalls(), 0U); }

  sim::SimDriver sim_;

private:
  static sim::SimOptions Options() {
    sim::SimOptions o;
    o.trafficLimit = 1U << 20;
    return o;
  }
};

}  // namespace tarvik::test
