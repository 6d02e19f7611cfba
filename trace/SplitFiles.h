// Recordings split into files of a set size or length of time. Each file is
// a whole file of its format (its own header and end); the next one starts
// with the first record past a limit, so no record is in two files or in
// none, and each file's times are its records' own (a .asc or BLF file is
// dated by its first record).
//
//   bus.blf split -> bus_001.blf, bus_002.blf, ... bus_1000.blf
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::trace {

struct SplitLimits {
  std::uint64_t maxBytes = 0;      // 0: no size limit
  std::int64_t maxDurationUs = 0;  // 0: no time limit
  [[nodiscard]] bool Active() const { return maxBytes != 0 || maxDurationUs != 0; }
};

// Limits given in megabytes (1,000,000 bytes) and minutes, 0 for none; a
// limit above 0 is at least one byte or one microsecond.
[[nodiscard]] SplitLimits SplitLimitsOf(double megabytes, double minutes);

// `path` with its running number before the extension, three digits at
// least: ("logs/bus.blf", 2) -> "logs/bus_002.blf"; ("bus", 12) -> "bus_012".
[[nodiscard]] std::string SplitFileName(const std::string& path, unsigned number);

// Where a recording is in its current file, and whether the next record
// starts a new one.
class SplitPlan {
public:
  SplitPlan(const std::string& path, SplitLimits limits);

  // The name of the file being written: `path` itself when nothing is split.
  [[nodiscard]] const std::string& Path() const { return current_; }
  [[nodiscard]] unsigned Files() const { return number_; }
  [[nodiscard]] const SplitLimits& Limits() const { return limits_; }

  // Whether a record at `timeUs` goes to a new file, the current one holding
  // `fileBytes` bytes (written and still held by its writer). A file gets at
  // least one record, so a limit below one record's size still moves on.
  [[nodiscard]] bool Due(std::uint64_t fileBytes, std::int64_t timeUs) const;
  // A record went into the current file.
  void Took(std::int64_t timeUs);
  // Moves on to the next file; its name.
  const std::string& Next();

private:
  std::string path_;
  SplitLimits limits_;
  std::string current_;
  unsigned number_ = 1;
  bool empty_ = true;  // no record in the current file yet
  std::int64_t firstUs_ = 0;
};

}  // namespace tarvik::trace
