#include "settings/IniProfile.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvik {
namespace {

enum class FileEncoding { Bytes, Utf16Le, Utf16Be };

// A file's bytes as the text that IniText works on, and the way back.
struct FileText {
  FileEncoding encoding = FileEncoding::Bytes;
  std::string text;
  // An odd byte after the last UTF-16 code unit: no text, kept as it was.
  std::string tail;
};

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

FileText Decode(std::string bytes) {
  FileText file;
  const std::string_view view(bytes);
  if (!view.starts_with(kUtf16LeMark) && !view.starts_with(kUtf16BeMark)) {
    file.text = std::move(bytes);
    return file;
  }
  const bool little = view.starts_with(kUtf16LeMark);
  file.encoding = little ? FileEncoding::Utf16Le : FileEncoding::Utf16Be;
  std::string_view units = view.substr(2);
  if (units.size() % 2 != 0) {
    file.tail = std::string(units.substr(units.size() - 1));
    units.remove_suffix(1);
  }
  file.text = Utf8FromUtf16(units, little ? Endian::Little : Endian::Big);
  return file;
}

std::string Encode(const FileText& file) {
  switch (file.encoding) {
    case FileEncoding::Utf16Le:
      return std::string(kUtf16LeMark) + Utf16FromUtf8(file.text, Endian::Little) + file.tail;
    case FileEncoding::Utf16Be:
      return std::string(kUtf16BeMark) + Utf16FromUtf8(file.text, Endian::Big) + file.tail;
    case FileEncoding::Bytes:
      break;
  }
  return file.text;
}

}  // namespace

std::optional<std::string> IniProfile::Lookup(const std::wstring& section, const std::wstring& key,
                                              const std::wstring& file) {
  if (section.empty() || key.empty()) {
    return std::nullopt;
  }
  bool complete = true;
  std::optional<std::string> bytes;
  {
    const std::lock_guard lock(mutex_);
    bytes = ReadFileBytes(ProfilePath(file), kMaxProfileBytes, complete);
  }
  if (!bytes) {
    return std::nullopt;
  }
  return IniText(Decode(std::move(*bytes)).text).Find(Utf8FromWide(section), Utf8FromWide(key));
}

std::int32_t IniProfile::GetInt(const std::wstring& section, const std::wstring& key,
                                std::int32_t defaultValue, const std::wstring& file) {
  return ProfileInt(Lookup(section, key, file), defaultValue);
}

std::wstring IniProfile::GetString(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& defaultValue, std::uint32_t bufferChars,
                                   const std::wstring& file) {
  if (bufferChars == 0) {
    return {};
  }
  return ProfileString(Lookup(section, key, file), defaultValue, bufferChars);
}

bool IniProfile::WriteString(const std::wstring& section, const std::wstring& key,
                             const std::wstring& value, const std::wstring& file) {
  const std::lock_guard lock(mutex_);
  const std::filesystem::path path = ProfilePath(file);
  std::error_code error;
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    return false;
  }
  bool complete = true;
  std::string bytes;
  if (std::filesystem::exists(path, error)) {
    std::optional<std::string> read = ReadFileBytes(path, kMaxProfileBytes, complete);
    if (!read || !complete) {
      // Rewriting what could not be read whole would lose the rest of it.
      return false;
    }
    bytes = std::move(*read);
  }
  FileText contents = Decode(std::move(bytes));
  IniText text(std::move(contents.text));
  if (!text.Set(Utf8FromWide(section), Utf8FromWide(key), Utf8FromWide(value))) {
    return false;
  }
  contents.text = text.bytes();
  return RewriteFile(path, Encode(contents));
}

}  // namespace tarvik
