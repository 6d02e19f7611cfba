/*
 * Checks trace filters made from text: which records a filter lets through, and where the parser
 * places the error when the text is wrong. The tables pair a text with a frame and the answer
 * expected, or with an error position. Message names need a database, so the later tests build one
 * from DBC text and hand it to the parser. Throughout, an empty filter passes everything,
 * inclusions are alternatives, an exclusion overrules them, and exclusions alone pass whatever
 * they do not name.
 */
#include "trace/Filter.h"

#include <gtest/gtest.h>

#include <memory>

#include "signals/DbcReader.h"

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
  // Numbers are hexadecimal in either case, and comma, semicolon or blank separates terms. A range
  // includes both its ends: 100-1FF takes 100 and 1FF but neither 0FF nor 200. Blanks around the
  // dash do not split it, so "1 - 3" matches 2.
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
    // The frame kind follows from the value, since an 11-bit identifier ends at 7FF: 18DAF110
    // makes a 29-bit frame, 7E8 an 11-bit one.
    EXPECT_EQ(filter->Matches(Frame(c.id, c.id > 0x7FF)), c.match)
        << '"' << c.text << "\" id " << std::hex << c.id;
  }
}

// candump's masked forms, beside the others: the flags of a 29-bit and of a
// remote frame are tested only by a mask that has them.
TEST(FilterTest, MasksMatchAsCandumpsFiltersDo) {
  struct Case {
    const char* text;
    std::uint32_t id;
    std::uint8_t flags;
    bool match;
  };
  // A frame matches when its bits under the mask equal those of the term: 1FF & 700 is 100, so
  // 100:700 takes 1FF, while 200 & 700 is 200 and fails. A ~ in place of the colon turns the
  // answer round. The top two bits of C00007FF test the 29-bit and remote flags, so 123:C00007FF
  // wants an 11-bit data frame.
  const Case cases[] = {
      {"100:700", 0x100, 0, true},
      {"100:700", 0x1FF, 0, true},
      {"100:700", 0x200, 0, false},
      {"100:700", 0x100, kExtended, true},  // the mask does not test the flag
      {"0x123:0x7FF", 0x123, 0, true},
      {"123:7FF", 0x124, 0, false},
      {"7DF~7FF", 0x7DF, 0, false},
      {"7DF~7FF", 0x7E8, 0, true},
      {"123:C00007FF", 0x123, 0, true},
      {"123:C00007FF", 0x123, kExtended, false},
      {"123:C00007FF", 0x123, kRemote, false},
      {"00000123:C00007FF", 0x123, kExtended, true},  // eight digits: 29-bit
      {"00000123:C00007FF", 0x123, 0, false},
      {"18FEF100:1FFFFFFF", 0x18FEF100, kExtended, true},
      {"18FEF100:1FFFFFFF", 0x18FEF101, kExtended, false},
      {"123:FFFFFFFF", 0x123, 0, true},  // the error flag is left out
      {"7E8, 100:700", 0x7E8, 0, true},  // inclusions: any one
      {"100:700, !150", 0x150, 0, false},
      {"!100:700", 0x150, 0, false},
      {"!100:700", 0x250, 0, true},
  };
  for (const Case& c : cases) {
    const auto filter = Filter::Parse(std::string_view(c.text));
    ASSERT_TRUE(filter) << c.text;
    TraceRecord record = Frame(c.id);
    // Flags come from the case and not from the size of the identifier, so that 100 can also be
    // tried as a 29-bit frame.
    record.flags = c.flags;
    EXPECT_EQ(filter->Matches(record), c.match)
        << '"' << c.text << "\" id " << std::hex << c.id << " flags " << int{c.flags};
    // MatchesId takes identifier and flags without a record and must give the same answer as
    // Matches.
    EXPECT_EQ(filter->MatchesId(c.id, true, c.flags), c.match) << c.text;
  }
  // Nothing() is the opposite of an empty text, which passes every frame.
  EXPECT_FALSE(Filter::Nothing().Matches(Frame(0x100)));
  EXPECT_FALSE(Filter::Nothing().PassesAll());
}

