// Trace files: the formats by extension, their writers and their readers.
//
//   .log     candump -L lines (CandumpFormat.h)           written and read
//   .asc     Vector ASCII, as python-can and asc2log read  written and read
//   .pcapng  link type 227, SocketCAN frames (Wireshark)   written
//   .csv     one row per record under a header row         written
//
// A writer turns records into bytes appended to a buffer; the caller owns
// the file (the recorder writes the buffer from its thread, the converter at
// once), so a writer never touches a disk and a write error is the caller's.
//
// Readers take untrusted text: a line they cannot use is skipped and counted
// with its number and the reason, and reading goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/TraceRecord.h"

namespace tarvik::trace {

enum class TraceFormat { Candump, Asc, Pcapng, Csv };

// The format a file name's extension names (case-blind), or nothing.
[[nodiscard]] std::optional<TraceFormat> FormatForPath(std::string_view path);
[[nodiscard]] bool CanRead(TraceFormat format);
// ".log, .asc, .pcapng, .csv": for messages that name what is accepted.
[[nodiscard]] std::string WritableExtensions();
[[nodiscard]] std::string ReadableExtensions();

struct WriterOptions {
  // The interface name of candump lines and of the pcapng interface.
  std::string interfaceName = "tarvik0";
};

class TraceWriter {
public:
  TraceWriter() = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;
  virtual ~TraceWriter() = default;

  // Appends `record` (and, before the first one, the file's header). Records
  // that no file can hold (IsWritable) are left out.
  virtual void Write(std::string& out, const TraceRecord& record) = 0;
  // Appends a note at `timeUs` in the format's comment form; nothing in a
  // format that has none (candump lines and CSV: their readers stop at it).
  virtual void Note(std::string& out, std::string_view note, std::int64_t timeUs) = 0;
  // Appends the file's end (and its header, when nothing was written).
  virtual void Finish(std::string& out, std::int64_t timeUs) = 0;
  [[nodiscard]] virtual bool HasNotes() const = 0;
};

[[nodiscard]] std::unique_ptr<TraceWriter> MakeWriter(TraceFormat format,
                                                      const WriterOptions& options = {});

struct SkippedLine {
  std::size_t line = 0;  // from 1
  std::string reason;
};

struct ReadResult {
  std::vector<TraceRecord> records;
  // The first kMaxListedSkips skipped lines; skippedCount counts them all.
  std::vector<SkippedLine> skipped;
  std::size_t skippedCount = 0;
  // Set when the file could not be read at all (nothing else is then).
  std::string error;
};

inline constexpr std::size_t kMaxListedSkips = 1000;

// Reads text in a readable format (CanRead). Never fails: what cannot be read
// is in `skipped`.
[[nodiscard]] ReadResult ReadTraceText(std::string_view text, TraceFormat format);

// Reads a file by its extension; `error` for an unknown or unreadable format
// or a file that cannot be opened.
[[nodiscard]] ReadResult ReadTraceFile(const std::string& path);

// "12 lines skipped: line 3 (unreadable time stamp), line 9 (...), ..." with at
// most `listed` lines named; empty when none was skipped.
[[nodiscard]] std::string DescribeSkipped(const ReadResult& result, std::size_t listed = 10);

}  // namespace tarvik::trace
