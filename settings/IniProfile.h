// Our private-profile layer: the settings file read and written the way the
// Windows private-profile functions do it, for every platform without them.
// The text rules are IniText's (settings/IniText.h), the file's
// replacement ProfileFile's (settings/ProfileFile.h).
//
// Text encoding: a file that opens with a UTF-16 byte-order mark (FF FE or
// FE FF) is read as UTF-16 of that byte order and written back in it, mark
// included. Any other file is read as UTF-8 (plain ASCII is UTF-8); bytes that
// are not UTF-8 read as U+FFFD and are written back untouched. A new file is
// written as UTF-8 without a byte-order mark.
//
// Damaged files never crash a read: a directory of that name, an unreadable
// file, binary bytes or NULs give the defaults or what can be read; only the
// first kMaxProfileBytes of a larger file are read, and such a file is not
// rewritten (false), so nothing of it is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "settings/IniText.h"
#include "settings/ProfileFile.h"
#include "settings/TextCodec.h"
#include "ui/PrivateProfile.h"

namespace tarvik {

inline constexpr std::size_t kMaxProfileBytes = std::size_t{16} * 1024 * 1024;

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
