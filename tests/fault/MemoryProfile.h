// The settings file in memory, read and written by the rules of our
// private-profile layer, so the dialog's settings work without a disk.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/posix/IniProfile.h"
#include "ui/PrivateProfile.h"

namespace tarvik::fault {

// The overrides share one text under one mutex, and the file name is ignored, so calls that name
// different files see the same settings. Sections and keys are converted to UTF-8 before the
// lookup.
class MemoryProfile final : public PrivateProfile {
public:
  std::int32_t GetInt(const std::wstring& section, const std::wstring& key,
                      std::int32_t defaultValue, const std::wstring& /*file*/) override {
    const std::lock_guard lock(mutex_);
    const auto found = text_.Find(Utf8FromWide(section), Utf8FromWide(key));
    // The default goes in twice: directly for a missing key, and as the fallback argument when
    // text was found.
    return found ? ProfileIntFromText(*found, defaultValue) : defaultValue;
  }
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue, std::uint32_t bufferChars,
                         const std::wstring& /*file*/) override {
    const std::lock_guard lock(mutex_);
    if (bufferChars == 0) return {};
    const auto found = text_.Find(Utf8FromWide(section), Utf8FromWide(key));
    std::wstring text = found ? WideFromUtf8(*found) : defaultValue;
    // One place is kept for the terminating null: with bufferChars 4, "12345" comes back as "123".
    // Zero has returned above, since zero minus one would wrap around.
    if (text.size() >= bufferChars) text.resize(bufferChars - 1);
    return text;
  }
  bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                   const std::wstring& /*file*/) override {
    const std::lock_guard lock(mutex_);
    return text_.Set(Utf8FromWide(section), Utf8FromWide(key), Utf8FromWide(value));
  }

private:
  std::mutex mutex_;
  IniText text_{""};
};

}  // namespace tarvik::fault