// An error report has no identifier, so it can neither meet an inclusion nor be hit by an
// exclusion.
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
  // Positions count from 0 and point at the character that cannot be read, or at the start of a
  // term that is wrong as a whole: 200-100 reads well but runs backwards, so it gives 0. Where
  // something is still expected, the position is just past the text, as 4 for "100-". No blank may
  // follow the colon of a mask.
  const Case cases[] = {
      {"1G0", 1},       // not a digit
      {"100-", 4},      // range without its end
      {"200-100", 0},   // range ending below its start
      {"100, !", 6},    // exclusion without identifier
      {"20000000", 0},  // above 29 bits
      {"100 -x", 5},    //
      {"7DF!", 3},      // no separator before the next term
      {"1-2-3", 3},
      {"123:", 4},           // mask expected
      {"123: 7FF", 4},       //
      {"123:7FG", 6},        //
      {"123:100000000", 4},  // mask above 32 bits
      {"1000000000:7FF", 0},
      {"123:7FF-200", 7},  // a masked term is no range
      {"0x", 1},
  };
  for (const Case& c : cases) {
    // A fresh error for each case keeps a position from an earlier text out of the comparison.
    FilterError error;
    EXPECT_FALSE(Filter::Parse(std::string_view(c.text), &error)) << c.text;
    EXPECT_EQ(error.position, c.position) << '"' << c.text << "\": " << error.message;
    EXPECT_FALSE(error.message.empty()) << c.text;
  }
  FilterError error;
  EXPECT_FALSE(Filter::Parse(std::wstring_view(L"10\u00C40"), &error));
  EXPECT_EQ(error.position, 2U);
  EXPECT_TRUE(Filter::Parse(std::wstring_view(L"100-1FF, !7DF")));
}

// Message names of a database beside the identifiers: a name, a pattern, "!"
// to exclude, in any case; a J1939 message found by its parameter group as
// the decoder finds it (an exact identifier winning); a term of hexadecimal
// digits stays an identifier, and in quotes is a name.
constexpr char kNamesDbc[] =
    "VERSION \"\"\n"
    "BO_ 256 EngineData: 8 X\n"
    "BO_ 257 DiagRequest: 8 X\n"
    "BO_ 258 DiagResponse: 8 X\n"
    "BO_ 291 ABC: 8 X\n"
    "BO_ 2566844672 CCVS: 8 X\n"
    "BO_ 2566844842 Other: 8 X\n"
    "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
    "BA_ \"VFrameFormat\" BO_ 2566844672 3;\n";

// DBC text gives identifiers in decimal, with bit 31 set for 29-bit ones: 256 is 100, and
// 2566844672 is 98FEF100, which stands for the extended identifier 18FEF100. The second long
// number differs only in its last byte, AA.
std::shared_ptr<const signals::Database> NamesDatabase() {
  signals::LoadResult loaded = signals::ParseDbc(kNamesDbc);
  EXPECT_TRUE(loaded.database) << loaded.error;
  // A slip in the DBC text shows up here instead of as a puzzling mismatch in a filter case.
  EXPECT_TRUE(loaded.database->problems.empty());
  return std::make_shared<const signals::Database>(std::move(*loaded.database));
}

