/*
 * Compares ShellStrToInt with a shared table of wide texts and their expected values, and requires
 * 0 for a null pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/StrToIntCases.h"
#include "ui/StrToInt.h"

namespace tarvik {
namespace {

TEST(StrToInt, ReadsTheShellsWay) {
  for (const test::StrToIntCase& c : test::kStrToIntCases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(ShellStrToInt(c.text), c.value);
  }
  // Null stays out of the table, since the trace builds a std::wstring from each text.
  EXPECT_EQ(ShellStrToInt(nullptr), 0);
}

}  // namespace
}  // namespace tarvik
