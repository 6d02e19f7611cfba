/*
 * Checks how a received frame becomes a DecodedReport and then the time, identifier and data
 * texts. MakeFrame builds the bytes, Decode passes them to DecodeReportFrame, and MakeReportTexts
 * turns the report into text, both as a returned value and into an object the caller keeps.
 * DecodedReport::data points into the frame, so the frame must outlive the report.
 */
#include <gtest/gtest.h>

#include <string>

#include "can/Report.h"
#include "tests/support/FrameBytes.h"
#include "ui/DisplayText.h"

namespace tarvik {
namespace {

using test::Bytes;
using test::MakeFrame;
using Kind = DecodedReport::Kind;

// Takes the length from the frame's own byte 3, so the frame must hold at least four bytes.
DecodedReport Decode(const Bytes& frame) {
  return DecodeReportFrame(frame.data(), frame[3]);
}

TEST(Report, FrameReportsBecomeTheirTexts) {
  struct Case {
    const char* name;
    std::uint8_t command;
    Bytes payload;
    const wchar_t* time;
    const wchar_t* id;
    const wchar_t* data;
  };
  // Payload bytes 1 to 5 give the time: 0E 05 09 01F4 is 14:05:09.500. Bytes 6 to 9 give the
  // identifier, high byte first, and bit 0x10 of byte 10 selects its form: without it the top 11
  // bits count, 3FC00000 >> 21 = 1FE; with it the top 29, 00000FF0 >> 3 = 1FE. The low four bits
  // of byte 10 are the data length, of which at most eight bytes are shown.
  const Case cases[] = {
      {"11-bit, report A",
       11,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02},
       L"14:05:09.500",
       L"1FE",
       L"01 02"},
      {"11-bit, report B",
       12,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02},
       L"14:05:09.500",
       L"1FE",
       L"01 02"},
      {"29-bit",
       11,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x00, 0x00, 0x0F, 0xF0, 0x12, 0x01, 0x02},
       L"14:05:09.500",
       L"1FE",
       L"01 02"},
      {"eight bytes",
       11,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00, 0x08, 0x11, 0x22, 0x33, 0x44,
        0x55, 0x66, 0x77, 0x88},
       L"0:00:00.000",
       L"1FE",
       L"11 22 33 44 55 66 77 88"},
      {"no data",
       11,
       {0x00, 0x01, 0x02, 0x03, 0x00, 0x07, 0x3F, 0xC0, 0x00, 0x00, 0x00},
       L"1:02:03.007",
       L"1FE",
       L""},
      {"largest 29-bit identifier",
       12,
       {0x00, 0x17, 0x3B, 0x3B, 0x03, 0xE7, 0xFF, 0xFF, 0xFF, 0xF8, 0x10},
       L"23:59:59.999",
       L"1FFFFFFF",
       L""},
      {"minute 60",
       11,
       {0x00, 0x0E, 0x3C, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02},
       L"---:--:--.---",
       L"1FE",
       L"01 02"},
      {"remote frame, shown like data",
       11,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x04, 0x01, 0xAA},
       L"14:05:09.500",
       L"1FE",
       L"AA"},
      // Payloads shorter than their fields: nothing past the payload is read.
      {"no time",
       11,
       {0x00, 0x0E, 0x05},
       L"---:--:--.---",
       L"--------",
       L"-- -- -- -- -- -- -- --"},
      {"no identifier",
       11,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0},
       L"14:05:09.500",
       L"--------",
       L"-- -- -- -- -- -- -- --"},
      {"fewer data bytes than said",
       11,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x08, 0x01, 0x02},
       L"14:05:09.500",
       L"1FE",
       L"01 02"},
      {"length above eight",
       11,
       {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x0F,
        1,    2,    3,    4,    5,    6,    7,    8,    9,    10},
       L"14:05:09.500",
       L"1FE",
       L"01 02 03 04 05 06 07 08"},
  };
  // Declared outside the loop so that short results follow longer ones: "no data" comes right
  // after "eight bytes", where leftover text would show.
  ReportTexts reused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = MakeFrame(c.command, c.payload);
    const DecodedReport report = Decode(frame);
    ASSERT_EQ(report.kind, Kind::Frame);
    const ReportTexts texts = MakeReportTexts(report);
    EXPECT_EQ(texts.time, c.time);
    EXPECT_EQ(texts.id, c.id);
    EXPECT_EQ(texts.data, c.data);
    // One set of texts reused from case to case keeps nothing of the last one.
    MakeReportTexts(report, reused);
    EXPECT_EQ(reused.time, c.time);
    EXPECT_EQ(reused.id, c.id);
    EXPECT_EQ(reused.data, c.data);
  }
}

TEST(Report, DataPointsIntoTheFrameAndStaysInsideThePayload) {
  const Bytes frame =
      MakeFrame(11, {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x05, 0xAB});
  const DecodedReport report = Decode(frame);
  // The payload has 12 bytes and the data starts at its byte 11, so one of the five announced
  // bytes is present. With the four header bytes in front, that is frame offset 15.
  EXPECT_EQ(report.dataLength, 5);
  EXPECT_EQ(report.dataPresent, 1);
  EXPECT_EQ(report.data, frame.data() + 15);
}

TEST(Report, KindsByCommandAndCheck) {
  struct Case {
    const char* name;
    Bytes frame;
    Kind kind;
  };
  // Byte 3 of this frame is 3, so the length 2 passed with it below contradicts the frame.
  Bytes mismatched = MakeFrame(11, {1, 2, 3});
  const Case cases[] = {
      {"error report, no payload", MakeFrame(13, {}), Kind::Error},
      {"error report with payload", MakeFrame(13, {0xFF, 0x00, 0x12}), Kind::Error},
      {"code 05", MakeFrame(5, {0x00, 0x0E}), Kind::Ignored},
      {"code 0E", MakeFrame(0x0E, {}), Kind::Ignored},
      {"frame report, wrong check byte",
       MakeFrame(11, {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x00}, 0x42),
       Kind::Corrupted},
      {"error report, wrong check byte", MakeFrame(13, {}, 0x00), Kind::Corrupted},
  };
  // A wrong check byte outweighs the command: 11 and 13 then give Corrupted instead of Frame and
  // Error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.frame).kind, c.kind);
  }
  // A length that is not the frame's own byte 3 is not trusted.
  EXPECT_EQ(DecodeReportFrame(mismatched.data(), 2).kind, Kind::Corrupted);
}

}  // namespace
}  // namespace tarvik
