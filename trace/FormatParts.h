// The writers and readers behind TraceFormats.h, one file each; only
// TraceFormats.cpp's table and the tests see them by name.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "trace/TraceFormats.h"

namespace tarvik::trace::detail {

std::unique_ptr<TraceWriter> MakeCandumpWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakeAscWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakePcapngWriter(const WriterOptions& options);
std::unique_ptr<TraceWriter> MakeCsvWriter(const WriterOptions& options);

void ReadCandump(std::string_view text, ReadResult& result);
void ReadAsc(std::string_view text, ReadResult& result);

void AddSkip(ReadResult& result, std::size_t line, std::string_view reason);

// Calls `f(lineNumber, line)` for each line of `text` (the line without its
// "\n" or "\r\n"; numbers from 1).
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    f(number, line);
  }
}

}  // namespace tarvik::trace::detail
