// What the shell's StrToIntW gives, as measured under Wine: one table for the
// portable definition (the Linux unit tests) and for the real function (the
// Windows suite under Wine), so the two cannot drift apart.
#pragma once

#include <climits>
#include <cstdint>

namespace tarvik::test {

struct StrToIntCase {
  const wchar_t* text;
  std::int32_t value;
};

inline constexpr StrToIntCase kStrToIntCases[] = {
    {L"123", 123},
    {L"0", 0},
    {L"-45", -45},
    {L"007", 7},
    {L"12ab", 12},
    {L"12b34", 12},
    {L"100 ms", 100},
    {L"abc", 0},
    {L"", 0},
    // Only a digit or a minus sign may open the number.
    {L" 100", 0},
    {L"  12", 0},
    {L"\t5", 0},
    {L"\n5", 0},
    {L"+7", 0},
    {L" -3", 0},
    {L"-", 0},
    {L"- 1", 0},
    {L"--1", 0},
    {L"-+1", 0},
    {L"+-1", 0},
    {L"0x10", 0},    // decimal only
    {L"\xFF11", 0},  // a fullwidth digit is no digit
    {L"\x0661", 0},  // nor an Arabic-Indic one
    // 32 bits and past them: the low 32 bits of the sum.
    {L"2147483647", INT_MAX},
    {L"-2147483648", INT_MIN},
    {L"2147483648", INT_MIN},
    {L"-2147483649", INT_MAX},
    {L"4294967297", 1},
    {L"99999999999999999999", 1661992959},
};

}  // namespace tarvik::test
