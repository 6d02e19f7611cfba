/*
 * Parses filter text into terms and tests frames against them. One parser walks the text with a
 * single cursor: a loop skips separators and reads a term, which is either a number with an
 * optional range or mask, or a message name looked up at once in the database. The first error
 * stops the parse and records its position. Matching then goes over the stored number terms and
 * afterwards the name terms: an exclusion refuses at once, while an inclusion is just remembered,
 * because a later exclusion still overrides it.
 */
#include "trace/Filter.h"

#include <string>
#include <utility>

#include "base/TextAppend.h"

namespace tarvik::trace {
namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == ';';
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '*' || c == '?';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" any run of characters, "?" any one, the rest in any case.
//   Glob("Diag*", "DiagRequest") -> true;  Glob("E?C1", "EEC1") -> true
bool Glob(std::string_view pattern, std::string_view name) {
  // Walks both strings and, on a mismatch, goes back to the last "*" and lets it cover one
  // character more. For "*ab" and "aab", the star first covers nothing, "b" fails against the
  // second "a", and the retry with the star covering one "a" succeeds. Earlier stars need no
  // retry, since the last one can absorb whatever they would.
  std::size_t p = 0;
  std::size_t n = 0;
  // Where the last "*" was and the name position it stands for so far.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // The name is used up, so what is left of the pattern may only be stars, which can match
  // nothing: "Diag*" fits "Diag".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

class Parser {
public:
  Parser(std::string_view text, const signals::Database* database)
      : text_(text), database_(database) {}

  bool Fail(std::size_t position, std::string message) {
    error_.position = position;
    error_.message = std::move(message);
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
    // The prefix counts only when a digit follows. For "0x" alone the 0 is read as the number, and
    // Run then reports the x at position 1.
    if (at_ + 2 < text_.size() && text_[at_] == '0' &&
        (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X') && text::HexValue(text_[at_ + 2]) >= 0) {
      at_ += 2;
    }
    const std::size_t first = at_;
    std::uint64_t v = 0;
    while (at_ < text_.size() && text::HexValue(text_[at_]) >= 0) {
      v = v * 16 + static_cast<std::uint64_t>(text::HexValue(text_[at_]));
      // Tested at each digit, so `v` is at most FFFFFFFF before it is multiplied and a long run of
      // digits cannot overflow it.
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

  // A run of name characters that no identifier could be (one with a
  // character that is not a hexadecimal digit, not starting with a digit as
  // "0x1F" does), or a name in quotes.
  [[nodiscard]] bool AtName() const {
    if (at_ >= text_.size()) {
      return false;
    }
    if (text_[at_] == '"') {
      return true;
    }
    if (!IsNameChar(text_[at_]) || (text_[at_] >= '0' && text_[at_] <= '9')) {
      return false;
    }
    for (std::size_t i = at_; i < text_.size() && IsNameChar(text_[i]); ++i) {
      if (text::HexValue(text_[i]) < 0) {
        return true;
      }
    }
    return false;
  }

  // Expects AtName to have returned true, so there is a character to look at. Quotes may hold
  // separators, and "*" and "?" still act as wildcards inside them.
  bool Name(Filter::Names& names) {
    const std::size_t start = at_;
    if (text_[at_] == '"') {
      const std::size_t end = text_.find('"', at_ + 1);
      if (end == std::string_view::npos) {
        return Fail(text_.size(), "closing quote expected");
      }
      names.pattern = std::string(text_.substr(at_ + 1, end - at_ - 1));
      at_ = end + 1;
      if (names.pattern.empty()) {
        return Fail(start, "message name expected");
      }
    } else {
      while (at_ < text_.size() && IsNameChar(text_[at_])) {
        ++at_;
      }
      names.pattern = std::string(text_.substr(start, at_ - start));
    }
    if (database_ == nullptr) {
      error_.unresolved = true;
      return Fail(start, "no database is loaded for the name " + names.pattern);
    }
    const std::vector<signals::Message>& messages = database_->messages;
    names.messages.assign(messages.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (Glob(names.pattern, messages[i].name)) {
        names.messages[i] = true;
        any = true;
      }
    }
    if (!any) {
      error_.unresolved = true;
      const bool pattern = names.pattern.find_first_of("*?") != std::string::npos;
      return Fail(start, pattern ? "no message matches " + names.pattern
                                 : "no message " + names.pattern + " in the database");
    }
    return true;
  }

  bool Term(Filter::Range& range, std::optional<Filter::Names>& names) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '!') {
      range.exclude = true;
      ++at_;
    }
    SkipBlanks();
    if (AtName()) {
      names.emplace();
      names->exclude = range.exclude;
      return Name(*names);
    }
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
      // Number skips blanks itself, so "100: 700" has to be refused before it is called.
      if (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
        return Fail(at_, "mask expected");
      }
      if (!Number(range.mask, 0xFFFFFFFFU, "mask above FFFFFFFF")) {
        return false;
      }
      // The flag is compared only if the mask has it too: "00000100:9FFFFFFF" takes the 29-bit 100
      // and not the 11-bit one, "00000100:1FFFFFFF" takes both.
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
    // Looking for "-" past blanks allows "100 - 1FF". In "7E8 7DF" the look-ahead stops at the
    // second number, and without the return to this place Run would miss the blank and report
    // "separator expected".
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

  bool Run(std::vector<Filter::Range>& ranges, std::vector<Filter::Names>& names) {
    while (true) {
      while (at_ < text_.size() && IsSeparator(text_[at_])) {
        ++at_;
      }
      if (at_ == text_.size()) {
        return true;
      }
      Filter::Range range;
      std::optional<Filter::Names> name;
      if (!Term(range, name)) {
        return false;
      }
      if (at_ < text_.size() && !IsSeparator(text_[at_])) {
        const char c = text_[at_];
        // "1G0" gives the first message at position 1; "1FF!7DF" gives the second at 3, as "!"
        // could begin a term.
        return Fail(at_, text::HexValue(c) < 0 && c != '!' && c != '-' && c != ':' && c != '~'
                             ? "not a hexadecimal digit"
                             : "separator expected");
      }
      if (name) {
        names.push_back(std::move(*name));
      } else {
        ranges.push_back(range);
      }
    }
  }

  FilterError error_;

private:
  std::string_view text_;
  const signals::Database* database_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Filter> Filter::Parse(std::string_view text, FilterError* error,
                                    std::shared_ptr<const signals::Database> database) {
  Parser parser(text, database.get());
  Filter filter;
  if (!parser.Run(filter.ranges_, filter.names_)) {
    if (error != nullptr) {
      *error = parser.error_;
    }
    return std::nullopt;
  }
  for (const Range& range : filter.ranges_) {
    filter.anyInclude_ = filter.anyInclude_ || !range.exclude;
  }
  for (const Names& names : filter.names_) {
    filter.anyInclude_ = filter.anyInclude_ || !names.exclude;
  }
  // The name terms hold indexes into this database, so the filter shares ownership of it; a filter
  // of numbers alone does not keep it alive.
  if (!filter.names_.empty()) {
    filter.database_ = std::move(database);
  }
  return filter;
}

std::optional<Filter> Filter::Parse(std::wstring_view text, FilterError* error,
                                    std::shared_ptr<const signals::Database> database) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast makes a negative wchar_t large, so it is refused as well. Each character kept
    // becomes one byte, which keeps the narrow parser's positions valid for the wide text.
    if (static_cast<std::uint32_t>(text[i]) > 0x7F) {
      if (error != nullptr) {
        *error = FilterError{i, "not a hexadecimal digit"};
      }
      return std::nullopt;
    }
    narrow.push_back(static_cast<char>(text[i]));
  }
  return Parse(std::string_view(narrow), error, std::move(database));
}

Filter Filter::Nothing() {
  Filter filter;
  filter.nothing_ = true;
  return filter;
}

bool Filter::MatchesNoId() const {
  // With no identifier to compare, exclusions cannot hit: "!7DF" passes such a record, "100" does
  // not.
  return !nothing_ && ((ranges_.empty() && names_.empty()) || !anyInclude_);
}

bool Filter::Matches(const CanFrame& frame) const {
  if (nothing_) {
    return false;
  }
  const std::uint32_t word = IdWord(frame);
  // With "100-1FF, !150" this starts false: 120 becomes included, 150 is included and then
  // refused, 200 stays out. With "!7DF" it starts true.
  bool included = !anyInclude_;
  for (const Range& range : ranges_) {
    bool hit = false;
    if (range.masked) {
      // For "100:700" and the frame 1A5, both sides give 100 and the term hits; with "~" the same
      // frame does not.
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
  if (!names_.empty()) {
    // The message the decoder finds for the frame, as it finds it.
    const signals::Message* message = database_->Find(frame.id, frame.extended);
    if (message != nullptr) {
      // Find must return a pointer into this database's own `messages`, since the distance from
      // the first element is the index. A frame with no message keeps the result of the number
      // terms.
      const auto index = static_cast<std::size_t>(message - database_->messages.data());
      for (const Names& names : names_) {
        if (names.messages[index]) {
          if (names.exclude) {
            return false;
          }
          included = true;
        }
      }
    }
  }
  return included;
}

bool Filter::MatchesId(std::uint32_t id, bool hasId, std::uint8_t flags) const {
  if (!hasId) {
    return MatchesNoId();
  }
  // Builds a frame so that a row of the by-identifier view is judged by the same rules as a record
  // of the trace.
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
