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

// Writes the digits of `value` backwards from `end` and returns the new start:
// at least `minDigits` digits, with leading zeros.
wchar_t* PutDecimal(wchar_t* end, std::uint32_t value, int minDigits) {
  wchar_t* p = end;
  do {
    *--p = static_cast<wchar_t>(L'0' + value % 10U);
    value /= 10U;
    --minDigits;
  } while (value != 0 || minDigits > 0);
  return p;
}

void AssignArrivalTime(std::wstring& text, std::int32_t h, std::uint32_t m, std::uint32_t s,
                       std::uint32_t ms) {
  if (h < 0 || m >= 60 || s >= 60 || ms >= 1000) {
    text.assign(kTimePlaceholder);
    return;
  }
  // Built back to front in place, then copied once: "h:mm:ss.mmm".
  std::array<wchar_t, 20> buffer{};
  wchar_t* end = buffer.data() + buffer.size();
  wchar_t* p = PutDecimal(end, ms, 3);
  *--p = L'.';
  p = PutDecimal(p, s, 2);
  *--p = L':';
  p = PutDecimal(p, m, 2);
  *--p = L':';
  p = PutDecimal(p, static_cast<std::uint32_t>(h), 1);
  text.assign(p, static_cast<std::size_t>(end - p));
}

void AssignDataBytes(std::wstring& text, const std::uint8_t* data, std::uint32_t count) {
  if (data == nullptr) {
    text.assign(kDataPlaceholder);
    return;
  }
  const std::uint32_t shown = std::min<std::uint32_t>(count, 8);
  std::array<wchar_t, 24> buffer{};
  wchar_t* p = buffer.data();
  for (std::uint32_t i = 0; i < shown; ++i) {
    *p++ = kHexDigits[data[i] >> 4U];
    *p++ = kHexDigits[data[i] & 0xFU];
    *p++ = L' ';
  }
  text.assign(buffer.data(), shown == 0 ? 0 : std::size_t{shown} * 3 - 1);
}

void AssignHex(std::wstring& text, std::uint32_t value) {
  std::array<wchar_t, 8> buffer{};
  wchar_t* end = buffer.data() + buffer.size();
  wchar_t* p = end;
  do {
    *--p = kHexDigits[value & 0xFU];
    value >>= 4U;
  } while (value != 0);
  text.assign(p, static_cast<std::size_t>(end - p));
}

}  // namespace

std::wstring FormatArrivalTime(std::int32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t ms) {
  std::wstring text;
  text.reserve(16);
  AssignArrivalTime(text, h, m, s, ms);
  return text;
}

std::wstring FormatDataBytes(const std::uint8_t* data, std::uint32_t count) {
  std::wstring text;
  text.reserve(24);
  AssignDataBytes(text, data, count);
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
  MakeReportTexts(report, texts);
  return texts;
}

void MakeReportTexts(const DecodedReport& report, ReportTexts& texts) {
  if (report.timeValid) {
    AssignArrivalTime(texts.time, static_cast<std::int32_t>(report.hour), report.minute,
                      report.second, report.milliseconds);
  } else {
    texts.time.assign(kTimePlaceholder);
  }
  if (report.idValid) {
    AssignHex(texts.id, report.id.value);
    AssignDataBytes(texts.data, report.data, report.dataPresent);
  } else {
    texts.id.assign(kInitialIdText);
    texts.data.assign(kDataPlaceholder);
  }
}

}  // namespace tarvik
