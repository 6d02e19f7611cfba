// Fuzzes the two hex conversions against a plain reading of their rules,
// written here independently of ui/HexInput.cpp.
//
// Input: byte 0 = flags (bit 0: pass no buffer), byte 1 = the buffer size as a
// signed byte, then one byte per character: 0x01..0x7F stand for themselves,
// 0x80..0xFF pick one of the characters below that a careless parser could take
// for a digit, a blank or a letter. A zero byte ends the text, as in the field.
//
// Checked, aborting on the first difference: the value and the bytes agree with
// the reference, no byte is written outside the buffer (ASan: it is allocated
// to its exact size) or behind the result, a rejected text leaves the buffer as
// it was, and the caller's text is never changed.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/HexInput.h"

namespace {

// Characters beyond ASCII that look like digits, letters or blanks in some
// classification: full-width and Arabic-Indic digits, the long s and Kelvin sign
// (whose case mappings are ASCII letters), dotless i, no-break and ideographic
// spaces, and a few code units at the edges of the 16-bit and 32-bit ranges.
constexpr std::array<wchar_t, 16> kOddCharacters = {
    0x00A0, 0x3000, 0xFF10, 0xFF21, 0xFF41, 0x0660, 0x017F, 0x212A,
    0x0131, 0x00E0, 0x00C0, 0x0085, 0x2028, 0xFFFF, 0xD800, 0x00FF,
};

bool IsCSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Upper-casing as the C library does in its default locale: a..z only.
wchar_t Upper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

int DigitValue(wchar_t c) {
  c = Upper(c);
  if (c >= L'0' && c <= L'9') {
    return c - L'0';
  }
  if (c >= L'A' && c <= L'F') {
    return c - L'A' + 10;
  }
  return -1;
}

// "%X": blanks, one sign, an optional 0X, then digits kept in 32 bits. A sign
// or prefix that no digit follows reads no number, which also gives 0.
std::int32_t ReferenceValue(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  if (i + 1 < text.size() && text[i] == L'0' && Upper(text[i + 1]) == L'X' && i + 2 < text.size() &&
      DigitValue(text[i + 2]) >= 0) {
    i += 2;
  }
  std::uint32_t value = 0;
  while (i < text.size() && DigitValue(text[i]) >= 0) {
    value = (value << 4U) | static_cast<std::uint32_t>(DigitValue(text[i]));
    ++i;
  }
  if (negative) {
    value = 0U - value;
  }
  return static_cast<std::int32_t>(value);
}

// The bytes of the digits, paired from the right; empty when rejected.
std::vector<std::uint8_t> ReferenceBytes(const std::wstring& text) {
  std::vector<int> digits;
  for (wchar_t c : text) {
    if (DigitValue(c) >= 0) {
      digits.push_back(DigitValue(c));
    }
  }
  std::vector<std::uint8_t> bytes;
  std::size_t k = 0;
  if (digits.size() % 2 == 1) {
    bytes.push_back(static_cast<std::uint8_t>(digits[k++]));
  }
  for (; k < digits.size(); k += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digits[k] * 16 + digits[k + 1]));
  }
  return bytes;
}

[[noreturn]] void Fail(const char* what, const std::wstring& text, long expected, long actual) {
  std::fprintf(stderr, "%s: expected %ld, got %ld for the text:", what, expected, actual);
  for (wchar_t c : text) {
    std::fprintf(stderr, " %04lX", static_cast<unsigned long>(c));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

constexpr std::uint8_t kCanary = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const bool noBuffer = (data[0] & 1U) != 0;
  // The second byte as a signed size, -128..127.
  const std::int32_t bufferSize = data[1] < 128 ? data[1] : data[1] - 256;
  std::wstring text;
  for (std::size_t i = 2; i < size && data[i] != 0; ++i) {
    text.push_back(data[i] < 0x80 ? static_cast<wchar_t>(data[i]) : kOddCharacters[data[i] % 16]);
  }

  std::vector<wchar_t> callerText(text.begin(), text.end());
  callerText.push_back(L'\0');

  const std::int32_t value = tarvik::ParseHexValue(callerText.data());
  if (value != ReferenceValue(text)) {
    Fail("ParseHexValue", text, ReferenceValue(text), value);
  }

  // Exactly bufferSize bytes (none for a size of 0 or less), so ASan sees any
  // byte written outside; a canary shows any byte written on a rejected text.
  const std::size_t allocated = bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 0;
  auto storage = std::make_unique<std::uint8_t[]>(allocated);
  std::memset(storage.get(), kCanary, allocated);
  std::uint8_t* buffer = noBuffer ? nullptr : storage.get();

  const std::int32_t count = tarvik::ParseHexBytes(callerText.data(), buffer, bufferSize);
  const bool rejected =
      noBuffer || bufferSize < 0 || text.size() > static_cast<std::size_t>(bufferSize);
  if (rejected) {
    if (count != 0) {
      Fail("ParseHexBytes of a rejected text", text, 0, count);
    }
    for (std::size_t i = 0; i < allocated; ++i) {
      if (storage[i] != kCanary) {
        Fail("rejected text touched the buffer at", text, -1, static_cast<long>(i));
      }
    }
  } else {
    const std::vector<std::uint8_t> expected = ReferenceBytes(text);
    if (count != static_cast<std::int32_t>(expected.size())) {
      Fail("ParseHexBytes count", text, static_cast<long>(expected.size()), count);
    }
    for (std::size_t i = 0; i < allocated; ++i) {
      const std::uint8_t want = i < expected.size() ? expected[i] : 0;
      if (storage[i] != want) {
        Fail("ParseHexBytes byte", text, want, storage[i]);
      }
    }
  }

  if (!std::equal(text.begin(), text.end(), callerText.begin()) || callerText.back() != L'\0') {
    Fail("the caller's text was changed", text, 0, 1);
  }
  return 0;
}
