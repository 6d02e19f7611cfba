// Trace files: the formats by extension, their writers and their readers.
//
//   .log     candump -L lines (CandumpFormat.h)           written and read
//   .asc     Vector ASCII, as python-can and asc2log read  written and read
//   .pcapng  link type 227, SocketCAN frames (Wireshark)   written
//   .csv     one row per record under a header row         written
//   .blf     binary logging format, zlib containers         written and read
//
// A writer turns records into bytes appended to a buffer; the caller owns
// the file (the recorder writes the buffer from its thread, the converter at
// once), so a writer never touches a disk and a write error is the caller's.
//
// Readers take untrusted text: a line they cannot use is skipped and counted
// with its number and the reason, and reading goes on. They read a stream
// piece by piece (TraceReader), in memory that does not grow with the file;
// the text is UTF-8, or UTF-16 of either byte order when it starts with a
// byte order mark (Notepad's "Unicode"), and a line ends at "\n", "\r\n" or
// a lone "\r".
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

enum class TraceFormat { Candump, Asc, Pcapng, Csv, Blf };

// The format a file name's extension names (case-blind), or nothing.
[[nodiscard]] std::optional<TraceFormat> FormatForPath(std::string_view path);
[[nodiscard]] bool CanRead(TraceFormat format);
// ".log, .asc, .pcapng, .csv, .blf": for messages that name what is accepted.
[[nodiscard]] std::string WritableExtensions();
[[nodiscard]] std::string ReadableExtensions();

// Channels: a record's `channel` (from 0) is a .asc line's channel number
// less one, and a .log line's interface name is mapped to one (the number
// it ends in when that is free, as can0 -> 0, vcan2 -> 2; else the lowest
// free one). Writers give channel c the name the reader found for it, else
// `interfaceName` for 0 and that name's stem and c for the others (tarvik1).
struct WriterOptions {
  // The interface name of channel 0 in candump lines, the pcapng interface
  // and the CSV column.
  std::string interfaceName = "tarvik0";
  // Names by channel as a reader found them (ReadResult::channelNames), read
  // at each write: a reader that is still going may add to it. May be null.
  const std::vector<std::string>* channelNames = nullptr;
};

// The name `options` give channel `channel`.
[[nodiscard]] std::string ChannelName(const WriterOptions& options, std::uint8_t channel);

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
  // Appends what the writer still holds back (a format of compressed blocks
  // fills one before it writes it), so that what is written so far can be
  // read if the program stops here. Writers that hold nothing back do nothing.
  virtual void Flush(std::string& /*out*/) {}
  // Appends the file's end (and its header, when nothing was written).
  virtual void Finish(std::string& out, std::int64_t timeUs) = 0;
  [[nodiscard]] virtual bool HasNotes() const = 0;
  // Bytes the writer holds back for the file (Flush writes them, maybe
  // smaller): what a size limit counts beside what is written.
  [[nodiscard]] virtual std::size_t Held() const { return 0; }
  // Records written at another time than their own because the format
  // cannot hold theirs (a .asc counts from its first record and has no
  // negative times: an earlier one is written at 0 and counted in a note).
  [[nodiscard]] virtual std::size_t Moved() const { return 0; }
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
  // The .log interface names by channel (empty: none seen for it).
  std::vector<std::string> channelNames;
  // A binary file's skips: `line` is the byte of the file where the object
  // (or the container holding it) begins.
  bool skipsAtBytes = false;
};

inline constexpr std::size_t kMaxListedSkips = 1000;

class FileSource;
namespace detail {
class StreamReader;
}  // namespace detail

// A trace read as a stream: each Next() hands on the records of the next
// piece of the file, so memory stays within a few MiB whatever its size. A
// line longer than kMaxLineBytes is skipped, never held whole.
class TraceReader {
public:
  // Opens a file by its extension (a readable format, a regular file); null
  // with `error` set.
  static std::unique_ptr<TraceReader> Open(const std::string& path, std::string& error);
  // Reads `source` (standard input) in `format`, which must be readable.
  TraceReader(std::unique_ptr<FileSource> source, TraceFormat format);
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // Replaces `records` with the next ones; false once the stream has ended
  // (or could not be read: Error()) and nothing was left to hand on.
  bool Next(std::vector<TraceRecord>& records);
  // Why the stream could not be read to its end; empty otherwise.
  [[nodiscard]] const std::string& Error() const { return error_; }
  // The lines skipped so far (`records` stays empty).
  [[nodiscard]] const ReadResult& Skips() const { return skips_; }

private:
  std::unique_ptr<FileSource> source_;
  std::unique_ptr<detail::StreamReader> stream_;
  std::string name_;   // for messages; empty for standard input
  std::string piece_;  // the bytes of one read
  ReadResult skips_;
  std::string error_;
  bool ended_ = false;
};

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Reads text in a readable format (CanRead). Never fails: what cannot be read
// is in `skipped`.
[[nodiscard]] ReadResult ReadTraceText(std::string_view text, TraceFormat format);

// Reads a whole file by its extension into memory (the tests, small files);
// `error` for an unknown or unreadable format, a file that cannot be opened
// or read.
[[nodiscard]] ReadResult ReadTraceFile(const std::string& path);

// "12 lines skipped: line 3 (unreadable time stamp), line 9 (...), ..." with at
// most `listed` lines named; empty when none was skipped. A binary file's:
// "2 objects skipped: at byte 4096 (a CAN FD frame ...), ...".
[[nodiscard]] std::string DescribeSkipped(const ReadResult& result, std::size_t listed = 10);

}  // namespace tarvik::trace
