// The settings file's text with the lookups and the one-line edits of the
// Windows private-profile functions; no file access. The file layer, the
// in-memory profile of the tests and the fuzz target all share it.
//
// The format, as Windows reads it:
//
//   ; a comment
//   [Global]            <- section names and keys match without regard to the
//   Left = -8              case of the letters A to Z; blanks around names and
//   Top=20                 values are trimmed
//   [CAN]
//   Tag="7E0"           <- one pair of matching quotes (" or ') is dropped: 7E0
//
// A line ends at "\n", "\r\n" or a lone "\r". Reading: Find("Global", "Left")
// gives "-8"; the first of several equal sections or keys counts. Writing:
// changes only the one line of the key (or adds it at the end of its section,
// or adds the section at the end of the text) and keeps every other byte as it
// was. New lines end as the text's first line ends; a new text gets "\n"
// ("\r\n" on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/TextCodec.h"

namespace tarvik {

class IniText {
public:
  explicit IniText(std::string bytes) : bytes_(std::move(bytes)) {}

  // The key's value: trimmed, one pair of surrounding quotes removed, cut at a
  // NUL. Empty optional when the section or the key is missing.
  [[nodiscard]] std::optional<std::string> Find(std::string_view section,
                                                std::string_view key) const;
  // Gives the key `value`, adding the key or the section as needed. False (and
  // nothing changed) for a name that cannot be written as one line of the
  // format: empty, with a line break, a section with ']', a key with '=' or
  // starting with ';' or '['. A value is cut at its first line break or NUL.
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  [[nodiscard]] const std::string& bytes() const { return bytes_; }

private:
  std::string bytes_;
};

// A value read as GetPrivateProfileIntW reads it: an empty value gives the
// default; else leading blanks, one optional sign, an optional prefix "0x"
// (hexadecimal), "0o" (octal) or "0b" (binary), in lower case only, then digits
// up to the first character that is none, accumulated in 32 bits without an
// overflow check. No digit gives 0.
//   "55zz" -> 55, "-1" -> -1, "0x1F" -> 31, "0X1F" -> 0, "abc" -> 0.
std::int32_t ProfileIntFromText(std::string_view value, std::int32_t defaultValue);

// The answers of the profile functions from what Find gave (nothing: the file,
// the section or the key is missing).
// GetPrivateProfileIntW: the value read by ProfileIntFromText, or the default.
std::int32_t ProfileInt(const std::optional<std::string>& value, std::int32_t defaultValue);
// GetPrivateProfileStringW: the value, or the default without its trailing
// blanks, cut to bufferChars - 1 characters; a buffer of 0 gets nothing.
std::wstring ProfileString(const std::optional<std::string>& value,
                           const std::wstring& defaultValue, std::uint32_t bufferChars);

}  // namespace tarvik
