#include "app/CommandLine.h"

#include <cstdint>
#include <ostream>
#include <string_view>

namespace tarvik {
namespace {

wchar_t Upper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Whether the token at `at` is `keyword`, ending at the end, a blank or a tab.
bool TokenIs(std::wstring_view line, std::size_t at, std::wstring_view keyword) {
  if (line.size() - at < keyword.size()) {
    return false;
  }
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (Upper(line[at + i]) != Upper(keyword[i])) {
      return false;
    }
  }
  const std::size_t end = at + keyword.size();
  return end == line.size() || line[end] == L' ' || line[end] == L'\t';
}

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The file name after "Record" at `at` (just past the keyword); `at` is left
// after it.
std::wstring RecordFile(std::wstring_view line, std::size_t& at) {
  while (at < line.size() && IsBlank(line[at])) {
    ++at;
  }
  if (at < line.size() && line[at] == L'"') {
    const std::size_t close = line.find(L'"', at + 1);
    const std::size_t end = close == std::wstring_view::npos ? line.size() : close;
    std::wstring file(line.substr(at + 1, end - at - 1));
    at = close == std::wstring_view::npos ? line.size() : close + 1;
    return file;
  }
  const std::size_t start = at;
  while (at < line.size() && !IsBlank(line[at])) {
    ++at;
  }
  return std::wstring(line.substr(start, at - start));
}

// UTF-8 as wide characters; a byte that starts no whole sequence reads as
// U+FFFD.
void AppendUtf8(std::wstring& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
    bool good = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4 && i + length <= text.size());
    for (std::size_t k = 1; good && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xC0U) == 0x80U;
      code = (code << 6U) | (next & 0x3FU);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    good = good && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!good) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10U)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FFU)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    i += length;
  }
}

}  // namespace

CommandLineSwitches FindSwitches(std::wstring_view commandLine) {
  CommandLineSwitches found;
  std::size_t pos = 0;
  while ((pos = commandLine.find_first_of(L"-/", pos)) != std::wstring_view::npos) {
    const std::size_t token = pos + 1;
    if (TokenIs(commandLine, token, L"UnregServer")) {
      found.registration = Registration::Unregister;
      return found;
    }
    if (TokenIs(commandLine, token, L"RegServer")) {
      found.registration = Registration::Register;
      return found;
    }
    if (TokenIs(commandLine, token, L"Simulate")) {
      found.simulate = true;
    }
    if (TokenIs(commandLine, token, L"Trace")) {
      found.trace = true;
    }
    if (TokenIs(commandLine, token, L"Record")) {
      std::size_t after = token + 6;
      found.record = RecordFile(commandLine, after);
      pos = after;
      continue;
    }
    // A token that is no switch is skipped: the search goes on right after
    // its "-" or "/".
    pos = token;
  }
  return found;
}

std::wstring JoinArguments(std::span<const char* const> arguments) {
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      line.push_back(L' ');
    }
    const std::string_view argument = arguments[i] == nullptr ? "" : arguments[i];
    // One argument with a blank in it was one word to the shell; quoted, it
    // stays one file name for "Record".
    const bool quote = argument.find_first_of(" \t") != std::string_view::npos;
    if (quote) {
      line.push_back(L'"');
    }
    AppendUtf8(line, argument);
    if (quote) {
      line.push_back(L'"');
    }
  }
  return line;
}

int ReportRegistrationUnavailable(Registration registration, std::ostream& err) {
  err << (registration == Registration::Unregister ? "UnregServer" : "RegServer")
      << " is only available on Windows\n";
  return kExitRegistrationUnavailable;
}

}  // namespace tarvik
