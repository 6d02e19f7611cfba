#include "trace/LocalTime.h"

#include <algorithm>
#include <chrono>

namespace tarvik::trace::detail {
namespace {

std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::chrono::sys_days days = std::chrono::year_month_day{
      std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
      std::chrono::day{static_cast<unsigned>(day)}};
  return days.time_since_epoch().count();
}

// How far local time is ahead of UTC at `epochSeconds`.
std::int64_t LocalOffset(std::int64_t epochSeconds) {
  std::tm local{};
  if (!ToLocal(epochSeconds, local)) {
    return 0;
  }
  const std::int64_t asUtc =
      DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * std::int64_t{86400} +
      std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
  return asUtc - epochSeconds;
}

}  // namespace

bool ToLocal(std::int64_t epochSeconds, std::tm& local) {
  const auto seconds = static_cast<std::time_t>(epochSeconds);
#if defined(_WIN32)
  return localtime_s(&local, &seconds) == 0;
#else
  return localtime_r(&seconds, &local) != nullptr;
#endif
}

// Worked out from the offset, not with mktime: mktime re-reads the time zone
// each call, which races with the recorder's thread formatting dates.
std::int64_t LocalToEpoch(int year, int month, int day, int secondOfDay) {
  const std::int64_t asUtc = DaysFromCivil(year, month, day) * 86400 + secondOfDay;
  const std::int64_t before = asUtc - LocalOffset(asUtc - 86400);
  const std::int64_t after = asUtc - LocalOffset(asUtc + 86400);
  const auto names = [&](std::int64_t t) { return t + LocalOffset(t) == asUtc; };
  if (names(before) && names(after)) {
    return std::min(before, after);
  }
  return names(after) ? after : before;
}

}  // namespace tarvik::trace::detail
