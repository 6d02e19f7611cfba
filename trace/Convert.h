// Whole-file writing and the command-line program's `convert`: any readable
// format (.log, .asc, .blf) to any writable one (.log, .asc, .pcapng, .csv, .blf), both
// chosen by extension, read and written as streams (memory does not grow
// with the file). "-" is standard input or output, as candump lines (.log).
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "trace/FileSink.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {

// Writes `records` to `path` in the format of its extension. Empty on success,
// else the message: unknown extension, the file cannot be created, or a write
// failed (the file is then cut after its last whole record).
std::string WriteTraceFile(const std::string& path, std::span<const TraceRecord> records,
                           const WriterOptions& options = {},
                           const FileOpener& opener = OpenFileForWriting);

struct ConvertResult {
  std::string error;  // empty on success
  std::size_t written = 0;
  std::size_t skippedCount = 0;
  std::string skipped;  // DescribeSkipped of the input
  // Records the output format could not hold at their own time (a .asc
  // counts from its first record: an earlier one is written at its start).
  std::size_t moved = 0;
};

ConvertResult Convert(const std::string& inPath, const std::string& outPath,
                      const WriterOptions& options = {},
                      const FileOpener& opener = OpenFileForWriting);

}  // namespace tarvik::trace
