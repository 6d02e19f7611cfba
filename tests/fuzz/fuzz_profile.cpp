// Fuzzes the settings file layer on arbitrary file contents with a series of
// reads and writes, first on the text alone, then through the file functions
// on a real Tarvik.ini in a scratch working directory.
//
// Checked, aborting on the first violation:
//  - a write changes at most the one line of its key: every byte before and
//    after one span that lies inside a single line stays (inserted lines and
//    line ends are allowed);
//  - after a write of a clean name, the key reads back as written (trimmed,
//    one pair of quotes removed, cut at a line break or NUL), and every other
//    key reads as it did before;
//  - an integer written with "%d" reads back as that integer;
//  - a text read never exceeds its buffer, and no temporary file is left.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniProfile.h"

namespace {

constexpr std::array<std::string_view, 14> kNames = {
    "Global", "CAN",  "Left", "Top",    "WindowStyle", "Speed", "Listening",
    "Tag",    "Mask", "2.0A", "global", "tag",         "a b",   "x",
};

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "settings file: %s %s\n", what, detail.c_str());
  std::abort();
}

std::string Name(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) {
    return std::string(kNames[input.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1)]);
  }
  return input.ConsumeRandomLengthString(12);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A name the program could pass: printable ASCII, no blank at either end, none
// of the characters that give a line its kind.
bool IsClean(std::string_view name) {
  if (name.empty() || IsBlank(name.front()) || IsBlank(name.back()) || name.front() == ';') {
    return false;
  }
  for (char c : name) {
    if (c < 0x20 || c > 0x7E || c == '[' || c == ']' || c == '=' || c == '"' || c == '\'') {
      return false;
    }
  }
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// How a written value reads back.
std::string ReadBack(std::string_view value) {
  value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
  while (!value.empty() && IsBlank(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && IsBlank(value.back())) {
    value.remove_suffix(1);
  }
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Everything of `before` survives in `after` except one span inside one line.
void CheckOnlyOneLineChanged(const std::string& before, const std::string& after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::string_view lost =
      std::string_view(before).substr(prefix, before.size() - prefix - suffix);
  if (lost.find('\n') != std::string_view::npos) {
    Fail("a write changed more than the line of its key; lost:", std::string(lost));
  }
}

using Snapshot = std::vector<std::optional<std::string>>;

Snapshot ReadAll(const tarvik::IniText& text) {
  Snapshot all;
  for (std::string_view section : kNames) {
    for (std::string_view key : kNames) {
      all.push_back(text.Find(section, key));
    }
  }
  return all;
}

void FuzzText(FuzzedDataProvider& input, const std::string& content) {
  tarvik::IniText text(content);
  for (int op = 0; op < 8 && input.remaining_bytes() > 0; ++op) {
    const std::string section = Name(input);
    const std::string key = Name(input);
    if (input.ConsumeBool()) {
      if (const auto found = text.Find(section, key);
          found && found->find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
        Fail("a value read holds a line break or NUL");
      }
      continue;
    }
    const std::string value = input.ConsumeRandomLengthString(24);
    const std::string before = text.bytes();
    const Snapshot others = ReadAll(text);
    if (!text.Set(section, key, value)) {
      if (text.bytes() != before) {
        Fail("a refused write changed the text");
      }
      if (IsClean(section) && IsClean(key)) {
        Fail("a write of clean names was refused", key);
      }
      continue;
    }
    CheckOnlyOneLineChanged(before, text.bytes());
    if (!IsClean(section) || !IsClean(key)) {
      continue;
    }
    const auto found = text.Find(section, key);
    if (!found || *found != ReadBack(value)) {
      Fail("a written key does not read back", key);
    }
    const Snapshot now = ReadAll(text);
    std::size_t i = 0;
    for (std::string_view s : kNames) {
      for (std::string_view k : kNames) {
        if (!(SameName(s, section) && SameName(k, key)) && now[i] != others[i]) {
          Fail("a write changed another key:", std::string(s) + "/" + std::string(k));
        }
        ++i;
      }
    }
  }
}

// The scratch folder; libFuzzer keeps writing into its corpus folder by a
// relative path, so the working directory stays as it is.
std::filesystem::path scratch;

std::filesystem::path IniPath() {
  return scratch / "Tarvik.ini";
}

std::string FileBytes() {
  if (!std::filesystem::is_regular_file(IniPath())) {
    return {};
  }
  std::ifstream in(IniPath(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::wstring Wide(const std::string& name) {
  return {name.begin(), name.end()};
}

void FuzzFile(FuzzedDataProvider& input, const std::string& content) {
  const std::wstring file = IniPath().wstring();
  std::filesystem::remove_all(IniPath());
  if (content == "dir") {
    std::filesystem::create_directory(IniPath());
  } else {
    std::ofstream(IniPath(), std::ios::binary) << content;
  }
  tarvik::IniProfile profile;
  for (int op = 0; op < 4 && input.remaining_bytes() > 0; ++op) {
    const std::string section = Name(input);
    const std::string key = Name(input);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        const auto chars = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
        const std::wstring text = profile.GetString(Wide(section), Wide(key), L"0", chars, file);
        if (text.size() + 1 > std::max<std::uint32_t>(chars, 1)) {
          Fail("a text read overran its buffer");
        }
        break;
      }
      case 1:
        (void)profile.GetInt(Wide(section), Wide(key), 5, file);
        break;
      default: {
        const auto number = input.ConsumeIntegral<std::int32_t>();
        const std::string before = FileBytes();
        const bool written =
            profile.WriteString(Wide(section), Wide(key), std::to_wstring(number), file);
        if (written) {
          CheckOnlyOneLineChanged(before, FileBytes());
        }
        if (written && IsClean(section) && IsClean(key) &&
            profile.GetInt(Wide(section), Wide(key), 5, file) != number) {
          Fail("an integer written does not read back", std::to_string(number));
        }
        break;
      }
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    if (entry.path().filename() != "Tarvik.ini") {
      Fail("left behind:", entry.path().string());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string dir =
      (std::filesystem::temp_directory_path() / "tarvik-fuzz-profile-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("scratch directory");
    std::abort();
  }
  scratch = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool throughFile = input.ConsumeBool();
  const std::string content = input.ConsumeRandomLengthString(4096);
  if (throughFile) {
    FuzzFile(input, content);
  } else {
    FuzzText(input, content);
  }
  return 0;
}
