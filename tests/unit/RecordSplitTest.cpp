// The record dialog's "Split at" fields: which texts are numbers, and the
// texts limits are shown as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trace/SplitFiles.h"
#include "ui/RecordSplit.h"

namespace tarvik {
namespace {

// Cuts each wide character down to a char, so only ASCII text survives. That is enough here, as it
// only labels failures.
std::string Narrow(const std::wstring& text) {
  return {text.begin(), text.end()};
}

TEST(RecordSplit, FieldsTakeDecimalNumbersFromZeroToAMillion) {
  struct Case {
    const wchar_t* text = nullptr;
    std::optional<double> number;
  };
  // Empty braces mean no number, which differs from 0.0: blank text is a valid zero. The upper
  // bound is inclusive, so 1000000 passes and 1000000.1 does not.
  for (const Case& c : {
           Case{L"", 0.0},        Case{L"  ", 0.0},       Case{L"0", 0.0},     Case{L"100", 100.0},
           Case{L" 2\t", 2.0},    Case{L"0.5", 0.5},      Case{L".5", 0.5},    Case{L"5.", 5.0},
           Case{L"1000000", 1e6}, Case{L"1000000.1", {}}, Case{L"-1", {}},     Case{L"+1", {}},
           Case{L"1e3", {}},      Case{L"1,5", {}},       Case{L".", {}},      Case{L"1.2.3", {}},
           Case{L"nan", {}},      Case{L"1 2", {}},       Case{L"\uFF11", {}},  // a full-width
                                                                                // digit
       }) {
    EXPECT_EQ(SplitFieldNumber(c.text), c.number) << Narrow(c.text);
  }
}

TEST(RecordSplit, LimitsAndFieldsGoBothWays) {
  struct Case {
    RecordSplit fields;
    std::uint64_t bytes = 0;
    std::int64_t us = 0;
    RecordSplit shown;
  };
  // A megabyte is 1,000,000 bytes and a minute 60,000,000 microseconds, so 0.001 MB gives 1000 and
  // 1.3 minutes 78,000,000. The shown text can differ from the typed one: " 1.30 " returns as
  // "1.3", and "0" as an empty field, because a zero limit is shown blank.
  for (const Case& c : {
           Case{{L"100", L"0.5"}, 100'000'000, 30'000'000, {L"100", L"0.5"}},
           Case{{L"", L"60"}, 0, 3'600'000'000, {L"", L"60"}},
           Case{{L"0.001", L"0"}, 1000, 0, {L"0.001", L""}},
           Case{{L" 1.30 ", L"1.3"}, 1'300'000, 78'000'000, {L"1.3", L"1.3"}},
       }) {
    const trace::SplitLimits limits = SplitLimitsOfFields(c.fields);
    EXPECT_EQ(limits.maxBytes, c.bytes) << Narrow(c.fields.megabytes);
    EXPECT_EQ(limits.maxDurationUs, c.us) << Narrow(c.fields.minutes);
    EXPECT_EQ(RecordSplitOf(limits), c.shown) << Narrow(c.fields.megabytes);
  }
  // An empty result means both fields are numbers; otherwise the message quotes the bad field with
  // its unit.
  EXPECT_EQ(RecordSplitError({L"1", L"2"}), L"");
  EXPECT_NE(RecordSplitError({L"x", L"2"}).find(L"\"x\" MB"), std::wstring::npos);
  EXPECT_NE(RecordSplitError({L"1", L"-2"}).find(L"\"-2\" minutes"), std::wstring::npos);
}

}  // namespace
}  // namespace tarvik
