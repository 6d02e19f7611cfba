// A driver that passes every call to the simulator and keeps, in one ordered
// log, what the count check needs to know about the program's threads: every
// chunk the receiver read, the start of each of its later driver calls (by
// then it has finished with the chunk before), the program's writes, and marks
// the test sets around its own actions. Each entry gets the next number of one
// sequence, so "before" and "after" across threads are plain comparisons.
//
// It can also pull the adapter out from under a call: before the call reaches
// the simulator (the call then fails as on a real unplug) or right after it
// (a write that went out just as the cable came loose).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "CountModel.h"
#include "sim/Simulator.h"

namespace tarvik::fault {

enum class LogKind : std::uint8_t {
  ReceiverCall,  // the receiver entered a driver call
  ReadData,      // a read returned FT_OK with bytes (in `bytes`)
  WriteBegin,
  WriteEnd,
  Mark,  // set by the test; `tag` says which
};

struct LogEntry {
  LogKind kind = LogKind::Mark;
  int tag = 0;
  std::vector<std::uint8_t> bytes;
};

class RecordingDriver final : public FtDriver {
public:
  explicit RecordingDriver(sim::SimDriver& sim, std::uint64_t seed) : sim_(sim), rng_(seed) {}

  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override;
  FT_STATUS ResetDevice(FT_HANDLE handle) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                        std::uint32_t writeTimeoutMs) override;
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, DriverEvent* event) override;
  FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                      std::uint32_t* eventWord) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                 std::uint32_t* bytesReturned) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override;
  std::unique_ptr<DriverEvent> NewEvent() override { return sim_.NewEvent(); }

  // Chance (0..1) that a write, read, status or queue-status call finds the
  // adapter pulled out just before or just after it.
  void SetUnplugInCalls(double chance);

  // Logs a mark and returns its sequence number.
  std::uint64_t Mark(int tag);
  std::uint64_t Sequence() const;
  std::vector<LogEntry> Log() const;

  // The chunks the receiver read, each with the part of the sequence in which
  // it was appended: from its read's return to the receiver's next call.
  std::vector<Chunk> Chunks() const;
  // The writes' sequence numbers between two marks: first begin, last end.
  struct Writes {
    std::uint64_t firstBegin = 0;
    std::uint64_t lastEnd = 0;
    bool any = false;
  };
  Writes WritesBetween(std::uint64_t from, std::uint64_t to) const;

private:
  std::uint64_t Append(LogKind kind, int tag = 0, std::vector<std::uint8_t> bytes = {});
  // Maybe unplugs the adapter of the handle (called on both sides of a call).
  void MaybeUnplug(FT_HANDLE handle);

  sim::SimDriver& sim_;
  mutable std::mutex mutex_;
  std::vector<LogEntry> log_;
  std::map<FT_HANDLE, std::string> serials_;
  std::mt19937_64 rng_;
  double unplugChance_ = 0.0;
};

}  // namespace tarvik::fault
