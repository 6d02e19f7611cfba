/*
 * Checks the texts shown in the window: arrival times, data bytes, decimal and hexadecimal
 * numbers, and counter labels. The formatters are plain functions from values to wide strings, so
 * tables of inputs and expected texts cover them. The counter is different, as its value lives in
 * the label's text and is read, raised and written back there. An in-memory window takes the place
 * of a real one for that test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "res/TarvikResources.h"
#include "tests/support/MemoryWindow.h"
#include "ui/DisplayText.h"

namespace tarvik {
namespace {

// Minutes and seconds must be below 60 and milliseconds below 1000; one value out of range turns
// the whole text into dashes. Hours have no upper limit and are not padded, but a negative hour is
// refused.
TEST(DisplayText, FormatArrivalTime) {
  struct Case {
    std::int32_t h;
    std::uint32_t m, s, ms;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, 0, 0, 0, L"0:00:00.000"},          {13, 5, 9, 42, L"13:05:09.042"},
      {123, 59, 59, 999, L"123:59:59.999"},  {INT_MAX, 0, 0, 0, L"2147483647:00:00.000"},
      {1, 60, 0, 0, L"---:--:--.---"},       {1, 0, 60, 0, L"---:--:--.---"},
      {1, 0, 0, 1000, L"---:--:--.---"},     {-1, 0, 0, 0, L"---:--:--.---"},
      {1, UINT_MAX, 0, 0, L"---:--:--.---"},  // a negative passed as unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h << ", " << c.m << ", " << c.s << ", " << c.ms);
    EXPECT_EQ(FormatArrivalTime(c.h, c.m, c.s, c.ms), c.text);
  }
}

TEST(DisplayText, FormatDataBytes) {
  const std::uint8_t three[] = {0x01, 0xA2, 0x0F};
  const std::uint8_t ten[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(FormatDataBytes(three, 3), L"01 A2 0F");
  // No more than eight bytes are shown, whatever count is passed.
  EXPECT_EQ(FormatDataBytes(ten, 10), L"00 01 02 03 04 05 06 07");
  EXPECT_EQ(FormatDataBytes(ten, 8), L"00 01 02 03 04 05 06 07");
  EXPECT_EQ(FormatDataBytes(three, 1), L"01");
  EXPECT_EQ(FormatDataBytes(three, 0), L"");
  // A null pointer gives eight placeholders regardless of the count, while a count of zero gives
  // an empty text.
  EXPECT_EQ(FormatDataBytes(nullptr, 3), L"-- -- -- -- -- -- -- --");
}

// The width is a minimum filled up with zeros and never cuts digits; zero or a negative width adds
// nothing. Hexadecimal shows the 32 bits as unsigned, so -1 is FFFFFFFF, while decimal keeps the
// sign.
TEST(DisplayText, FormatDecimalAndHex) {
  struct Case {
    bool hex;
    std::int32_t value, width;
    const wchar_t* text;
  };
  const Case cases[] = {
      {true, 0x7FF, 0, L"7FF"},
      {true, 0x1A, 4, L"001A"},
      {true, 0x1A, 1, L"1A"},
      {true, 0x12345, 2, L"12345"},
      {true, 0, 0, L"0"},
      {true, -1, 0, L"FFFFFFFF"},
      {true, INT_MIN, 0, L"80000000"},
      {true, 0xAB, -5, L"AB"},
      {false, 41, 0, L"41"},
      {false, 12345, 3, L"12345"},
      {false, 7, 3, L"007"},
      {false, 0, 0, L"0"},
      {false, -42, 0, L"-42"},
      {false, -42, 5, L"-0042"},  // the sign counts toward the width
      {false, INT_MIN, 0, L"-2147483648"},
      {false, INT_MAX, 0, L"2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.hex ? "hex " : "decimal ") << c.value << " width " << c.width);
    EXPECT_EQ(c.hex ? FormatHex(c.value, c.width) : FormatDecimal(c.value, c.width), c.text);
  }
}

TEST(DisplayText, IncrementCounterLabel) {
  struct Case {
    const wchar_t* before;
    const wchar_t* after;
  };
  const Case cases[] = {
      {L"0", L"1"},
      {L"41", L"42"},
      {L"-1", L"0"},
      {L"", L"1"},
      // Past the 32-bit limit the counter wraps and goes on counting.
      {L"2147483647", L"-2147483648"},
  };
  // One window serves all cases, and each case overwrites the label first, so no count carries
  // over.
  test::MemoryWindow window;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "label " << c.before);
    window.TypeText(IDC_COUNT, c.before);
    // An empty label counts as zero, so the first increment shows 1.
    IncrementCounterLabel(window, IDC_COUNT);
    EXPECT_EQ(window.Text(IDC_COUNT), c.after);
  }
  // Only the label named is touched.
  window.TypeText(IDC_ERRORS, L"5");
  IncrementCounterLabel(window, IDC_ERRORS);
  // The second call starts from the text the first one wrote: 5 becomes 6 and then 7.
  IncrementCounterLabel(window, IDC_ERRORS);
  EXPECT_EQ(window.Text(IDC_ERRORS), L"7");
  // This is still the wrapped value from the last table case, which shows that the other label was
  // left alone.
  EXPECT_EQ(window.Text(IDC_COUNT), L"-2147483648");
}

}  // namespace
}  // namespace tarvik
