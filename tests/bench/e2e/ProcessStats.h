// CPU time and resident memory of this process and of its threads, read from
// the kernel (Linux): the process clock, per-thread clocks made from thread
// ids, and /proc/self/status.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tarvik::bench {

using ThreadId = int;

// Thread ids of this process, from /proc/self/task.
std::set<ThreadId> ProcessThreads();
// The calling thread's id.
ThreadId CurrentThread();
// Names a thread as `top -H` shows it (at most 15 characters).
void NameCurrentThread(const char* name);
std::string ThreadName(ThreadId thread);

// CPU time (user + system) so far.
std::chrono::nanoseconds ProcessCpu();
// 0 when the thread has ended.
std::chrono::nanoseconds ThreadCpu(ThreadId thread);

// VmRSS and VmHWM of this process, in KiB.
struct Memory {
  std::uint64_t rssKiB = 0;
  std::uint64_t peakKiB = 0;
};
Memory ProcessMemory();

// CPU used by groups of threads between Start and Stop, as a share of one core.
class CpuMeter {
public:
  struct Group {
    std::string name;
    std::set<ThreadId> threads;
  };
  explicit CpuMeter(std::vector<Group> groups) : groups_(std::move(groups)) {}
  void Start();
  void Stop();
  double WallSeconds() const;
  // Share of one core over the interval (1.0: one core busy all the time).
  double ProcessShare() const;
  double GroupShare(const std::string& name) const;
  const std::vector<Group>& Groups() const { return groups_; }

private:
  std::vector<Group> groups_;
  std::vector<std::chrono::nanoseconds> startGroup_, stopGroup_;
  std::chrono::nanoseconds startProcess_{0}, stopProcess_{0};
  std::chrono::steady_clock::time_point startWall_{}, stopWall_{};
  std::chrono::nanoseconds GroupCpu(const Group& group) const;
};

}  // namespace tarvik::bench
