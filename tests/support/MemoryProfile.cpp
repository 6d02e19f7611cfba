/*
 * Answers profile reads and writes from one in-memory IniText, turning wide names and values into
 * UTF-8 on the way in, logging the file name of each such call, and holding one mutex throughout
 * so threads can share it.
 */
#include "tests/support/MemoryProfile.h"

#include <utility>

namespace tarvik::test {

std::int32_t MemoryProfile::GetInt(const std::wstring& section, const std::wstring& key,
                                   std::int32_t defaultValue, const std::wstring& file) {
  const std::lock_guard lock(mutex_);
  // Logged before the lookup, so a read of an absent key is on record too.
  files_.push_back(file);
  return ProfileInt(text_.Find(Utf8FromWide(section), Utf8FromWide(key)), defaultValue);
}

std::wstring MemoryProfile::GetString(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, std::uint32_t bufferChars,
                                      const std::wstring& file) {
  const std::lock_guard lock(mutex_);
  files_.push_back(file);
  return ProfileString(text_.Find(Utf8FromWide(section), Utf8FromWide(key)), defaultValue,
                       bufferChars);
}

bool MemoryProfile::WriteString(const std::wstring& section, const std::wstring& key,
                                const std::wstring& value, const std::wstring& file) {
  const std::lock_guard lock(mutex_);
  // Logged whatever Set returns, so a write that reports false still counts as a call.
  files_.push_back(file);
  return text_.Set(Utf8FromWide(section), Utf8FromWide(key), Utf8FromWide(value));
}

std::string MemoryProfile::Bytes() const {
  const std::lock_guard lock(mutex_);
  return text_.bytes();
}

void MemoryProfile::SetBytes(std::string bytes) {
  const std::lock_guard lock(mutex_);
  // Replaces the whole text, so earlier writes are gone; the logged file names stay.
  text_ = IniText(std::move(bytes));
}

std::vector<std::wstring> MemoryProfile::Files() const {
  const std::lock_guard lock(mutex_);
  return files_;
}

}  // namespace tarvik::test
