// Small appenders shared by the text formats. Written by hand rather than
// with formatted output because the recorder calls them for every frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::text {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

inline void AppendHexByte(std::string& out, std::uint8_t value) {
  out.push_back(kHexDigits[value >> 4]);
  out.push_back(kHexDigits[value & 0x0F]);
}

// `digits` upper-case hexadecimal digits of `value`, leading zeros kept.
inline void AppendHexFixed(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0x0F]);
  }
}

// Upper-case hexadecimal without leading zeros ("0" for zero).
inline void AppendHex(std::string& out, std::uint32_t value) {
  int digits = 1;
  while (digits < 8 && (value >> (digits * 4)) != 0) {
    ++digits;
  }
  AppendHexFixed(out, value, digits);
}

// Decimal, at least `minDigits` digits (zero-padded).
inline void AppendUnsigned(std::string& out, std::uint64_t value, int minDigits = 1) {
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < minDigits && n < static_cast<int>(sizeof buffer)) {
    buffer[n++] = '0';
  }
  while (n > 0) {
    out.push_back(buffer[--n]);
  }
}

// Microseconds as seconds with six decimals: 1703254800123456 -> 1703254800.123456,
// -1500 -> -0.001500. `secondDigits` pads the whole seconds with zeros.
inline void AppendSeconds(std::string& out, std::int64_t micros, int secondDigits = 1) {
  std::uint64_t magnitude = 0;
  if (micros < 0) {
    out.push_back('-');
    magnitude = static_cast<std::uint64_t>(-(micros + 1)) + 1;
  } else {
    magnitude = static_cast<std::uint64_t>(micros);
  }
  AppendUnsigned(out, magnitude / 1000000, secondDigits);
  out.push_back('.');
  AppendUnsigned(out, magnitude % 1000000, 6);
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The same for a wide character: only ASCII's digits and letters count, so
// that nothing beyond ASCII narrows into one (U+0141 is no 'A').
inline int WideHexValue(wchar_t c) {
  return static_cast<std::uint32_t>(c) < 0x80U ? HexValue(static_cast<char>(c)) : -1;
}

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits off the next blank-separated word of `s` (empty when none is left).
inline std::string_view NextWord(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) {
    ++i;
  }
  std::size_t j = i;
  while (j < s.size() && !IsBlank(s[j])) {
    ++j;
  }
  const std::string_view word = s.substr(i, j - i);
  s.remove_prefix(j);
  return word;
}

// A decimal time in seconds ("12.5", "1703254800.123456") as microseconds;
// digits beyond the sixth decimal are cut. False for anything else, for a sign,
// and for more than 12 digits of whole seconds.
inline bool ParseSeconds(std::string_view s, std::int64_t& micros) {
  std::size_t i = 0;
  std::int64_t whole = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (i >= 12) {
      return false;
    }
    whole = whole * 10 + (s[i] - '0');
    ++i;
  }
  if (i == 0) {
    return false;
  }
  std::int64_t fraction = 0;
  int fractionDigits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (fractionDigits < 6) {
        fraction = fraction * 10 + (s[i] - '0');
        ++fractionDigits;
      }
      ++i;
    }
    if (i == start) {
      return false;
    }
  }
  if (i != s.size()) {
    return false;
  }
  for (; fractionDigits < 6; ++fractionDigits) {
    fraction *= 10;
  }
  micros = whole * 1000000 + fraction;
  return true;
}

// Hexadecimal digits only, at most eight.
inline bool ParseHex32(std::string_view s, std::uint32_t& value) {
  if (s.empty() || s.size() > 8) {
    return false;
  }
  std::uint32_t v = 0;
  for (const char c : s) {
    const int d = HexValue(c);
    if (d < 0) {
      return false;
    }
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  value = v;
  return true;
}

}  // namespace tarvik::text
