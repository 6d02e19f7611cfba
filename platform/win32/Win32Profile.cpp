/*
 * Passes each settings call straight to the matching Windows private-profile function and converts
 * its result to the program's types; no state is kept between calls.
 */
#include "platform/win32/Win32Profile.h"

#include <windows.h>

#include <vector>

namespace tarvik::win32 {

std::int32_t Win32Profile::GetInt(const std::wstring& section, const std::wstring& key,
                                  std::int32_t defaultValue, const std::wstring& file) {
  // The function's UINT carries the signed value the key holds ("-1", "-8"),
  // so it is read back as the signed number the program wrote.
  const UINT value =
      GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, file.c_str());
  return static_cast<std::int32_t>(value);
}

std::wstring Win32Profile::GetString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue, std::uint32_t bufferChars,
                                     const std::wstring& file) {
  // With no room even for the terminator, an empty text comes back before the subtraction below
  // could wrap around.
  if (bufferChars == 0) {
    return {};
  }
  std::vector<wchar_t> buffer(bufferChars, L'\0');
  const DWORD length =
      GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                               static_cast<DWORD>(bufferChars), file.c_str());
  // The API's length leaves out the terminator, and a value too long is cut: a buffer of 8 gives 7
  // characters at most.
  return {buffer.data(), length < bufferChars ? length : bufferChars - 1};
}

bool Win32Profile::WriteString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& value, const std::wstring& file) {
  return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
         FALSE;
}

}  // namespace tarvik::win32
