#include "platform/posix/IniProfile.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvik {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) {
      return false;
    }
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// One line of the file: [begin, contentEnd) is its text without the line end,
// [contentEnd, end) the line end itself ("\n", "\r\n" or nothing at the end).
struct Line {
  std::size_t begin = 0;
  std::size_t contentEnd = 0;
  std::size_t end = 0;
};

std::vector<Line> SplitLines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t newline = bytes.find('\n', pos);
    Line line;
    line.begin = pos;
    if (newline == std::string::npos) {
      line.contentEnd = bytes.size();
      line.end = bytes.size();
    } else {
      line.contentEnd = (newline > pos && bytes[newline - 1] == '\r') ? newline - 1 : newline;
      line.end = newline + 1;
    }
    lines.push_back(line);
    pos = line.end;
  }
  return lines;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // key lines: the text after '=', trimmed
};

ParsedLine ParseLine(std::string_view text, bool firstLine) {
  // A byte-order mark may open the file; it is not part of the first line.
  if (firstLine && text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  text = Trim(text);
  ParsedLine parsed;
  if (text.empty() || text.front() == ';') {
    return parsed;
  }
  if (text.front() == '[') {
    const std::size_t close = text.rfind(']');
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::Section;
      parsed.name = Trim(text.substr(1, close - 1));
    }
    return parsed;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return parsed;
  }
  parsed.name = Trim(text.substr(0, equals));
  if (parsed.name.empty()) {
    return parsed;
  }
  parsed.kind = LineKind::Key;
  parsed.value = Trim(text.substr(equals + 1));
  return parsed;
}

std::string_view LineText(const std::string& bytes, const Line& line) {
  return std::string_view(bytes).substr(line.begin, line.contentEnd - line.begin);
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  const std::size_t nul = value.find('\0');
  return nul == std::string_view::npos ? value : value.substr(0, nul);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return 99;
}

// --- files -------------------------------------------------------------

