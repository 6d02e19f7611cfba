/*
 * Checks trace filters from their text to their verdict: a filter is parsed and asked about a
 * record made here, or parsing must fail at a given character. Frame makes records with an
 * identifier and ErrorReport one without. Tables of cases drive the loops, and each failure
 * message carries the filter text.
 */
#include "trace/Filter.h"

#include <gtest/gtest.h>

namespace tarvik::trace {
namespace {

TraceRecord Frame(std::uint32_t id, bool extended = false) {
  TraceRecord record;
  record.id = id;
  record.flags = extended ? kExtended : 0;
  return record;
}

TraceRecord ErrorReport() {
  TraceRecord record;
  record.flags = kError | kNoIdentifier | kNoAdapterTime;
  return record;
}

TEST(FilterTest, MatchesIdentifiersRangesAndExclusions) {
  struct Case {
    const char* text;
    std::uint32_t id;
    bool match;
  };
  // With exclusions alone, whatever is not excluded passes, so "!7DF" lets 18DAF110 through. Once
  // an identifier or range is listed, a frame must be in one of them and in no exclusion:
  // "100-1FF,!150" takes 151 but not 150. Both ends of a range belong to it.
  const Case cases[] = {
      {"", 0x7DF, true},
      {"   ", 0x7DF, true},
      {"100-1FF, !7DF", 0x0FF, false},
      {"100-1FF, !7DF", 0x100, true},
      {"100-1FF, !7DF", 0x1FF, true},
      {"100-1FF, !7DF", 0x200, false},
      {"100-1FF, !7DF", 0x7DF, false},
      {"!7DF", 0x7DF, false},
      {"!7DF", 0x7DE, true},
      {"!7DF", 0x18DAF110, true},
      {"100-1FF,!150", 0x150, false},
      {"100-1FF,!150", 0x151, true},
      {"18daf110 7E8", 0x18DAF110, true},
      {"18daf110 7E8", 0x7E8, true},
      {"18daf110 7E8", 0x7E9, false},
      {"1fe;200", 0x200, true},
      {"1 - 3", 0x2, true},
      {"0-1FFFFFFF, !0", 0x0, false},
      {"0-1FFFFFFF, !0", 0x1FFFFFFF, true},
  };
  for (const Case& c : cases) {
    const auto filter = Filter::Parse(std::string_view(c.text));
    ASSERT_TRUE(filter) << c.text;
    // Identifiers above 7FF need more than 11 bits, so those cases use extended frames.
    EXPECT_EQ(filter->Matches(Frame(c.id, c.id > 0x7FF)), c.match)
        << '"' << c.text << "\" id " << std::hex << c.id;
  }
}

TEST(FilterTest, ErrorReportsPassOnlyWithoutInclusions) {
  EXPECT_TRUE(Filter().Matches(ErrorReport()));
  EXPECT_TRUE(Filter::Parse(std::string_view("!7DF"))->Matches(ErrorReport()));
  EXPECT_FALSE(Filter::Parse(std::string_view("100-1FF"))->Matches(ErrorReport()));
}

TEST(FilterTest, BadTextIsAnErrorAtItsPosition) {
  struct Case {
    const char* text;
    std::size_t position;
  };
  // Positions count from 0. In "100, !" the exclamation mark is at 5 and the error at 6, where the
  // identifier should begin; a reversed range is reported at its start.
  const Case cases[] = {
      {"1G0", 1},       // not a digit
      {"100-", 4},      // range without its end
      {"200-100", 0},   // range ending below its start
      {"100, !", 6},    // exclusion without identifier
      {"20000000", 0},  // above 29 bits
      {"100 -x", 5},    //
      {"7DF!", 3},      // no separator before the next term
      {"1-2-3", 3},
  };
  for (const Case& c : cases) {
    FilterError error;
    EXPECT_FALSE(Filter::Parse(std::string_view(c.text), &error)) << c.text;
    EXPECT_EQ(error.position, c.position) << '"' << c.text << "\": " << error.message;
    EXPECT_FALSE(error.message.empty()) << c.text;
  }
  FilterError error;
  // Wide text is counted in the same way: the bad letter is the third character, so 2.
  EXPECT_FALSE(Filter::Parse(std::wstring_view(L"10\u00C40"), &error));
  EXPECT_EQ(error.position, 2U);
  EXPECT_TRUE(Filter::Parse(std::wstring_view(L"100-1FF, !7DF")));
}

}  // namespace
}  // namespace tarvik::trace
