// Local dates and times, for the formats that store them (.asc dates, BLF's
// start and stop times). Thread-safe: the recorder's thread formats dates
// while the window's thread reads files.
#pragma once

#include <cstdint>
#include <ctime>

namespace tarvik::trace::detail {

// The local date and time at `epochSeconds`; false when the system cannot
// tell (a time out of its range).
bool ToLocal(std::int64_t epochSeconds, std::tm& local);

// A local date and time of day as seconds since 1970 UTC. A time the clocks
// pass twice (the hour they go back) is taken the first time round, as
// python-can takes it; one they skip counts with the offset before the change.
//   2023-12-22, 14:20:00 in Europe/Berlin -> 1703251200
std::int64_t LocalToEpoch(int year, int month, int day, int secondOfDay);

}  // namespace tarvik::trace::detail