// The file's bytes, at most `limit` of them, with `complete` false when the
// file holds more. Empty optional when there is no readable regular file.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, std::size_t limit,
                                         bool& complete) {
  complete = true;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 65536> chunk{};
  while (bytes.size() < limit) {
    const std::size_t want = std::min(chunk.size(), limit - bytes.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const std::streamsize got = in.gcount();
    if (got <= 0) {
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (in.bad()) {
    return std::nullopt;
  }
  if (bytes.size() >= limit && in.peek() != std::char_traits<char>::eof()) {
    complete = false;
  }
  return bytes;
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const long pid = _getpid();
#else
  const long pid = static_cast<long>(::getpid());
#endif
  return ".tmp" + std::to_string(pid) + "-" + std::to_string(counter.fetch_add(1));
}

#if defined(_WIN32)
bool WriteAndSync(const std::filesystem::path& temp, const std::string& bytes,
                  const std::filesystem::path& /*like*/) {
  FILE* file = _wfopen(temp.c_str(), L"wbx");
  if (file == nullptr) {
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fflush(file) == 0 && ok;
  ok = _commit(_fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

void SyncDirectory(const std::filesystem::path& /*directory*/) {}
#else
bool WriteAndSync(const std::filesystem::path& temp, const std::string& bytes,
                  const std::filesystem::path& like) {
  mode_t mode = 0644;
  struct stat existing {};
  if (::stat(like.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      ok = errno == EINTR;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The umask has narrowed the mode of a new file; an existing file keeps its own.
  if (ok && ::stat(like.c_str(), &existing) == 0) {
    ok = ::fchmod(fd, mode) == 0;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
#endif

// Replaces `path` by a file holding `bytes`: a temporary file beside it is
// written and synced, then renamed over it.
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, error)) {
    target = std::filesystem::weakly_canonical(path, error);
    if (error) {
      return false;
    }
  }
  if (std::filesystem::is_directory(target, error)) {
    return false;
  }
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) {
    directory = ".";
  }
  std::filesystem::path temp;
  bool written = false;
  for (int attempt = 0; attempt < 8 && !written; ++attempt) {
    temp = directory / (target.filename().string() + UniqueSuffix());
    written = WriteAndSync(temp, bytes, target);
    if (!written) {
      std::filesystem::remove(temp, error);
    }
  }
  if (!written) {
    return false;
  }
  std::filesystem::rename(temp, target, error);
  if (error) {
    std::filesystem::remove(temp, error);
    return false;
  }
  SyncDirectory(directory);
  return true;
}

const char* NewLineForNewFile() {
#if defined(_WIN32)
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace

// --- text ----------------------------------------------------------------

std::optional<std::string> IniText::Find(std::string_view section, std::string_view key) const {
  const std::vector<Line> lines = SplitLines(bytes_);
  bool inSection = false;
  bool sectionSeen = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = ParseLine(LineText(bytes_, lines[i]), i == 0);
    if (parsed.kind == LineKind::Section) {
      // Only the first section of a name counts, as for Windows.
      if (inSection) {
        return std::nullopt;
      }
      inSection = !sectionSeen && EqualNoCase(parsed.name, section);
      sectionSeen = sectionSeen || inSection;
    } else if (inSection && parsed.kind == LineKind::Key && EqualNoCase(parsed.name, key)) {
      return std::string(Unquote(parsed.value));
    }
  }
  return std::nullopt;
}

bool IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (section.empty() || key.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      key.front() == ';' || key.front() == '[' || Trim(key).empty() || Trim(section).empty()) {
    return false;
  }
  const std::size_t cut = value.find_first_of(std::string_view("\r\n\0", 3));
  if (cut != std::string_view::npos) {
    value = value.substr(0, cut);
  }

  const std::vector<Line> lines = SplitLines(bytes_);
  std::string newLine = NewLineForNewFile();
  if (!lines.empty() && lines.front().end > lines.front().contentEnd) {
    newLine = bytes_.substr(lines.front().contentEnd, lines.front().end - lines.front().contentEnd);
  }

  // Find the section, the key in it, and the end of the section's last
  // non-blank line (where a new key goes).
  bool inSection = false;
  bool found = false;
  std::size_t insertAt = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view text = LineText(bytes_, lines[i]);
    const ParsedLine parsed = ParseLine(text, i == 0);
    if (parsed.kind == LineKind::Section) {
      if (inSection) {
        break;
      }
      if (!found && EqualNoCase(parsed.name, section)) {
        inSection = true;
        found = true;
        insertAt = lines[i].end;
        if (lines[i].end == lines[i].contentEnd) {
          // The header is the file's last line and has no line end yet.
          bytes_.append(newLine);
          insertAt = bytes_.size();
        }
      }
      continue;
    }
    if (!inSection) {
      continue;
    }
    if (parsed.kind == LineKind::Key && EqualNoCase(parsed.name, key)) {
      const std::string replacement = std::string(parsed.name) + "=" + std::string(value);
      bytes_.replace(lines[i].begin, lines[i].contentEnd - lines[i].begin, replacement);
      return true;
    }
    if (!Trim(text).empty()) {
      insertAt = lines[i].end;
      if (lines[i].end == lines[i].contentEnd) {
        bytes_.append(newLine);
        insertAt = bytes_.size();
      }
    }
  }

  const std::string keyLine = std::string(key) + "=" + std::string(value) + newLine;
  if (found) {
    bytes_.insert(insertAt, keyLine);
    return true;
  }
  if (!bytes_.empty()) {
    if (bytes_.back() != '\n') {
      bytes_.append(newLine);
    }
    bytes_.append(newLine);
  }
  bytes_.append("[").append(section).append("]").append(newLine).append(keyLine);
  return true;
}

std::int32_t ProfileIntFromText(std::string_view value, std::int32_t defaultValue) {
  if (value.empty()) {
    return defaultValue;
  }
  std::size_t pos = 0;
  while (pos < value.size() && (IsBlank(value[pos]) || value[pos] == '\n')) {
    ++pos;
  }
  bool negative = false;
  if (pos < value.size() && (value[pos] == '-' || value[pos] == '+')) {
    negative = value[pos] == '-';
    ++pos;
  }
  int base = 10;
  if (pos + 1 < value.size() && value[pos] == '0') {
    const char prefix = value[pos + 1];
    if (prefix == 'x' || prefix == 'X') {
      base = 16;
    } else if (prefix == 'o' || prefix == 'O') {
      base = 8;
    } else if (prefix == 'b' || prefix == 'B') {
      base = 2;
    }
    if (base != 10) {
      pos += 2;
    }
  }
  std::uint32_t result = 0;
  for (; pos < value.size(); ++pos) {
    const int digit = DigitValue(value[pos]);
    if (digit >= base) {
      break;
    }
    result = result * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (negative) {
    result = 0U - result;
  }
  return static_cast<std::int32_t>(result);
}

// --- encodings -----------------------------------------------------------

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    std::size_t extra = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1FU;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0FU;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07U;
      minimum = 0x10000;
    }
    if (extra > 0) {
      bool valid = i + extra < text.size();
      for (std::size_t k = 1; valid && k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0U) == 0x80U;
        code = (code << 6U) | (next & 0x3FU);
      }
      valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
      if (valid) {
        length = extra + 1;
      } else {
        code = 0xFFFD;
      }
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (code >= 0x10000) {
        const std::uint32_t v = code - 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10U)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FFU)));
      } else {
        out.push_back(static_cast<wchar_t>(code));
      }
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    i += length;
  }
  return out;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if constexpr (sizeof(wchar_t) == 2) {
      if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
        const auto low =
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10U) + (low - 0xDC00);
          ++i;
        }
      }
    }
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0U | (code >> 6U)));
      out.push_back(static_cast<char>(0x80U | (code & 0x3FU)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0U | (code >> 12U)));
      out.push_back(static_cast<char>(0x80U | ((code >> 6U) & 0x3FU)));
      out.push_back(static_cast<char>(0x80U | (code & 0x3FU)));
    } else {
      out.push_back(static_cast<char>(0xF0U | (code >> 18U)));
      out.push_back(static_cast<char>(0x80U | ((code >> 12U) & 0x3FU)));
      out.push_back(static_cast<char>(0x80U | ((code >> 6U) & 0x3FU)));
      out.push_back(static_cast<char>(0x80U | (code & 0x3FU)));
    }
  }
  return out;
}

