// The portable StrToIntW:
//   (white space)(one optional sign, + or -)(decimal digits)
// White space is the C locale's (blank, tab, line feed, vertical tab, form
// feed, carriage return). The first character that is not a digit ends the
// number; no digit at all gives 0. The digits are summed in 32-bit unsigned
// arithmetic, so a number past 32 bits wraps modulo 2^32 and is then read as
// a signed value ("2147483648" gives -2147483648, "4294967297" gives 1), as the
// shell's own multiply-and-add does with its int.
#include <cstdint>

#include "ui/StrToInt.h"

namespace tarvik {

std::int32_t ShellStrToInt(const wchar_t* text) {
  if (text == nullptr) {
    return 0;
  }
  const wchar_t* p = text;
  while (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\v' || *p == L'\f' || *p == L'\r') {
    ++p;
  }
  bool negative = false;
  if (*p == L'+' || *p == L'-') {
    negative = *p == L'-';
    ++p;
  }
  std::uint32_t value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10U + static_cast<std::uint32_t>(*p - L'0');
  }
  if (negative) {
    value = 0U - value;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace tarvik
