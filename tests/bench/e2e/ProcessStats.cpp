/*
 * Samples thread ids, CPU time and memory through Linux system calls and /proc. CpuMeter sums the
 * thread clocks of each named group at Start and again at Stop, then divides the difference by the
 * wall time between them. The start and stop sums match groups_ by index, and the shares have
 * meaning only after Start and then Stop.
 */
#include "e2e/ProcessStats.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvik::bench {
namespace {

std::chrono::nanoseconds FromTimespec(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The kernel's clock id of another thread's CPU time: the thread id, inverted
// and shifted, with the per-thread and scheduler-time bits.
clockid_t ThreadClock(ThreadId thread) {
  constexpr clockid_t kPerThread = 4;
  constexpr clockid_t kSched = 2;
  // For thread 1000 the inverted id is -1001 as a signed number; shifted by three bits it is
  // -8008, and the two flag bits make it -8002.
  return static_cast<clockid_t>((~static_cast<unsigned>(thread)) << 3U) | kPerThread | kSched;
}

}  // namespace

std::set<ThreadId> ProcessThreads() {
  std::set<ThreadId> threads;
  std::error_code error;
  // With the error code, a directory that cannot be opened yields an empty set instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    threads.insert(std::stoi(entry.path().filename().string()));
  }
  return threads;
}

ThreadId CurrentThread() {
  return static_cast<ThreadId>(syscall(SYS_gettid));
}

void NameCurrentThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

std::string ThreadName(ThreadId thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::chrono::nanoseconds ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return FromTimespec(t);
}

std::chrono::nanoseconds ThreadCpu(ThreadId thread) {
  timespec t{};
  if (clock_gettime(ThreadClock(thread), &t) != 0) {
    return std::chrono::nanoseconds(0);
  }
  return FromTimespec(t);
}

Memory ProcessMemory() {
  std::ifstream in("/proc/self/status");
  Memory memory;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t value = 0;
    // A line such as "VmRSS:   5120 kB" gives the key with its colon and 5120; the unit is left
    // unread.
    fields >> key >> value;
    if (key == "VmRSS:") {
      memory.rssKiB = value;
    } else if (key == "VmHWM:") {
      memory.peakKiB = value;
    }
  }
  return memory;
}

std::chrono::nanoseconds CpuMeter::GroupCpu(const Group& group) const {
  std::chrono::nanoseconds sum{0};
  for (const ThreadId thread : group.threads) {
    sum += ThreadCpu(thread);
  }
  return sum;
}

// The wall clock is read last here and first in Stop, so the cost of reading the thread clocks
// stays outside the measured interval. A group's threads need to live until Stop, since an ended
// thread reads as 0.
void CpuMeter::Start() {
  startGroup_.clear();
  for (const Group& group : groups_) {
    startGroup_.push_back(GroupCpu(group));
  }
  startProcess_ = ProcessCpu();
  startWall_ = std::chrono::steady_clock::now();
}

void CpuMeter::Stop() {
  stopWall_ = std::chrono::steady_clock::now();
  stopProcess_ = ProcessCpu();
  stopGroup_.clear();
  for (const Group& group : groups_) {
    stopGroup_.push_back(GroupCpu(group));
  }
}

double CpuMeter::WallSeconds() const {
  return std::chrono::duration<double>(stopWall_ - startWall_).count();
}

double CpuMeter::ProcessShare() const {
  return std::chrono::duration<double>(stopProcess_ - startProcess_).count() / WallSeconds();
}

double CpuMeter::GroupShare(const std::string& name) const {
  // The second bound makes the result 0 before the first Stop, as for an unknown name. A group
  // that used 0.5 s of CPU in 2 s of wall time gets 0.25.
  for (std::size_t i = 0; i < groups_.size() && i < stopGroup_.size(); ++i) {
    if (groups_[i].name == name) {
      return std::chrono::duration<double>(stopGroup_[i] - startGroup_[i]).count() / WallSeconds();
    }
  }
  return 0.0;
}

}  // namespace tarvik::bench
