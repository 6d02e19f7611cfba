// The Windows shell's decimal conversion (StrToIntW). On Windows the build uses
// the real function; elsewhere a portable definition with the same behaviour:
//   "123" -> 123    "-45" -> -45    "12ab" -> 12    "abc" -> 0    "" -> 0
//   " 100" -> 0     "+7" -> 0       "2147483648" -> -2147483648
// See platform/posix/StrToInt.cpp for the exact rules.
#pragma once

#include <cstdint>

namespace tarvik {

std::int32_t ShellStrToInt(const wchar_t* text);

}  // namespace tarvik
