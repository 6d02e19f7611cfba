// The one clock everything in the simulation runs on: real time in the
// program (a thread of the simulator moves the bus along), or a ManualClock in
// tests, where the bus moves only when the test calls SimDriver::AdvanceBy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarvik::sim {

// Time since the clock's epoch. For the real-time clock the epoch is that of
// std::chrono::steady_clock, so a SimTime can be compared with
// steady_clock::now().time_since_epoch().
using SimTime = std::chrono::nanoseconds;

class SimClock {
public:
  SimClock() = default;
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;
  virtual ~SimClock() = default;

  virtual SimTime Now() const = 0;
  // True when time moves by itself (the simulator then runs its own thread).
  virtual bool IsRealTime() const = 0;
};

// Virtual time for tests: starts at 0 and moves only when told.
class ManualClock final : public SimClock {
public:
  SimTime Now() const override { return SimTime(now_.load()); }
  bool IsRealTime() const override { return false; }
  void Set(SimTime t) { now_.store(t.count()); }
  void Advance(SimTime d) { now_.fetch_add(d.count()); }

private:
  std::atomic<std::int64_t> now_{0};
};

// The steady clock.
SimClock& RealTimeClock();

}  // namespace tarvik::sim
