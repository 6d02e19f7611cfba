// Fuzzes the command-line switch search against a plain reading of its rules,
// written here independently of app/CommandLine.cpp: find the next "-" or "/",
// take the text after it as a token, and compare it, ignoring the case of A to
// Z, with "UnregServer", then "RegServer" (and "Simulate"); a token matches when
// it ends where the keyword ends, at the end of the line, a blank or a tab. The
// first registration switch decides and ends the search; a token that matches
// nothing is skipped and the search goes on right after its "-" or "/".
//
// Input: one byte per character of the line, as in fuzz_hex (0x80..0xFF stand
// for characters whose case mapping a careless comparison might use). The
// same bytes, split at zero bytes, are also given as a main()'s arguments.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"

namespace {

// Kelvin sign and long s (whose case mappings are ASCII letters), dotless i and
// dotted capital I, a no-break space, an ideographic space, full-width letters.
constexpr std::array<wchar_t, 8> kOddCharacters = {0x212A, 0x017F, 0x0131, 0x0130,
                                                   0x00A0, 0x3000, 0xFF32, 0xFF53};

wchar_t Fold(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

bool TokenIs(std::wstring_view line, std::size_t at, std::wstring_view keyword) {
  if (line.size() - at < keyword.size()) {
    return false;
  }
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (Fold(line[at + i]) != Fold(keyword[i])) {
      return false;
    }
  }
  const std::size_t end = at + keyword.size();
  return end == line.size() || line[end] == L' ' || line[end] == L'\t';
}

tarvik::CommandLineSwitches Reference(std::wstring_view line) {
  tarvik::CommandLineSwitches found;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != L'-' && line[i] != L'/') {
      continue;
    }
    if (TokenIs(line, i + 1, L"UnregServer")) {
      found.registration = tarvik::Registration::Unregister;
      return found;
    }
    if (TokenIs(line, i + 1, L"RegServer")) {
      found.registration = tarvik::Registration::Register;
      return found;
    }
    if (TokenIs(line, i + 1, L"Simulate")) {
      found.simulate = true;
    }
  }
  return found;
}

void Check(const std::wstring& line, const tarvik::CommandLineSwitches& got, const char* what) {
  const tarvik::CommandLineSwitches want = Reference(line);
  if (got.registration == want.registration && got.simulate == want.simulate) {
    return;
  }
  std::fprintf(stderr, "%s: expected registration %d simulate %d, got %d %d for:", what,
               static_cast<int>(want.registration), want.simulate ? 1 : 0,
               static_cast<int>(got.registration), got.simulate ? 1 : 0);
  for (wchar_t c : line) {
    std::fprintf(stderr, " %04lX", static_cast<unsigned long>(c));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring line;
  for (std::size_t i = 0; i < size; ++i) {
    line.push_back(data[i] < 0x80 ? static_cast<wchar_t>(data[i]) : kOddCharacters[data[i] % 8]);
  }
  Check(line, tarvik::FindSwitches(line), "FindSwitches");

  // As arguments: split at zero bytes, joined with blanks, an argument with a
  // blank or a tab in double quotes; non-ASCII bytes as U+FFFD (what UTF-8
  // makes of them never is a "-", "/", blank or letter of a keyword).
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> pointers;
  std::wstring joined;
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.c_str());
    if (!joined.empty() || pointers.size() > 1) {
      joined.push_back(L' ');
    }
    const bool quote = argument.find_first_of(" \t") != std::string::npos;
    if (quote) {
      joined.push_back(L'"');
    }
    for (char c : argument) {
      const auto byte = static_cast<unsigned char>(c);
      joined.push_back(byte < 0x80 ? static_cast<wchar_t>(byte) : L'\xFFFD');
    }
    if (quote) {
      joined.push_back(L'"');
    }
  }
  Check(joined, tarvik::FindSwitches(tarvik::JoinArguments(pointers)), "JoinArguments");
  return 0;
}
