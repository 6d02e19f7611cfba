// Settings files and what the Windows private-profile functions read from them,
// as measured under Wine: one table for our layer (the Linux suite) and for the
// real functions (the Windows suite under Wine), so the two cannot drift apart.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::test {

// A file's text as UTF-16 bytes, with its byte-order mark.
inline std::string Utf16File(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const auto high = static_cast<char>((unit >> 8U) & 0xFFU);
    const auto low = static_cast<char>(unit & 0xFFU);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

inline constexpr std::int32_t kIntDefault = -77;
inline constexpr wchar_t kTextDefault[] = L"none";
inline constexpr std::uint32_t kTextBuffer = 64;

struct ProfileReadCase {
  const char* name;
  std::string bytes;
  const wchar_t* section;
  const wchar_t* key;
  std::int32_t asInt;   // GetInt with kIntDefault
  std::wstring asText;  // GetString with kTextDefault and kTextBuffer
};

inline std::vector<ProfileReadCase> ProfileReadCases() {
  const std::u16string program = u"[Global]\r\nLeft=-8\r\n[CAN]\r\nSpeed=8\r\nTag=7E0\r\n";
  return {
      {"plain", "[CAN]\r\nSpeed=8\r\n", L"CAN", L"Speed", 8, L"8"},
      {"names in any case", "[can]\r\nSPEED=8\r\n", L"CAN", L"Speed", 8, L"8"},
      {"missing key", "[CAN]\r\nSpeed=8\r\n", L"CAN", L"Mask", kIntDefault, kTextDefault},
      {"empty value", "[CAN]\r\nSpeed=\r\n", L"CAN", L"Speed", kIntDefault, L""},
      {"blanks around", "[CAN]\r\n  Speed =  -8  \r\n", L"CAN", L"Speed", -8, L"-8"},
      {"plus sign", "[CAN]\r\nSpeed=+7\r\n", L"CAN", L"Speed", 7, L"+7"},
      {"digits then letters", "[CAN]\r\nSpeed=55zz\r\n", L"CAN", L"Speed", 55, L"55zz"},
      {"no digit", "[CAN]\r\nSpeed=abc\r\n", L"CAN", L"Speed", 0, L"abc"},
      {"quotes dropped", "[CAN]\r\nTag=\"7E0\"\r\n", L"CAN", L"Tag", 7, L"7E0"},
      {"hexadecimal prefix", "[CAN]\r\nSpeed=0x1F\r\n", L"CAN", L"Speed", 31, L"0x1F"},
      {"hexadecimal prefix in capitals", "[CAN]\r\nSpeed=0X1F\r\n", L"CAN", L"Speed", 0, L"0X1F"},
      {"binary prefix", "[CAN]\r\nSpeed=0b101\r\n", L"CAN", L"Speed", 5, L"0b101"},
      {"binary prefix in capitals", "[CAN]\r\nSpeed=0B101\r\n", L"CAN", L"Speed", 0, L"0B101"},
      {"octal prefix", "[CAN]\r\nSpeed=0o17\r\n", L"CAN", L"Speed", 15, L"0o17"},
      {"octal prefix in capitals", "[CAN]\r\nSpeed=0O17\r\n", L"CAN", L"Speed", 0, L"0O17"},
      {"sign before a prefix", "[CAN]\r\nSpeed=-0x10\r\n", L"CAN", L"Speed", -16, L"-0x10"},
      {"past 31 bits", "[CAN]\r\nSpeed=2147483648\r\n", L"CAN", L"Speed", INT_MIN, L"2147483648"},
      {"past 32 bits", "[CAN]\r\nSpeed=4294967297\r\n", L"CAN", L"Speed", 1, L"4294967297"},
      {"lone CR ends a line", "[CAN]\rSpeed=8\rListening=1\r", L"CAN", L"Listening", 1, L"1"},
      {"lone CR before a section", "[Global]\r\nLeft=3\r[CAN]\r\nSpeed=9\r\n", L"CAN", L"Speed", 9,
       L"9"},
      {"lone CR after a key", "[Global]\r\nLeft=3\r[CAN]\r\nSpeed=9\r\n", L"Global", L"Left", 3,
       L"3"},
      {"UTF-16 LE", Utf16File(program, false), L"CAN", L"Speed", 8, L"8"},
      {"UTF-16 BE", Utf16File(program, true), L"CAN", L"Tag", 7, L"7E0"},
      {"UTF-16 LE, first section", Utf16File(program, false), L"Global", L"Left", -8, L"-8"},
      {"UTF-16 text outside ASCII", Utf16File(u"[CAN]\r\nTag=Gr\u00FC\u00DFe \u2713\r\n", false),
       L"CAN", L"Tag", 0, L"Gr\u00FC\u00DFe \u2713"},
  };
}

// A write of "1" to a key of section "CAN", and what the file must show after it.
struct ProfileWriteCase {
  const char* name;
  std::string before;
  const wchar_t* key;
  const wchar_t* otherKey;  // in section "CAN"; must still read `otherValue`
  std::int32_t otherValue;
  std::string startsWith;  // the file's first bytes after the write
  std::string contains;    // bytes the file must hold after the write
  std::string lacks;       // bytes it must not hold
};

inline std::vector<ProfileWriteCase> ProfileWriteCases() {
  const std::u16string program = u"[CAN]\r\nSpeed=8\r\n";
  return {
      // Read with "\n" alone as the line end, the file would seem to hold no
      // section CAN, and a new one after the first would go unread.
      {"after lone CRs", "[Global]\rLeft=3\r[CAN]\rSpeed=9\rMask=7\r", L"Speed", L"Mask", 7,
       "[Global]", "", ""},
      {"UTF-16 LE keeps its encoding", Utf16File(program, false), L"Listening", L"Speed", 8,
       "\xFF\xFE", Utf16File(u"Listening=1", false).substr(2), "Listening"},
      {"UTF-16 BE keeps its encoding", Utf16File(program, true), L"Listening", L"Speed", 8,
       "\xFE\xFF", Utf16File(u"Listening=1", true).substr(2), "Listening"},
  };
}

}  // namespace tarvik::test
