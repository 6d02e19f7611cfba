// The portable StrToIntW. The shell reads a number only when the text starts
// with one: its first character must be a digit or a minus sign, so white
// space or a plus sign in front gives 0 (the shell's own StrToIntExW would
// skip them; StrToIntW looks at the first character before calling it). A
// minus sign must be followed by a digit. Only the digits 0 to 9 count, and the
// first character that is none ends the number. The digits are summed without
// an overflow check and the result keeps its low 32 bits, read as a signed
// value: "2147483648" gives -2147483648, "4294967297" gives 1.
#include <cstdint>

#include "ui/StrToInt.h"

namespace tarvik {
namespace {

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

}  // namespace

std::int32_t ShellStrToInt(const wchar_t* text) {
  if (text == nullptr) {
    return 0;
  }
  const wchar_t* p = text;
  const bool negative = *p == L'-';
  if (negative) {
    ++p;
  }
  if (!IsDigit(*p)) {
    return 0;
  }
  // Unsigned arithmetic wraps where the shell's 64-bit sum is cut to 32 bits,
  // and both keep the same low 32 bits.
  std::uint32_t value = 0;
  for (; IsDigit(*p); ++p) {
    value = value * 10U + static_cast<std::uint32_t>(*p - L'0');
  }
  if (negative) {
    value = 0U - value;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace tarvik
