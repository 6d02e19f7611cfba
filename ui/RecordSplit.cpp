/*
 * Checks the two typed split fields and converts between them and the recorder's limits.
 * SplitFieldNumber is the single parser: RecordSplitError calls it to word the complaint,
 * SplitLimitsOfFields to get the numbers. RecordSplitOf goes the other way, from limits to texts.
 */
#include "ui/RecordSplit.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tarvik {
namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// Returns a view into the caller's text, so a result that is kept must be copied, as TrimmedSplit
// does.
std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Shortest text that reads back as `value`: 0.5 -> "0.5", 100 -> "100".
std::wstring NumberText(double value) {
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) {
    return {};
  }
  return {text.data(), end};
}

}  // namespace

std::optional<double> SplitFieldNumber(std::wstring_view text) {
  text = Trim(text);
  if (text.empty()) {
    return 0.0;
  }
  // Digits with at most one point among or after them: no sign, exponent or
  // group separator, which from_chars alone would let through or misread.
  std::string narrow;
  bool point = false;
  bool digit = false;
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      digit = true;
    } else if (c == L'.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
    // Only ASCII digits and the point get here, so the narrowing cast loses nothing.
    narrow += static_cast<char>(c);
  }
  // A lone "." passes the loop but holds no number; ".5" and "5." have a digit and are taken.
  if (!digit) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // A digit string too large for a double comes back as an error; the limit itself is still
  // accepted.
  if (error != std::errc() || end != narrow.data() + narrow.size() || !std::isfinite(value) ||
      value > kMaxSplitNumber) {
    return std::nullopt;
  }
  return value;
}

std::wstring RecordSplitError(const RecordSplit& split) {
  const std::wstring range = L"a number from 0 to " + NumberText(kMaxSplitNumber);
  // Tests whether a number was parsed, not its value: "0" and an empty field both pass. The size
  // is checked first, so with two bad fields only the size is reported.
  if (!SplitFieldNumber(split.megabytes)) {
    return L"Split at \"" + std::wstring(Trim(split.megabytes)) + L"\" MB: the size must be " +
           range + L" (empty or 0: no size limit).";
  }
  if (!SplitFieldNumber(split.minutes)) {
    return L"Split at \"" + std::wstring(Trim(split.minutes)) + L"\" minutes: the time must be " +
           range + L" (empty or 0: no time limit).";
  }
  return {};
}

trace::SplitLimits SplitLimitsOfFields(const RecordSplit& split) {
  // 0 stands for no limit, so a refused field limits nothing.
  return trace::SplitLimitsOf(SplitFieldNumber(split.megabytes).value_or(0),
                              SplitFieldNumber(split.minutes).value_or(0));
}

RecordSplit RecordSplitOf(const trace::SplitLimits& limits) {
  RecordSplit split;
  if (limits.maxBytes != 0) {
    split.megabytes = NumberText(static_cast<double>(limits.maxBytes) / 1e6);
  }
  if (limits.maxDurationUs != 0) {
    // Microseconds to minutes: 90 s is 90,000,000 / 60e6 = 1.5.
    split.minutes = NumberText(static_cast<double>(limits.maxDurationUs) / 60e6);
  }
  return split;
}

RecordSplit TrimmedSplit(const RecordSplit& split) {
  return {std::wstring(Trim(split.megabytes)), std::wstring(Trim(split.minutes))};
}

}  // namespace tarvik