std::filesystem::path ProfilePath(const std::wstring& file) {
#if defined(_WIN32)
  return std::filesystem::path(file);
#else
  std::wstring name = file;
  for (wchar_t& c : name) {
    if (c == L'\\') {
      c = L'/';
    }
  }
  return {Utf8FromWide(name)};
#endif
}

// --- the profile functions -------------------------------------------------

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
  return IniText(std::move(*bytes)).Find(Utf8FromWide(section), Utf8FromWide(key));
}

std::int32_t IniProfile::GetInt(const std::wstring& section, const std::wstring& key,
                                std::int32_t defaultValue, const std::wstring& file) {
  const std::optional<std::string> value = Lookup(section, key, file);
  return value ? ProfileIntFromText(*value, defaultValue) : defaultValue;
}

std::wstring IniProfile::GetString(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& defaultValue, std::uint32_t bufferChars,
                                   const std::wstring& file) {
  if (bufferChars == 0) {
    return {};
  }
  std::wstring text;
  if (const std::optional<std::string> value = Lookup(section, key, file)) {
    text = WideFromUtf8(*value);
  } else {
    // Windows drops trailing blanks of the default.
    text = defaultValue.substr(0, defaultValue.find(L'\0'));
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) {
      text.pop_back();
    }
  }
  if (text.size() > bufferChars - 1) {
    text.resize(bufferChars - 1);
  }
  return text;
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
  IniText text(std::move(bytes));
  if (!text.Set(Utf8FromWide(section), Utf8FromWide(key), Utf8FromWide(value))) {
    return false;
  }
  return ReplaceFile(path, text.bytes());
}

}  // namespace tarvik
