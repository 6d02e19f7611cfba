/*
 * Checks the candump text form of trace records in both directions: a record to its line, a line
 * to its record, and whole texts through the general trace reader and writer. Small builders make
 * the records, and tables pair them with the lines expected. Writing and reading have a table each
 * because they are not mirror images: the reader takes spellings that the writer does not produce,
 * and the direction of a frame is read but not written.
 */
#include "trace/CandumpFormat.h"

#include <gtest/gtest.h>

#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

// The default time is the 1703254800.123456 seen in the expected lines. Claimed length and carried
// bytes are both the size of the list, so a test that needs them to differ changes length
// afterwards. The list must fit the record's data array, as the copy checks no bounds.
TraceRecord Frame(std::uint32_t id, std::uint8_t flags, std::initializer_list<std::uint8_t> data,
                  std::int64_t timeUs = 1703254800123456) {
  TraceRecord r;
  r.hostTimeUs = timeUs;
  r.id = id;
  r.flags = flags;
  r.length = static_cast<std::uint8_t>(data.size());
  r.present = r.length;
  std::copy(data.begin(), data.end(), r.data.begin());
  return r;
}

// The empty list leaves present at 0; only the claimed length is then replaced, as a remote frame
// asks for bytes and carries none.
TraceRecord Remote(std::uint32_t id, std::uint8_t flags, std::uint8_t length) {
  TraceRecord r = Frame(id, flags | kRemote, {});
  r.length = length;
  return r;
}

TraceRecord ErrorReport(std::int64_t timeUs = 1703254800123456) {
  TraceRecord r;
  r.hostTimeUs = timeUs;
  r.flags = kError | kNoIdentifier | kNoAdapterTime;
  return r;
}

