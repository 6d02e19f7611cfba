#include "base/Clock.h"

#include <ctime>
#include <thread>

namespace tarvik {
namespace {

class RealClock final : public Clock {
public:
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  TimeOfDay LocalTimeOfDay() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
  }
};

}  // namespace

std::int64_t Clock::WallTimeUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace tarvik
