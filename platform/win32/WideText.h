// UTF-8 (the texts of a CAN database: names, units, value texts) as the
// wide text Win32 controls take.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tarvik::win32 {

inline void WidenUtf8(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) {
    return;
  }
  const auto length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) {
    return;
  }
  wide.resize(static_cast<std::size_t>(size));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
}

inline std::wstring WidenUtf8(std::string_view text) {
  std::wstring wide;
  WidenUtf8(text, wide);
  return wide;
}

}  // namespace tarvik::win32
