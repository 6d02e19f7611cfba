/*
 * Checks the two readers of typed hexadecimal text. ParseHexValue reads one number from the start
 * of the text and stops at the first character that does not fit, while ParseHexBytes picks the
 * digits out of the whole text and pairs them into a buffer. Buffers are filled with 0xEE
 * beforehand, so that cleared, written and untouched bytes can be told apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ui/HexInput.h"

namespace tarvik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes a text printable in a failure message: characters outside ASCII become "?", and the quotes
// make blanks at the ends visible.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return "\"" + out + "\"";
}

TEST(HexInput, ParseHexValue) {
  struct Case {
    const wchar_t* text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {L"7FF", 0x7FF},
      {L"7ff", 0x7FF},
      {L"  1a2", 0x1A2},
      {L"\t\n\v\f\r1", 1},
      {L"0x100", 0x100},
      {L"0X100", 0x100},
      {L"+A", 0xA},
      {L"12 34", 0x12},
      {L"12G4", 0x12},
      {L"G12", 0},
      {L"", 0},
      {L"   ", 0},
      {L"-", 0},
      {L"+", 0},
      {L"-1", 0xFFFFFFFF},
      {L"-0x10", 0xFFFFFFF0},
      {L"FFFFFFFFA", 0xFFFFFFFA},
      {L"123456789ABCDEF0", 0x9ABCDEF0},
      {L"0x", 0},
      {L"0xG", 0},
      {L"0x0x1", 0},
      {L"- 1", 0},  // no blank between sign and digits
      {L"+-1", 0},
      {L"\u00A01", 0},  // no-break space is not white space in the C locale
      {L"80000000", 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // The cast compares bit patterns, so -1 is expected as 0xFFFFFFFF. Longer numbers keep their
    // low 32 bits: FFFFFFFFA gives FFFFFFFA.
    EXPECT_EQ(static_cast<std::uint32_t>(ParseHexValue(c.text)), c.value);
  }
  EXPECT_EQ(ParseHexValue(nullptr), 0);
}

TEST(HexInput, ParseHexBytesWithTheTransmitBuffer) {
  struct Case {
    std::wstring text;
    Bytes bytes;
  };
  // An odd number of digits leaves the first one alone: A and 24 times B7 are 49 digits and give
  // 0x0A and 24 bytes of 0xB7.
  std::wstring digits49;
  Bytes bytes49{0x0A};
  for (int i = 0; i < 24; ++i) {
    digits49 += L"B7";
    bytes49.push_back(0xB7);
  }
  digits49 = L"A" + digits49;
  // Pairs are formed across separators: "1 2 3" is 01 23. The 0 of a "0x" counts as a digit, so
  // "0x12, 0x34" reads as 012034.
  const Case cases[] = {
      {L"11 22 33", {0x11, 0x22, 0x33}},
      {L"AABBCC", {0xAA, 0xBB, 0xCC}},
      {L"1 22 33", {0x01, 0x22, 0x33}},
      {L"1 2 3", {0x01, 0x23}},
      {L"abc", {0x0A, 0xBC}},
      {L"0x12, 0x34", {0x01, 0x20, 0x34}},
      {L"11-22-33-44-55-66-77-88", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {L"", {}},
      {L"GHIJ xyz", {}},
      {L"f", {0x0F}},
      {digits49, bytes49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    std::array<std::uint8_t, 50> buffer{};
    buffer.fill(0xEE);
    const std::int32_t n = ParseHexBytes(c.text.c_str(), buffer.data(), 50);
    ASSERT_EQ(n, static_cast<std::int32_t>(c.bytes.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), c.bytes);
    // Success clears the rest of the buffer, so no byte of an earlier text stays behind.
    for (std::size_t i = c.bytes.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0) << "byte " << i << " is not cleared";
    }
  }
}

TEST(HexInput, ParseHexBytesRejectsTextLongerThanTheBuffer) {
  struct Case {
    const wchar_t* text;
    std::int32_t bufferSize;
    Bytes bytes;  // empty: rejected, buffer untouched
  };
  // The limit compares characters with bufferSize, not the bytes they would yield.
  const Case cases[] = {
      {L"1 2 3", 4, {}},  // 5 characters, though two bytes would fit
      {L"123", 4, {0x01, 0x23}},
      {L"1234", 4, {0x12, 0x34}},
      {L"12345", 4, {}},
      {L"", 0, {}},
      {L"1", 0, {}},
      {L"", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << Narrow(c.text) << " into " << c.bufferSize);
    // The buffer is larger than any bufferSize passed, so byte 4 can show a write past the end.
    std::array<std::uint8_t, 8> buffer{};
    buffer.fill(0xEE);
    const std::int32_t n = ParseHexBytes(c.text, buffer.data(), c.bufferSize);
    ASSERT_EQ(n, static_cast<std::int32_t>(c.bytes.size()));
    if (c.bytes.empty()) {
      // Rejected texts leave the buffer alone; an accepted empty one clears
      // bufferSize bytes, which here is none.
      EXPECT_EQ(buffer[0], 0xEE);
    } else {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), c.bytes);
      EXPECT_EQ(buffer[3], 0x00);
      EXPECT_EQ(buffer[4], 0xEE) << "wrote past bufferSize";
    }
  }
  // A missing buffer or text gives 0 bytes, and the byte offered with a missing text is not
  // cleared.
  EXPECT_EQ(ParseHexBytes(L"12", nullptr, 50), 0);
  std::uint8_t one = 0xEE;
  EXPECT_EQ(ParseHexBytes(nullptr, &one, 1), 0);
  EXPECT_EQ(one, 0xEE);
}

// A wide character counts as a digit only in ASCII: U+0141 and U+0132 end in
// the bytes of 'A' and '2', and must not read as them.
TEST(HexInput, CharactersBeyondAsciiAreNoDigits) {
  EXPECT_EQ(ParseHexValue(L"\u0141"), 0);
  // The escape takes exactly four digits, so the last 2 is a character of its own, which the
  // parser never reaches.
  EXPECT_EQ(ParseHexValue(L"1\u01322"), 1);
  EXPECT_EQ(ParseHexValue(L"0x\u0141"), 0);
  std::array<std::uint8_t, 8> buffer{};
  // Only the plain 1 is a digit here. Read by their low bytes, the four characters would be A, B,
  // 1 and 2 and give two bytes.
  ASSERT_EQ(ParseHexBytes(L"\u0141\u01421\u0132", buffer.data(), 8), 1);
  EXPECT_EQ(buffer[0], 0x01);
}

}  // namespace
}  // namespace tarvik
