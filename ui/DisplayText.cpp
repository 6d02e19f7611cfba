#include "ui/DisplayText.h"

#include <algorithm>
#include <array>

#include "ui/StrToInt.h"

namespace tarvik {
namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Zero padding beyond this many characters is not honoured: every caller
// passes width 0, and an absurd width must not cost gigabytes.
constexpr std::int32_t kMaxWidth = 1024;

// Appends `value` in decimal with at least `minDigits` digits.
void AppendDecimal(std::wstring& out, std::uint32_t value, std::int32_t minDigits) {
  std::array<wchar_t, 10> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10U);
    value /= 10U;
  } while (value != 0);
  for (auto pad = static_cast<std::int32_t>(n); pad < minDigits; ++pad) {
    out.push_back(L'0');
  }
  while (n > 0) {
    out.push_back(digits[--n]);
  }
}

void AppendHex(std::wstring& out, std::uint32_t value, std::int32_t minDigits) {
  std::array<wchar_t, 8> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xFU];
    value >>= 4U;
  } while (value != 0);
  for (auto pad = static_cast<std::int32_t>(n); pad < minDigits; ++pad) {
    out.push_back(L'0');
  }
  while (n > 0) {
    out.push_back(digits[--n]);
  }
}

std::int32_t ZeroWidth(std::int32_t width) {
  return width > 1 ? std::min(width, kMaxWidth) : 0;
}

}  // namespace

std::wstring FormatArrivalTime(std::int32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t ms) {
  if (h < 0 || m >= 60 || s >= 60 || ms >= 1000) {
    return kTimePlaceholder;
  }
  std::wstring text;
  text.reserve(16);
  AppendDecimal(text, static_cast<std::uint32_t>(h), 1);
  text.push_back(L':');
  AppendDecimal(text, m, 2);
  text.push_back(L':');
  AppendDecimal(text, s, 2);
  text.push_back(L'.');
  AppendDecimal(text, ms, 3);
  return text;
}

std::wstring FormatDataBytes(const std::uint8_t* data, std::uint32_t count) {
  if (data == nullptr) {
    return kDataPlaceholder;
  }
  const std::uint32_t shown = std::min<std::uint32_t>(count, 8);
  std::wstring text;
  text.reserve(std::size_t{shown} * 3);
  for (std::uint32_t i = 0; i < shown; ++i) {
    if (i > 0) {
      text.push_back(L' ');
    }
    text.push_back(kHexDigits[data[i] >> 4U]);
    text.push_back(kHexDigits[data[i] & 0xFU]);
  }
  return text;
}

std::wstring FormatDecimal(std::int32_t value, std::int32_t width) {
  std::wstring text;
  // As with "%0Nd", the sign counts toward the width and the zeros follow it.
  std::int32_t digits = ZeroWidth(width);
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    text.push_back(L'-');
    magnitude = 0U - magnitude;
    --digits;
  }
  AppendDecimal(text, magnitude, digits);
  return text;
}

std::wstring FormatHex(std::int32_t value, std::int32_t width) {
  std::wstring text;
  AppendHex(text, static_cast<std::uint32_t>(value), ZeroWidth(width));
  return text;
}

void IncrementCounterLabel(Window& window, int labelId) {
  const std::wstring text = window.GetItemText(labelId, 20);
  // Past 2147483647 the counter wraps to -2147483648 and counts on from there,
  // as the int of the shell's conversion does; no step is undefined.
  const auto next =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(ShellStrToInt(text.c_str())) + 1U);
  window.SetItemText(labelId, FormatDecimal(next, 0));
}

ReportTexts MakeReportTexts(const DecodedReport& report) {
  ReportTexts texts;
  texts.time = report.timeValid
                   ? FormatArrivalTime(static_cast<std::int32_t>(report.hour), report.minute,
                                       report.second, report.milliseconds)
                   : std::wstring(kTimePlaceholder);
  if (report.idValid) {
    texts.id = FormatHex(static_cast<std::int32_t>(report.id.value), 0);
    texts.data = FormatDataBytes(report.data, report.dataPresent);
  } else {
    texts.id = kInitialIdText;
    texts.data = kDataPlaceholder;
  }
  return texts;
}

}  // namespace tarvik
