// Time as the threads see it: plain sleeps, the local time of day and the wall
// clock the trace stamps its records with. Injected so that thread tests can
// run on a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvik {

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  virtual TimeOfDay LocalTimeOfDay() = 0;
  // Microseconds since 1970-01-01 UTC; the system's clock unless overridden.
  virtual std::int64_t WallTimeUs();
};

// Real sleeps and the computer's local time.
Clock& SystemClock();

}  // namespace tarvik
