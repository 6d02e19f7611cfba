// The settings file layer, with the behaviour of the Windows private-profile
// functions: the real API on Windows, our own INI reader and writer elsewhere.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

class PrivateProfile {
public:
  PrivateProfile() = default;
  PrivateProfile(const PrivateProfile&) = delete;
  PrivateProfile& operator=(const PrivateProfile&) = delete;
  virtual ~PrivateProfile() = default;

  // The key's value read as a signed integer, or `defaultValue` when the
  // file, the section or the key is missing or the value is empty. The number
  // is read from the value's start: blanks, one sign, an optional lower-case
  // prefix 0x, 0o or 0b (hexadecimal, octal, binary), then the digits up to the
  // first character that is none, summed in 32 bits without an overflow check.
  // No digit reads as 0: "12ab" -> 12, "0x1F" -> 31, "0X1F" -> 0, "abc" -> 0.
  virtual std::int32_t GetInt(const std::wstring& section, const std::wstring& key,
                              std::int32_t defaultValue, const std::wstring& file) = 0;
  // The key's text cut to bufferChars - 1 characters, or `defaultValue` (cut
  // likewise) when missing.
  virtual std::wstring GetString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::uint32_t bufferChars,
                                 const std::wstring& file) = 0;
  // Creates the file, section and key as needed; false when the file could not
  // be written.
  virtual bool WriteString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& value, const std::wstring& file) = 0;
};

}  // namespace tarvik