TEST(FilterTest, MessageNamesMatchTheFramesTheDecoderFindsForThem) {
  const auto database = NamesDatabase();
  struct Case {
    const char* text;
    std::uint32_t id;
    bool extended;
    bool match;
  };
  // A pattern stands for the messages of the database and not for all identifiers, so "*" takes
  // 123 but not 7FF. 0CFEF1FE differs from 18FEF100 in priority and source address, yet both carry
  // group FEF1, hence CCVS. 18FEF1AA is in that group too but belongs to Other, so a filter on
  // CCVS must not show it. Quotes turn ABC from identifier ABC into the message at 123.
  const Case cases[] = {
      {"EngineData", 0x100, false, true},
      {"EngineData", 0x101, false, false},
      {"EngineData", 0x100, true, false},  // 29-bit 00000100 is no message
      {"enginedata", 0x100, false, true},
      {"E?gineData", 0x100, false, true},
      {"Diag*", 0x101, false, true},
      {"Diag*", 0x102, false, true},
      {"Diag*", 0x100, false, false},
      {"*Data", 0x100, false, true},
      {"Diag*, !DiagResponse", 0x101, false, true},
      {"Diag*, !DiagResponse", 0x102, false, false},
      {"!Diag*", 0x100, false, true},
      {"!Diag*", 0x101, false, false},
      {"!Diag*", 0x7FF, false, true},
      {"*", 0x7FF, false, false},
      {"*", 0x123, false, true},
      {"EngineData 3E8", 0x3E8, false, true},
      {"EngineData 3E8", 0x100, false, true},
      {"EngineData 3E8", 0x101, false, false},
      {"100-1FF, !Diag?equest", 0x101, false, false},
      {"100-1FF, !Diag?equest", 0x150, false, true},
      {"ABC", 0xABC, true, true},  // hexadecimal digits: the identifier
      {"ABC", 0x123, false, false},
      {"\"ABC\"", 0x123, false, true},
      {"!\"ABC\"", 0x123, false, false},
      {"\"ABC\"", 0xABC, true, false},
      {"CCVS", 0x18FEF100, true, true},
      {"CCVS", 0x0CFEF1FE, true, true},   // its group from another source
      {"CCVS", 0x18FEF1AA, true, false},  // Other's own identifier wins
      {"Other", 0x18FEF1AA, true, true},
      {"CCVS", 0x100, false, false},
  };
  for (const Case& c : cases) {
    FilterError error;
    const auto filter = Filter::Parse(std::string_view(c.text), &error, database);
    ASSERT_TRUE(filter) << c.text << ": " << error.message;
    EXPECT_EQ(filter->Matches(Frame(c.id, c.extended)), c.match)
        << '"' << c.text << "\" id " << std::hex << c.id;
  }
  // Names follow the same rule for error reports as identifiers do: including one keeps the
  // reports out, excluding one lets them through.
  EXPECT_FALSE(
      Filter::Parse(std::string_view("EngineData"), nullptr, database)->Matches(ErrorReport()));
  EXPECT_TRUE(
      Filter::Parse(std::string_view("!EngineData"), nullptr, database)->Matches(ErrorReport()));
  EXPECT_TRUE(Filter::Parse(std::wstring_view(L"Diag*"), nullptr, database)->Matches(Frame(0x101)));
}

TEST(FilterTest, ANameThatMatchesNothingIsAnErrorAtTheName) {
  const auto database = NamesDatabase();
  struct Case {
    const char* text;
    bool withDatabase;
    std::size_t position;
    bool unresolved;
    const char* message;
  };
  // The unresolved flag is set when the text is well formed but its name finds no message, or
  // there is no database to look in; mistakes in the text itself leave it false. The position is
  // that of the name, so "100, !Nope*" gives 6, after the exclamation mark. Even with a database,
  // 1G0 is a bad number and not a name.
  const Case cases[] = {
      {"Engine", true, 0, true, "no message Engine in the database"},
      {"100, !Nope*", true, 6, true, "no message matches Nope*"},
      {"EngineData", false, 0, true, "no database is loaded for the name EngineData"},
      {"\"ABC", true, 4, false, "closing quote expected"},
      {"\"\"", true, 0, false, "message name expected"},
      {"EngineData-1", true, 10, false, "separator expected"},
      {"1G0", true, 1, false, "not a hexadecimal digit"},
  };
  for (const Case& c : cases) {
    FilterError error;
    EXPECT_FALSE(
        Filter::Parse(std::string_view(c.text), &error, c.withDatabase ? database : nullptr))
        << c.text;
    EXPECT_EQ(error.position, c.position) << c.text;
    EXPECT_EQ(error.unresolved, c.unresolved) << c.text;
    // Messages are compared in full here, so rewording one in the parser means changing this
    // table.
    EXPECT_EQ(error.message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace tarvik::trace