TEST(CandumpFormatTest, LinesAsCandumpWritesThem) {
  struct Case {
    const char* name = nullptr;
    TraceRecord record;
    const char* line = nullptr;
  };
  TraceRecord truncated = Frame(0x123, 0, {1, 2, 3});
  truncated.length = 8;  // the report claimed 8 but carried 3
  TraceRecord longClaim = Frame(0x123, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  longClaim.length = 15;
  // Identifier width tells the frame kinds apart: 1FE is written with three digits as an 11-bit
  // identifier and as 000001FE with 29 bits. Seconds are padded to ten digits and the fraction to
  // six, so 1500 microseconds become 0000000000.001500.
  const Case cases[] = {
      {"11-bit", Frame(0x1FE, 0, {1, 2}), "(1703254800.123456) tarvik0 1FE#0102"},
      {"11-bit no data", Frame(0x7, 0, {}), "(1703254800.123456) tarvik0 007#"},
      {"29-bit", Frame(0x1FE, kExtended, {0xAB}), "(1703254800.123456) tarvik0 000001FE#AB"},
      {"29-bit max", Frame(0x1FFFFFFF, kExtended, {1, 2, 3, 4, 5, 6, 7, 8}),
       "(1703254800.123456) tarvik0 1FFFFFFF#0102030405060708"},
      {"remote", Remote(0x123, 0, 0), "(1703254800.123456) tarvik0 123#R"},
      {"remote with length", Remote(0x1F, kExtended, 3), "(1703254800.123456) tarvik0 0000001F#R3"},
      {"error report", ErrorReport(), "(1703254800.123456) tarvik0 20000080#0000000000000000"},
      {"tx echo looks the same", Frame(0x1FE, kTx, {1, 2}), "(1703254800.123456) tarvik0 1FE#0102"},
      {"small time padded", Frame(0x1, 0, {}, 1500), "(0000000000.001500) tarvik0 001#"},
      {"only carried bytes", truncated, "(1703254800.123456) tarvik0 123#010203"},
      {"at most eight", longClaim, "(1703254800.123456) tarvik0 123#0102030405060708"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCandumpLine(c.record), c.line) << c.name;
  }
  EXPECT_EQ(FormatCandumpLine(Frame(0x1FE, 0, {1}), "can1"), "(1703254800.123456) can1 1FE#01");
  // Unlike an error report, this record has no kError beside kNoIdentifier, so there is no line
  // for it: the one function returns an empty string and the other must leave its output
  // untouched.
  TraceRecord noId;
  noId.flags = kNoIdentifier;
  EXPECT_EQ(FormatCandumpLine(noId), "");
  std::string out;
  AppendCandumpLine(out, noId);
  EXPECT_TRUE(out.empty());
}

TEST(CandumpFormatTest, ReadsWhatItWritesAndWhatOthersWrite) {
  struct Case {
    const char* line = nullptr;
    TraceRecord expected;
  };
  // A trailing R or T is the direction and has nothing to do with the R of a remote frame after
  // the #. Fractions are scaled by their digits: .12 is 120000 microseconds, and the seventh digit
  // of .1234567 is dropped. Both error lines give the same record, so the error's own identifier
  // is not kept.
  const Case cases[] = {
      {"(1703254800.123456) tarvik0 1FE#0102", Frame(0x1FE, kNoAdapterTime, {1, 2})},
      {"(1703254800.123456) can0 000001FE#0102030405060708 R",
       Frame(0x1FE, kExtended | kNoAdapterTime, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"(1703254800.123456) vcan0 123#01 T", Frame(0x123, kTx | kNoAdapterTime, {1})},
      {"(1703254800.123456) can0 123#R", Remote(0x123, kNoAdapterTime, 0)},
      {"(1703254800.123456) can0 0000001F#R3", Remote(0x1F, kExtended | kNoAdapterTime, 3)},
      {"(1703254800.123456) can0 20000080#0000000000000000", ErrorReport()},
      {"(1703254800.123456) can0 20000004#0000000000000000", ErrorReport()},
      {"(1703254800.123456) can0 1FE#01.02", Frame(0x1FE, kNoAdapterTime, {1, 2})},
      {"(1703254800.123456) can0 7FF#", Frame(0x7FF, kNoAdapterTime, {})},
      {"(1703254800.1234567) can0 7FF#", Frame(0x7FF, kNoAdapterTime, {})},
      {"(1703254800.12) can0 7FF#", Frame(0x7FF, kNoAdapterTime, {}, 1703254800120000)},
      {"  (0.0)\tcan0  7ff#aB  \r", Frame(0x7FF, kNoAdapterTime, {0xAB}, 0)},
  };
  for (const auto& c : cases) {
    TraceRecord got;
    const char* reason = ParseCandumpLine(c.line, got);
    // The reason is streamed only when the assertion fails, and it is not null then.
    ASSERT_EQ(reason, nullptr) << c.line << ": " << reason;
    EXPECT_EQ(got.hostTimeUs, c.expected.hostTimeUs) << c.line;
    EXPECT_EQ(got.id, c.expected.id) << c.line;
    EXPECT_EQ(got.flags, c.expected.flags) << c.line;
    EXPECT_EQ(got.length, c.expected.length) << c.line;
    EXPECT_EQ(got.present, c.expected.present) << c.line;
    // This compares the whole array, so the bytes after the carried ones must also be those of a
    // fresh record.
    EXPECT_EQ(got.data, c.expected.data) << c.line;
  }
}

TEST(CandumpFormatTest, BadLinesAreRefusedWithAReason) {
  // An identifier has exactly three or eight digits: 1F and 1FEE fail by their width, 800 by its
  // value above 7FF. The time in the last line would still fit 64 bits as microseconds, about
  // 1.2e18, so the limit on seconds is tighter than overflow.
  const char* bad[] = {
      "",
      "1703254800.123456 can0 1FE#01",
      "(1703254800.x) can0 1FE#01",
      "(-1.0) can0 1FE#01",
      "(1.0)",
      "(1.0) can0",
      "(1.0) can0 1FE0102",
      "(1.0) can0 1F#01",
      "(1.0) can0 1FEE#01",
      "(1.0) can0 800#01",
      "(1.0) can0 40000000#01",
      "(1.0) can0 1FE#010",
      "(1.0) can0 1FE#0G",
      "(1.0) can0 1FE#010203040506070809",
      "(1.0) can0 1FE##10102",
      "(1.0) can0 1FE#R9",
      "(1.0) can0 1FE#R12",
      "(1.0) can0 1FE#01 X",
      "(1.0) can0 1FE#01 R extra",
      "(1234567890123.0) can0 1FE#01",
  };
  for (const char* line : bad) {
    TraceRecord got;
    const char* reason = ParseCandumpLine(line, got);
    EXPECT_NE(reason, nullptr) << "accepted: " << line;
  }
}

TEST(CandumpFormatTest, FileReaderCountsSkippedLinesByNumber) {
  const std::string text =
      "(1.000001) can0 100#01\n"
      "garbage\n"
      "\n"
      "(1.000002) can0 101#R2\r\n"
      "(1.000003) can0 1FE#GG\n"
      "(1.000004) can0 20000080#0000000000000000";
  const ReadResult result = ReadTraceText(text, TraceFormat::Candump);
  ASSERT_EQ(result.records.size(), 3U);
  EXPECT_EQ(result.records[0].id, 0x100U);
  EXPECT_EQ(result.records[1].hostTimeUs, 1000002);
  EXPECT_TRUE(result.records[2].Is(kError));
  ASSERT_EQ(result.skippedCount, 2U);
  EXPECT_EQ(result.skipped[0].line, 2U);
  EXPECT_EQ(result.skipped[1].line, 5U);
  EXPECT_EQ(
      DescribeSkipped(result),
      "2 lines skipped: line 2 (no time stamp in parentheses), line 5 (data is not hexadecimal)");
}

TEST(CandumpFormatTest, WriterAndReaderRoundTrip) {
  const TraceRecord records[] = {Frame(0x1FE, 0, {1, 2}),
                                 Frame(0x1FFFFFFF, kExtended, {1, 2, 3, 4, 5, 6, 7, 8}),
                                 Remote(0x321, 0, 4), ErrorReport(), Frame(0, 0, {}, 0)};
  const auto writer = MakeWriter(TraceFormat::Candump);
  std::string out;
  for (const auto& r : records) {
    writer->Write(out, r);
  }
  writer->Note(out, "3 frames not written", 0);  // candump lines have no comment
  writer->Finish(out, 0);
  const ReadResult back = ReadTraceText(out, TraceFormat::Candump);
  EXPECT_EQ(back.skippedCount, 0U);
  ASSERT_EQ(back.records.size(), std::size(records));
  for (std::size_t i = 0; i < back.records.size(); ++i) {
    // Formatted lines are compared because the flags differ: a record read back has
    // kNoAdapterTime, which the frames written here lack.
    EXPECT_EQ(FormatCandumpLine(back.records[i]), FormatCandumpLine(records[i])) << i;
  }
}

}  // namespace
}  // namespace tarvik::trace
