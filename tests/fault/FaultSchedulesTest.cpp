// Runs many seeded fault schedules (Schedule.h), several at once to use the
// cores. Each schedule checks: no crash, no hang (closing within the program's
// own waits plus the slack), no driver call on a closed handle, both workers
// joined and no handle left open, receiveCount within the buffer, no window
// call left waiting for the dialog's thread, and counters that the reports
// actually read explain.
//
//   TARVIK_FAULT_SCHEDULES   how many (default: a count that fits CI)
//   TARVIK_FAULT_SEED        the first seed (default fixed; "random" picks one)
//   TARVIK_FAULT_THREADS     schedules at once (default: the cores, 2..12; half
//                            of them in sanitized builds)
//
// A failing schedule prints its seed; TARVIK_FAULT_SEED=<seed>
// TARVIK_FAULT_SCHEDULES=1 runs it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Schedule.h"

namespace tarvik::fault {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  return std::strtoull(text, nullptr, 10);
}

std::uint64_t FirstSeed() {
  const char* text = std::getenv("TARVIK_FAULT_SEED");
  if (text != nullptr && std::string(text) == "random") {
    return std::random_device{}() * 1000003ULL + std::random_device{}();
  }
  return EnvNumber("TARVIK_FAULT_SEED", 20240601);
}

TEST(FaultSchedules, ProgramSurvivesRandomFaultsWhileButtonsArePressed) {
  // Sanitized builds run several times slower: fewer schedules and more slack
  // keep the same run inside CI's time without making the bound meaningless.
  const std::uint64_t count = EnvNumber("TARVIK_FAULT_SCHEDULES", kSanitized ? 160 : 240);
  const std::uint64_t first = FirstSeed();
  const auto cores = std::max(2U, std::thread::hardware_concurrency());
  const auto threads = static_cast<unsigned>(
      EnvNumber("TARVIK_FAULT_THREADS",
                kSanitized ? std::clamp(cores / 2, 2U, 6U) : std::clamp(cores, 2U, 12U)));
  ScheduleOptions options;
  options.slack = kSanitized ? std::chrono::milliseconds(4000) : std::chrono::milliseconds(1000);

  std::atomic<std::uint64_t> next{0};
  std::mutex mutex;
  std::vector<ScheduleReport> failed;
  std::uint64_t checked = 0;
  std::uint64_t bytes = 0;
  std::uint64_t faults = 0;
  std::uint64_t byProgram = 0;
  std::chrono::milliseconds longestClose{0};
  const auto began = std::chrono::steady_clock::now();

  // A schedule that hangs would be killed by CTest's time-out without a word;
  // the watchdog names its seed first.
  struct Running {
    std::atomic<std::uint64_t> seed{0};
    std::atomic<std::int64_t> since{0};  // steady-clock seconds; 0 when idle
  };
  std::vector<Running> running(threads);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
      for (const Running& r : running) {
        const std::int64_t since = r.since.load();
        if (since != 0 && now - since > 120) {
          std::fprintf(stderr,
                       "fault schedule with seed %llu hangs (over 120 s); rerun: "
                       "TARVIK_FAULT_SEED=%llu TARVIK_FAULT_SCHEDULES=1\n",
                       static_cast<unsigned long long>(r.seed.load()),
                       static_cast<unsigned long long>(r.seed.load()));
          std::abort();
        }
      }
    }
  });

  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::uint64_t i = next++; i < count; i = next++) {
        running[t].seed.store(first + i);
        running[t].since.store(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
        ScheduleReport r = RunSchedule(first + i, options);
        running[t].since.store(0);
        const std::lock_guard lock(mutex);
        checked += r.countsChecked ? 1 : 0;
        bytes += r.bytesRead;
        faults += r.faults;
        byProgram += r.closedByProgram ? 1 : 0;
        longestClose = std::max(longestClose, r.closeTime);
        if (!r.failures.empty()) {
          failed.push_back(std::move(r));
        }
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  done.store(true);
  watchdog.join();

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  std::printf(
      "fault schedules: %llu run from seed %llu on %u threads in %lld s, %zu failed; counts "
      "checked in %llu; %llu bytes read, %llu world actions, %llu closed by the program, "
      "longest close %lld ms\n",
      static_cast<unsigned long long>(count), static_cast<unsigned long long>(first), threads,
      static_cast<long long>(seconds.count()), failed.size(),
      static_cast<unsigned long long>(checked), static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(faults), static_cast<unsigned long long>(byProgram),
      static_cast<long long>(longestClose.count()));
  for (const ScheduleReport& r : failed) {
    std::string text;
    for (const std::string& f : r.failures) {
      text += "\n  " + f;
    }
    ADD_FAILURE() << "seed " << r.seed << " (rerun: TARVIK_FAULT_SEED=" << r.seed
                  << " TARVIK_FAULT_SCHEDULES=1):" << text;
  }
}

}  // namespace
}  // namespace tarvik::fault
