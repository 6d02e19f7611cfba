#include "ui/HexInput.h"

#include <cstring>
#include <cwchar>

#include "base/TextAppend.h"

namespace tarvik {
namespace {

// The C locale's white space.
constexpr bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

std::int32_t ParseHexValue(const wchar_t* text) {
  if (text == nullptr) {
    return 0;
  }
  const wchar_t* p = text;
  while (IsSpace(*p)) {
    ++p;
  }
  bool negative = false;
  if (*p == L'+' || *p == L'-') {
    negative = *p == L'-';
    ++p;
  }
  // A prefix 0X with no digit behind it reads as the number 0, which is also
  // what "no number" gives, so it needs no case of its own.
  if (p[0] == L'0' && (p[1] == L'X' || p[1] == L'x') && text::WideHexValue(p[2]) >= 0) {
    p += 2;
  }
  // Built in 32 bits without an overflow check: only the last eight digits stay.
  std::uint32_t value = 0;
  for (int digit = text::WideHexValue(*p); digit >= 0; digit = text::WideHexValue(*++p)) {
    value = (value << 4U) | static_cast<std::uint32_t>(digit);
  }
  if (negative) {
    value = 0U - value;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ParseHexBytes(const wchar_t* text, std::uint8_t* buffer, std::int32_t bufferSize) {
  if (text == nullptr || buffer == nullptr) {
    return 0;
  }
  const std::size_t length = std::wcslen(text);
  if (bufferSize < 0 || length > static_cast<std::size_t>(bufferSize)) {
    return 0;
  }
  if (bufferSize > 0) {
    std::memset(buffer, 0, static_cast<std::size_t>(bufferSize));
  }

  std::size_t digits = 0;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (text::WideHexValue(*p) >= 0) {
      ++digits;
    }
  }
  // Paired from the right: with an odd count the first digit stands alone, as
  // if a zero stood in front of it. Every byte fits, since there are no more
  // digits than characters and no more characters than bufferSize.
  std::size_t out = 0;
  bool high = (digits % 2) == 0;
  std::uint32_t pending = 0;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    const int digit = text::WideHexValue(*p);
    if (digit < 0) {
      continue;
    }
    if (high) {
      pending = static_cast<std::uint32_t>(digit) << 4U;
      high = false;
    } else {
      buffer[out++] = static_cast<std::uint8_t>(pending | static_cast<std::uint32_t>(digit));
      pending = 0;
      high = true;
    }
  }
  return static_cast<std::int32_t>((digits + 1) / 2);
}

}  // namespace tarvik
