// One seeded fault schedule: the whole program's logic on the simulator, with
// a test thread as the dialog's thread pressing buttons, and a second thread
// as the world around it: adapters pulled and plugged back, driver calls
// failing, short writes, raw and corrupted bytes, frames split across reads,
// report floods, error boxes left open for a while. The window is closed at a
// moment the seed chooses, directly or through the close request.
//
// Everything the schedule does, and when, follows from the seed; how the
// threads interleave does not, so a failing seed is run again to reproduce
// (it usually fails again; the report says what was seen).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::fault {

struct ScheduleOptions {
  // Added to every bound on time (closing, joining): the waits the program
  // specifies plus this.
  std::chrono::milliseconds slack{1000};
};

struct ScheduleReport {
  std::uint64_t seed = 0;
  std::vector<std::string> failures;
  // What happened, for the summary.
  std::uint64_t bytesRead = 0;
  std::uint64_t framesCounted = 0;
  std::uint64_t errorsCounted = 0;
  std::uint64_t presses = 0;
  std::uint64_t faults = 0;
  std::uint64_t boxes = 0;
  bool countsChecked = false;
  bool closedByProgram = false;  // the close request came from the program (text 112)
  std::chrono::milliseconds closeTime{0};
};

ScheduleReport RunSchedule(std::uint64_t seed, const ScheduleOptions& options);

// A short text of what a schedule does, for a failure report.
std::string DescribeSchedule(std::uint64_t seed);

}  // namespace tarvik::fault
