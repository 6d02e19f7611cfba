#include "app/CommandLine.h"

#include <ostream>
#include <string_view>

#include "base/Utf8.h"

namespace tarvik {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
wchar_t Upper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Whether the token at `at` is `keyword`, ending at the end, a blank or a tab.
bool TokenIs(std::wstring_view line, std::size_t at, std::wstring_view keyword) {
  // `at` must not exceed the line's size, or the subtraction would wrap; FindSwitches passes at
  // most the size itself.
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

// The file name after "Record" (or "Database") at `at` (just past the keyword); `at` is left
// after it.
std::wstring RecordFile(std::wstring_view line, std::size_t& at) {
  while (at < line.size() && IsBlank(line[at])) {
    ++at;
  }
  if (at < line.size() && line[at] == L'"') {
    const std::size_t close = line.find(L'"', at + 1);
    // Without a closing quote the name runs to the end of the line.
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

// The decimal number after a keyword at `start` ("100", "0.5"), `start`
// left after it; 0 when there is none above 0 there (`start` then stays, so
// a switch in its place is still found).
double NumberAfter(std::wstring_view line, std::size_t& start) {
  std::size_t at = start;
  while (at < line.size() && IsBlank(line[at])) {
    ++at;
  }
  double value = 0;
  double scale = 0;  // 0: before the point
  bool digits = false;
  bool bad = false;
  for (; at < line.size() && !IsBlank(line[at]); ++at) {
    const wchar_t c = line[at];
    if (c >= L'0' && c <= L'9') {
      digits = true;
      if (scale == 0) {
        value = value * 10 + (c - L'0');
      } else {
        scale /= 10;
        value += (c - L'0') * scale;
      }
    } else if (c == L'.' && scale == 0) {
      scale = 1;
    } else {
      bad = true;
    }
  }
  if (!digits || bad || value <= 0 || value > 1e6) {
    return 0;
  }
  start = at;
  return value;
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
    if (TokenIs(commandLine, token, L"SplitSize") || TokenIs(commandLine, token, L"SplitTime")) {
      const bool size = Upper(commandLine[token + 5]) == L'S';
      std::size_t after = token + 9;
      (size ? found.splitMegabytes : found.splitMinutes) = NumberAfter(commandLine, after);
      pos = after;
      continue;
    }
    if (TokenIs(commandLine, token, L"Database")) {
      std::size_t after = token + 8;
      found.database = RecordFile(commandLine, after);
      pos = after;
      continue;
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
    line += WideFromUtf8(argument);
    if (quote) {
      line.push_back(L'"');
    }
  }
  return line;
}

int ReportRegistrationUnavailable(Registration registration, std::ostream& err) {
  // Any value but Unregister is named RegServer, so call this only when a registration switch was
  // found.
  err << (registration == Registration::Unregister ? "UnregServer" : "RegServer")
      << " is only available on Windows\n";
  return kExitRegistrationUnavailable;
}

}  // namespace tarvik
