#include <gtest/gtest.h>

#include <climits>

#include "ui/StrToInt.h"

namespace tarvik {
namespace {

TEST(StrToInt, ReadsADecimalNumberFromTheStart) {
  struct Case {
    const wchar_t* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {L"123", 123},
      {L"0", 0},
      {L"-45", -45},
      {L"+7", 7},
      {L"  12", 12},
      {L"\t\r\n-3", -3},
      {L"12b34", 12},
      {L"100 ms", 100},
      {L"007", 7},
      {L"abc", 0},
      {L"", 0},
      {L"-", 0},
      {L"- 1", 0},
      {L"+-1", 0},
      {L"0x10", 0},  // decimal only
      {L"2147483647", INT_MAX},
      {L"-2147483648", INT_MIN},
      // Past 32 bits the sum wraps.
      {L"2147483648", INT_MIN},
      {L"4294967297", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(ShellStrToInt(c.text), c.value);
  }
  EXPECT_EQ(ShellStrToInt(nullptr), 0);
}

}  // namespace
}  // namespace tarvik
