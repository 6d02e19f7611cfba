// The settings file through the real Windows private-profile functions.
#pragma once

#include "ui/PrivateProfile.h"

namespace tarvik::win32 {

// Adds no state to the interface: every call names its section, key and file itself.
class Win32Profile final : public PrivateProfile {
public:
  std::int32_t GetInt(const std::wstring& section, const std::wstring& key,
                      std::int32_t defaultValue, const std::wstring& file) override;
  // bufferChars counts the terminator, so at most bufferChars - 1 characters of a value come back,
  // and 0 gives an empty text.
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue, std::uint32_t bufferChars,
                         const std::wstring& file) override;
  bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                   const std::wstring& file) override;
};

}  // namespace tarvik::win32
