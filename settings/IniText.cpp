#include "settings/IniText.h"

#include <vector>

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
// [contentEnd, end) the line end itself: "\n", "\r\n", a lone "\r" (which ends a
// line for Windows too), or nothing at the end.
struct Line {
  std::size_t begin = 0;
  std::size_t contentEnd = 0;
  std::size_t end = 0;
};

std::vector<Line> SplitLines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t brk = bytes.find_first_of("\r\n", pos);
    Line line;
    line.begin = pos;
    if (brk == std::string::npos) {
      line.contentEnd = bytes.size();
      line.end = bytes.size();
    } else {
      line.contentEnd = brk;
      const bool crlf = bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n';
      line.end = brk + (crlf ? 2 : 1);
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

const char* NewLineForNewFile() {
#if defined(_WIN32)
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace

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
    if (bytes_.back() != '\n' && bytes_.back() != '\r') {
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
  // Only lower-case prefixes: Windows reads "0X1F" as 0 (the X ends the
  // decimal number).
  int base = 10;
  if (pos + 1 < value.size() && value[pos] == '0') {
    const char prefix = value[pos + 1];
    if (prefix == 'x') {
      base = 16;
    } else if (prefix == 'o') {
      base = 8;
    } else if (prefix == 'b') {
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

std::int32_t ProfileInt(const std::optional<std::string>& value, std::int32_t defaultValue) {
  return value ? ProfileIntFromText(*value, defaultValue) : defaultValue;
}

std::wstring ProfileString(const std::optional<std::string>& value,
                           const std::wstring& defaultValue, std::uint32_t bufferChars) {
  if (bufferChars == 0) {
    return {};
  }
  std::wstring text;
  if (value) {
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

}  // namespace tarvik
