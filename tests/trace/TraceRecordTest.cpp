/*
 * Checks the conversion of trace records in both directions. MakeFrame builds an adapter report,
 * MakeTraceRecord turns it into a TraceRecord, and the fields are compared with a table. The last
 * test fills records by hand, takes a CanFrame from FrameOf and feeds it to RecordOf, which shows
 * what a file keeps and what it loses.
 */
#include "trace/TraceRecord.h"

#include <gtest/gtest.h>

#include "tests/support/FrameBytes.h"

namespace tarvik::trace {
namespace {

using tarvik::test::Bytes;
using tarvik::test::MakeFrame;

// The frame must hold at least four bytes, as its fourth is passed on. The host time of 42 is what
// the table test expects back.
std::optional<TraceRecord> Make(const Bytes& frame) {
  return MakeTraceRecord(frame.data(), frame[3], 42);
}

TEST(TraceRecordTest, FrameReportsBecomeRecords) {
  struct Case {
    const char* name;
    std::uint8_t command;
    Bytes payload;
    std::uint32_t id;
    std::uint8_t flags;
    std::uint8_t length;
    Bytes data;
    std::uint32_t adapterMs;
  };
  // After byte 0 come hours, minutes, seconds and two bytes of milliseconds: 14:05:09 and 0x01F4 =
  // 500 make 50709500. The identifier is left-aligned in the next four bytes: 0x3FC00000 >> 21 is
  // 0x1FE, and 0xFFFFFFF8 >> 3 is 0x1FFFFFFF.
  const Case cases[] = {
      {"11-bit rx",
       11,
       {0, 0x0E, 5, 9, 0x01, 0xF4, 0x3F, 0xC0, 0, 0, 0x02, 1, 2},
       0x1FE,
       0,
       2,
       {1, 2},
       50709500},
      {"echo is tx",
       12,
       {0, 0x0E, 5, 9, 0x01, 0xF4, 0x3F, 0xC0, 0, 0, 0x02, 1, 2},
       0x1FE,
       kTx,
       2,
       {1, 2},
       50709500},
      {"29-bit",
       11,
       {0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF8, 0x10},
       0x1FFFFFFF,
       kExtended,
       0,
       {},
       1},
      {"remote", 11, {0, 0, 0, 0, 0, 0, 0x3F, 0xC0, 0, 0x04, 0x03}, 0x1FE, kRemote, 3, {}, 0},
      {"claims more than it holds",
       11,
       {0, 0, 0, 0, 0, 0, 0x3F, 0xC0, 0, 0, 0x08, 9, 8},
       0x1FE,
       0,
       8,
       {9, 8},
       0},
      {"no identifier", 11, {0, 1, 2, 3, 0, 0}, 0, kNoIdentifier, 0, {}, 3723000},
      {"no time", 11, {0, 1}, 0, kNoIdentifier | kNoAdapterTime, 0, {}, 0},
  };
  for (const Case& c : cases) {
    const auto record = Make(MakeFrame(c.command, c.payload));
    ASSERT_TRUE(record.has_value()) << c.name;
    EXPECT_EQ(record->hostTimeUs, 42) << c.name;
    EXPECT_EQ(record->id, c.id) << c.name;
    EXPECT_EQ(record->flags, c.flags) << c.name;
    EXPECT_EQ(record->length, c.length) << c.name;
    EXPECT_EQ(record->adapterTimeMs, c.adapterMs) << c.name;
    // The length is what the report claims, present what it carried: 8 against 2 in one case. A
    // wrong count stops the test before the bytes are compared.
    ASSERT_EQ(record->present, c.data.size()) << c.name;
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), record->data.begin())) << c.name;
  }
}

TEST(TraceRecordTest, ErrorReportsAndOthers) {
  const auto error = Make(MakeFrame(13, {1, 2, 3}));
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->Is(kError));
  EXPECT_FALSE(Make(MakeFrame(5, {})).has_value());
  EXPECT_FALSE(Make(MakeFrame(11, {0, 1}, 0x00)).has_value()) << "bad check byte";
}

// What a file holds for a record: the one frame every writer formats.
TEST(TraceRecordTest, TheFrameAFileHolds) {
  struct Case {
    const char* name;
    std::uint32_t id;
    std::uint8_t flags;
    std::uint8_t length;
    std::uint8_t present;
    std::uint8_t frameLength;
    Bytes frameData;
  };
  // A data frame gets the length of the bytes present, a remote frame its claimed length, cut to
  // 8.
  const Case cases[] = {
      {"data", 0x1FE, 0, 2, 2, 2, {1, 2}},
      {"claims 12, carries 8", 0x1FE, kExtended, 12, 8, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"claims 8, carries 2", 0x7FF, 0, 8, 2, 2, {1, 2}},
      {"remote keeps its length, not its bytes", 0x100, kRemote, 3, 3, 3, {}},
      {"remote claims 12", 0x100, kRemote | kExtended, 12, 0, 8, {}},
      {"11-bit identifier above its limit", 0x9FE, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    TraceRecord record;
    record.id = c.id;
    record.flags = c.flags;
    record.length = c.length;
    record.present = c.present;
    // All eight bytes are set whatever present says, so a byte copied too many shows against the
    // zero-padded data below.
    record.data = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::optional<CanFrame> frame = FrameOf(record);
    ASSERT_TRUE(frame.has_value()) << c.name;
    EXPECT_EQ(frame->id, c.id & MaxId(frame->extended)) << c.name;
    EXPECT_EQ(frame->extended, (c.flags & kExtended) != 0) << c.name;
    EXPECT_EQ(frame->remote, (c.flags & kRemote) != 0) << c.name;
    EXPECT_EQ(frame->length, c.frameLength) << c.name;
    std::array<std::uint8_t, kMaxDataLength> data{};
    std::copy(c.frameData.begin(), c.frameData.end(), data.begin());
    EXPECT_EQ(frame->data, data) << c.name;

    // Read back from a file, the frame is the record again as far as the file holds it.
    const TraceRecord back = RecordOf(*frame, 7);
    EXPECT_EQ(back.hostTimeUs, 7) << c.name;
    // A frame has no place for the adapter's clock, so the way back adds kNoAdapterTime; the other
    // flags survive.
    EXPECT_EQ(back.flags, c.flags | kNoAdapterTime) << c.name;
    EXPECT_EQ(FrameOf(back)->data, data) << c.name;
    EXPECT_EQ(back.present, frame->remote ? 0 : frame->length) << c.name;
  }

  TraceRecord error = ErrorRecord(5);
  EXPECT_FALSE(FrameOf(error).has_value());
  // An error has no frame and is still writable; a record cut before its identifier is neither.
  EXPECT_TRUE(IsWritable(error));
  TraceRecord cut;
  cut.flags = kNoIdentifier;
  EXPECT_FALSE(FrameOf(cut).has_value());
  EXPECT_FALSE(IsWritable(cut));
}

}  // namespace
}  // namespace tarvik::trace
