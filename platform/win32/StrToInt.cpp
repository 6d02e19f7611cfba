// The Windows build converts decimal fields with the shell's own StrToIntW, so
// the program reads "12ab", " 7" or "+3" exactly as the platform does.
#include "ui/StrToInt.h"

#include <shlwapi.h>
#include <windows.h>

namespace tarvik {

std::int32_t ShellStrToInt(const wchar_t* text) {
  if (text == nullptr) {
    return 0;
  }
  return static_cast<std::int32_t>(StrToIntW(text));
}

}  // namespace tarvik
