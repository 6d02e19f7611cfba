// The settings file in memory, for tests and benchmarks: the same text rules
// as our private-profile layer (settings/IniText.h), without a disk.
// Every file name reads and writes the one text; the names given are kept.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "settings/IniText.h"
#include "ui/PrivateProfile.h"

namespace tarvik::test {

class MemoryProfile final : public PrivateProfile {
public:
  std::int32_t GetInt(const std::wstring& section, const std::wstring& key,
                      std::int32_t defaultValue, const std::wstring& file) override;
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue, std::uint32_t bufferChars,
                         const std::wstring& file) override;
  bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                   const std::wstring& file) override;

  // The file's text as the layer would have written it.
  [[nodiscard]] std::string Bytes() const;
  void SetBytes(std::string bytes);
  // The file names of every call so far, in order.
  [[nodiscard]] std::vector<std::wstring> Files() const;

private:
  mutable std::mutex mutex_;
  IniText text_{""};
  std::vector<std::wstring> files_;
};

}  // namespace tarvik::test
