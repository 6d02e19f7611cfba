/*
 * Parses a text of hexadecimal identifiers and ranges into a filter and tests records against it.
 * Parser walks the text once with a single position: Run passes over separators and takes one term
 * after another, Term reads an optional '!' and one or two numbers, and the first failure stops
 * everything with its position and message. Parse then notes whether any range includes, which
 * decides what happens to identifiers no range names. The wide-character form only narrows the
 * text and hands it on.
 */
#include "trace/Filter.h"

namespace tarvik::trace {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == ';';
}

class Parser {
public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Returns false so that a caller can record the error and leave in one statement.
  bool Fail(std::size_t position, const char* message) {
    error_.position = position;
    error_.message = message;
    return false;
  }

  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  bool Number(std::uint32_t& value) {
    SkipBlanks();
    const std::size_t start = at_;
    std::uint64_t v = 0;
    while (at_ < text_.size() && HexDigit(text_[at_]) >= 0) {
      v = v * 16 + static_cast<std::uint64_t>(HexDigit(text_[at_]));
      // Tested at each digit, so `v` is small before the next multiplication and a long row of
      // digits cannot overflow it.
      if (v > Filter::kMaxId) {
        return Fail(start, "identifier above 1FFFFFFF");
      }
      ++at_;
    }
    if (at_ == start) {
      return Fail(at_, at_ == text_.size() ? "identifier expected" : "not a hexadecimal digit");
    }
    value = static_cast<std::uint32_t>(v);
    return true;
  }

  bool Term(Filter::Range& range) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '!') {
      range.exclude = true;
      ++at_;
    }
    // Taken after the '!', so a reversed range such as 7FF-700 is reported at its lower bound's
    // place, not at the mark.
    const std::size_t start = at_;
    if (!Number(range.low)) {
      return false;
    }
    range.high = range.low;
    // Blanks may stand around the '-', so the parser looks past them. If no '-' follows it returns
    // here; otherwise Run would miss the blank in "7E8 7DF" and ask for a separator.
    const std::size_t afterNumber = at_;
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '-') {
      // Blanks also separate terms: "7E8 7DF".
      at_ = afterNumber;
    } else {
      ++at_;
      if (!Number(range.high)) {
        return false;
      }
      if (range.high < range.low) {
        return Fail(start, "range ends below its start");
      }
    }
    return true;
  }

  bool Run(std::vector<Filter::Range>& ranges) {
    while (true) {
      // Leading, trailing and repeated separators are all accepted, and a text of nothing else
      // gives an empty list.
      while (at_ < text_.size() && IsSeparator(text_[at_])) {
        ++at_;
      }
      if (at_ == text_.size()) {
        return true;
      }
      Filter::Range range;
      if (!Term(range)) {
        return false;
      }
      if (at_ < text_.size() && !IsSeparator(text_[at_])) {
        // "7E8G" is told that G is no digit, while "7E8!" and the second '-' of "100-200-300" lack
        // a separator.
        return Fail(at_, HexDigit(text_[at_]) < 0 && text_[at_] != '!' && text_[at_] != '-'
                             ? "not a hexadecimal digit"
                             : "separator expected");
      }
      ranges.push_back(range);
    }
  }

  FilterError error_;

private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Filter> Filter::Parse(std::string_view text, FilterError* error) {
  Parser parser(text);
  Filter filter;
  if (!parser.Run(filter.ranges_)) {
    if (error != nullptr) {
      *error = parser.error_;
    }
    return std::nullopt;
  }
  for (const Range& range : filter.ranges_) {
    filter.anyInclude_ = filter.anyInclude_ || !range.exclude;
  }
  return filter;
}

std::optional<Filter> Filter::Parse(std::wstring_view text, FilterError* error) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Refused before the cast, which would keep only the low byte: U+0137 would turn into the
    // digit 7. Each character gives one char, so error positions fit the wide text too.
    if (static_cast<std::uint32_t>(text[i]) > 0x7F) {
      if (error != nullptr) {
        *error = FilterError{i, "not a hexadecimal digit"};
      }
      return std::nullopt;
    }
    narrow.push_back(static_cast<char>(text[i]));
  }
  return Parse(std::string_view(narrow), error);
}

bool Filter::MatchesId(std::uint32_t id, bool hasId) const {
  // An empty filter lets everything through, records without an identifier included.
  if (ranges_.empty()) {
    return true;
  }
  // No range can name such a record, so it passes only when the filter does nothing but exclude.
  if (!hasId) {
    return !anyInclude_;
  }
  // With exclusions alone the start is true: "!7DF" passes 7E8. With "700-7FF !7DF" it is false
  // until a range matches.
  bool included = !anyInclude_;
  for (const Range& range : ranges_) {
    if (id >= range.low && id <= range.high) {
      if (range.exclude) {
        return false;
      }
      // The loop goes on, because a later exclusion still wins: 7DF is refused in either order of
      // the terms.
      included = true;
    }
  }
  return included;
}

bool Filter::Matches(const TraceRecord& record) const {
  return MatchesId(record.id, !record.Is(kError) && !record.Is(kNoIdentifier));
}

}  // namespace tarvik::trace
