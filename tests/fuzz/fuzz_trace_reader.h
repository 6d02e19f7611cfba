// The checks both trace-file reader targets make on whatever text they are
// given. Aborts on the first broken rule:
// - every record is one a file can hold, with a length of at most 8 (remote
//   frames) or exactly its data bytes, and an identifier within its width;
// - skipped lines are numbered in order, within the text, and every line is
//   at most one record or one skip;
// - what was read, written again in the same format and read back, is the
//   same frames (same times, for the readers' own form of them), nothing skipped.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trace/CandumpFormat.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// The frame without its time (the .asc writer moves times before the first to 0).
inline std::string Shape(const TraceRecord& r) {
  std::string line = FormatCandumpLine(r);
  return line.substr(line.find(')') + 1);
}

inline void CheckReader(std::string_view text, TraceFormat format) {
  const ReadResult result = ReadTraceText(text, format);
  // Lines end at "\n", "\r\n" or a lone "\r". Counted on the bytes, which
  // for UTF-16 text counts at least the lines the reader sees.
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
                 ? 1
                 : 0;
  }
  lines += (!text.empty() && text.back() != '\n' && text.back() != '\r') ? 1 : 0;
  // UTF-16 text can end its last line in the middle of the bytes' last line
  // end ("\0\r\n" read big-endian is a CR and an odd byte that starts a
  // line of its own), so it may have one line more than its bytes show.
  if (text.size() >= 2 &&
      ((text[0] == '\xFE' && text[1] == '\xFF') || (text[0] == '\xFF' && text[1] == '\xFE'))) {
    ++lines;
  }
  if (result.records.size() + result.skippedCount > lines) {
    Fail("more records and skips than lines", std::to_string(lines));
  }
  std::size_t previous = 0;
  for (const auto& s : result.skipped) {
    if (s.line <= previous || s.line > lines || s.reason.empty()) {
      Fail("skipped line numbers out of order or range", std::to_string(s.line));
    }
    previous = s.line;
  }
  bool ordered = true;
  for (std::size_t i = 0; i < result.records.size(); ++i) {
    const TraceRecord& r = result.records[i];
    if (!IsWritable(r)) {
      Fail("a record no file can hold", std::to_string(i));
    }
    if (!r.Is(kError)) {
      const std::uint32_t limit = r.Is(kExtended) ? 0x1FFFFFFF : 0x7FF;
      if (r.id > limit || r.length > 8 || (!r.Is(kRemote) && r.present != r.length) ||
          (r.Is(kRemote) && r.present != 0)) {
        Fail("a malformed record", FormatCandumpLine(r));
      }
    }
    if (i > 0 && r.hostTimeUs < result.records[i - 1].hostTimeUs) {
      ordered = false;
    }
  }
  const auto writer = MakeWriter(format);
  std::string out;
  for (const auto& r : result.records) {
    writer->Write(out, r);
  }
  writer->Finish(out, result.records.empty() ? 0 : result.records.back().hostTimeUs);
  const ReadResult again = ReadTraceText(out, format);
  if (again.skippedCount != 0 || again.records.size() != result.records.size()) {
    Fail("written again, not read back whole", DescribeSkipped(again));
  }
  for (std::size_t i = 0; i < again.records.size(); ++i) {
    const TraceRecord& a = result.records[i];
    const TraceRecord& b = again.records[i];
    if (Shape(a) != Shape(b)) {
      Fail("written again, another frame", Shape(a) + " / " + Shape(b));
    }
    // .log keeps every time; .asc keeps them relative to the first record.
    const bool timesKept = format == TraceFormat::Candump
                               ? a.hostTimeUs == b.hostTimeUs
                               : !ordered || a.hostTimeUs - result.records[0].hostTimeUs ==
                                                 b.hostTimeUs - again.records[0].hostTimeUs;
    if (!timesKept) {
      Fail("written again, another time", FormatCandumpLine(a) + " / " + FormatCandumpLine(b));
    }
  }
}

}  // namespace tarvik::trace::fuzz
