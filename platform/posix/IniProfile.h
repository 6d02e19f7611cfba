// Our private-profile layer: the settings file read and written the way the
// Windows private-profile functions do it, for every platform without them.
//
// The file format, as Windows reads it:
//
//   ; a comment
//   [Global]            <- section names and keys match without regard to the
//   Left = -8              case of the letters A to Z; blanks around names and
//   Top=20                 values are trimmed
//   [CAN]
//   Tag="7E0"           <- one pair of matching quotes (" or ') is dropped: 7E0
//
// Reading: GetInt("Global", "Left", 0) gives -8; a missing file, section or key
// gives the default; the first of several equal sections or keys counts.
// Writing: changes only the one line of the key (or adds it at the end of its
// section, or adds the section at the end of the file) and keeps every other
// byte of the file as it was. The new file replaces the old one in one rename
// after its bytes have reached the disk, so a crash leaves either the old file
// or the new one, never a torn or empty one.
//
// Text encoding: read as UTF-8 (plain ASCII is UTF-8); bytes that are not
// UTF-8 read as U+FFFD and are written back untouched. New text is written as
// UTF-8 without a byte-order mark. Lines end as the file's first line ends;
// a new file gets "\n" ("\r\n" on Windows).
//
// Damaged files never crash a read: a directory of that name, an unreadable
// file, binary bytes or NULs give the defaults or what can be read; only the
// first kMaxProfileBytes of a larger file are read, and such a file is not
// rewritten (false), so nothing of it is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ui/PrivateProfile.h"

namespace tarvik {

inline constexpr std::size_t kMaxProfileBytes = std::size_t{16} * 1024 * 1024;

// The settings file's name as the program gives it (".\Tarvik.ini") as a path
// of this platform: backslashes become the directory separator, so the name is
// relative to the working directory everywhere.
std::filesystem::path ProfilePath(const std::wstring& file);

// The file's bytes with the lookups and the one-line edits of the profile
// functions; no file access (the reader, the writer and the fuzz target share it).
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
// (hexadecimal), "0o" (octal) or "0b" (binary), then digits up to the first
// character that is none, accumulated in 32 bits without an overflow check.
// No digit gives 0. "55zz" -> 55, "-1" -> -1, "0x1F" -> 31, "abc" -> 0.
std::int32_t ProfileIntFromText(std::string_view value, std::int32_t defaultValue);

// UTF-8 and the platform's wide strings (UTF-32 or UTF-16).
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

class IniProfile final : public PrivateProfile {
public:
  std::int32_t GetInt(const std::wstring& section, const std::wstring& key,
                      std::int32_t defaultValue, const std::wstring& file) override;
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue, std::uint32_t bufferChars,
                         const std::wstring& file) override;
  bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                   const std::wstring& file) override;

private:
  std::optional<std::string> Lookup(const std::wstring& section, const std::wstring& key,
                                    const std::wstring& file);
  // One read-modify-replace at a time within the process.
  std::mutex mutex_;
};

}  // namespace tarvik
