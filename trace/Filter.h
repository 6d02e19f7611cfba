// The trace's identifier filter, as the user types it: hexadecimal
// identifiers and ranges, with "!" for an exclusion, separated by commas or
// blanks. A record passes when it matches an inclusion (or there is none) and
// no exclusion. Error reports carry no identifier: they pass only a filter
// without inclusions.
//
//   ""                 -> everything
//   "100-1FF, !7DF"    -> 100 to 1FF, and nothing else (7DF lies outside anyway)
//   "!7DF"             -> everything but 7DF
//   "18DAF110 7E8"     -> those two identifiers (11- or 29-bit alike)
//   "1G0"              -> error at position 1: "not a hexadecimal digit"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/TraceRecord.h"

namespace tarvik::trace {

struct FilterError {
  std::size_t position = 0;  // character index into the text
  std::string message;
};

class Filter {
public:
  struct Range {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool exclude = false;
    friend bool operator==(const Range&, const Range&) = default;
  };

  static constexpr std::uint32_t kMaxId = 0x1FFFFFFF;

  // Everything passes.
  Filter() = default;

  // The filter of `text`, or nothing with `error` set (when given).
  static std::optional<Filter> Parse(std::string_view text, FilterError* error = nullptr);
  // The same for the text of a window's field; a character outside ASCII is
  // an error at its position.
  static std::optional<Filter> Parse(std::wstring_view text, FilterError* error = nullptr);

  [[nodiscard]] bool PassesAll() const { return ranges_.empty(); }
  [[nodiscard]] bool Matches(const TraceRecord& record) const;
  // For a row of the by-identifier view.
  [[nodiscard]] bool MatchesId(std::uint32_t id, bool hasId) const;
  [[nodiscard]] const std::vector<Range>& Ranges() const { return ranges_; }

private:
  std::vector<Range> ranges_;
  bool anyInclude_ = false;
};

}  // namespace tarvik::trace
