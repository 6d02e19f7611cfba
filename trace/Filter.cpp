#include "trace/Filter.h"

#include "base/TextAppend.h"

namespace tarvik::trace {
namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == ';';
}

class Parser {
public:
  explicit Parser(std::string_view text) : text_(text) {}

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

  // A hexadecimal number up to `limit`, with an optional "0x"; `digits` is
  // how many it had after the prefix.
  bool Number(std::uint32_t& value, std::uint32_t limit, const char* tooLarge,
              std::size_t* digits = nullptr) {
    SkipBlanks();
    const std::size_t start = at_;
    if (at_ + 2 < text_.size() && text_[at_] == '0' &&
        (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X') && text::HexValue(text_[at_ + 2]) >= 0) {
      at_ += 2;
    }
    const std::size_t first = at_;
    std::uint64_t v = 0;
    while (at_ < text_.size() && text::HexValue(text_[at_]) >= 0) {
      v = v * 16 + static_cast<std::uint64_t>(text::HexValue(text_[at_]));
      if (v > limit) {
        return Fail(start, tooLarge);
      }
      ++at_;
    }
    if (at_ == first) {
      return Fail(at_, at_ == text_.size() ? "identifier expected" : "not a hexadecimal digit");
    }
    if (digits != nullptr) {
      *digits = at_ - first;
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
    SkipBlanks();
    const std::size_t start = at_;
    std::size_t digits = 0;
    // Read whole first: only a masked term's ID may carry flags.
    if (!Number(range.low, 0xFFFFFFFFU, "number above FFFFFFFF", &digits)) {
      return false;
    }
    if (at_ < text_.size() && (text_[at_] == ':' || text_[at_] == '~')) {
      range.masked = true;
      range.differ = text_[at_] == '~';
      ++at_;
      if (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
        return Fail(at_, "mask expected");
      }
      if (!Number(range.mask, 0xFFFFFFFFU, "mask above FFFFFFFF")) {
        return false;
      }
      if (digits == 8) {
        range.low |= Filter::kExtendedFlag;
      }
      // No frame carries the error flag: a mask that tests it would refuse
      // every one, so it is left out as candump leaves it.
      range.mask &= ~Filter::kErrorFlag;
      range.high = range.low;
      return true;
    }
    if (range.low > Filter::kMaxId) {
      return Fail(start, "identifier above 1FFFFFFF");
    }
    range.high = range.low;
    const std::size_t afterNumber = at_;
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '-') {
      // Blanks also separate terms: "7E8 7DF".
      at_ = afterNumber;
    } else {
      ++at_;
      if (!Number(range.high, Filter::kMaxId, "identifier above 1FFFFFFF")) {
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
        const char c = text_[at_];
        return Fail(at_, text::HexValue(c) < 0 && c != '!' && c != '-' && c != ':' && c != '~'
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

Filter Filter::Nothing() {
  Filter filter;
  filter.nothing_ = true;
  return filter;
}

bool Filter::MatchesNoId() const {
  return !nothing_ && (ranges_.empty() || !anyInclude_);
}

bool Filter::Matches(const CanFrame& frame) const {
  if (nothing_) {
    return false;
  }
  const std::uint32_t word = IdWord(frame);
  bool included = !anyInclude_;
  for (const Range& range : ranges_) {
    bool hit = false;
    if (range.masked) {
      hit = ((word & range.mask) == (range.low & range.mask)) != range.differ;
    } else {
      hit = frame.id >= range.low && frame.id <= range.high;
    }
    if (hit) {
      if (range.exclude) {
        return false;
      }
      included = true;
    }
  }
  return included;
}

bool Filter::MatchesId(std::uint32_t id, bool hasId, std::uint8_t flags) const {
  if (!hasId) {
    return MatchesNoId();
  }
  CanFrame frame;
  frame.id = id;
  frame.extended = (flags & kExtended) != 0;
  frame.remote = (flags & kRemote) != 0;
  return Matches(frame);
}

bool Filter::Matches(const TraceRecord& record) const {
  const std::optional<CanFrame> frame = FrameOf(record);
  return frame ? Matches(*frame) : MatchesNoId();
}

}  // namespace tarvik::trace
