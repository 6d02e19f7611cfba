// The writers and readers behind TraceFormats.h, one file each; only
// TraceFormats.cpp's table and the tests see them by name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/TraceFormats.h"

namespace tarvik::trace::detail {

// Channel names, looked up once each: the writers run at the bus's rate.
class ChannelNames {
public:
  explicit ChannelNames(WriterOptions options) : options_(std::move(options)) {}
  const std::string& operator[](std::uint8_t channel) {
    if (channel >= names_.size()) {
      names_.resize(std::size_t{channel} + 1);
    }
    std::string& name = names_[channel];
    if (name.empty()) {
      name = ChannelName(options_, channel);
    }
    return name;
  }

private:
  WriterOptions options_;
  std::vector<std::string> names_;
};

std::unique_ptr<TraceWriter> MakeCandumpWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakeAscWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakePcapngWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakeCsvWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakeBlfWriter(const WriterOptions& options);

// Reads a file's bytes piece by piece, each piece once and in order (`end`
// with the last); records and skips go to `result`, and `result.error` when
// the stream is no file of its format at all (nothing more is read then).
class StreamReader {
public:
  StreamReader() = default;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  virtual ~StreamReader() = default;
  virtual void Feed(std::string_view bytes, bool end, ReadResult& result) = 0;
};

// BLF, a binary format: read by its objects, not by lines.
std::unique_ptr<StreamReader> MakeBlfReader();
// The reader of a readable format (CanRead): its bytes, or its text by lines.
std::unique_ptr<StreamReader> MakeStreamReader(TraceFormat format);
// Text decoded and cut into lines for the format's line reader.
std::unique_ptr<StreamReader> MakeTextStream(TraceFormat format);

// Reads a format line by line, each line once and in order (the line without
// its end; numbers from 1); records and skipped lines go to `result`.
class LineReader {
public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  virtual ~LineReader() = default;
  virtual void Line(std::size_t number, std::string_view line, ReadResult& result) = 0;
};

std::unique_ptr<LineReader> MakeCandumpReader();
std::unique_ptr<LineReader> MakeAscReader();
// The line reader of a text format, else null.
std::unique_ptr<LineReader> MakeLineReader(TraceFormat format);

void AddSkip(ReadResult& result, std::size_t line, std::string_view reason);

}  // namespace tarvik::trace::detail
