/*
 * Checks the trace file formats from both sides: records are put through a writer and the text or
 * bytes compared exactly, and text is put through the reader and the resulting records compared. A
 * writer keeps state between calls and appends to one string, so the order is Write and Note as
 * things happen, then Finish for the closing lines. The ASC writer takes its header date, and the
 * zero of its time stamps, from the first frame. The reader returns the good records together with
 * the lines it turned down, and the tests check both lists. FormatCandumpLine serves as a compact
 * way to compare a record's time, channel, identifier and data at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "trace/CandumpFormat.h"
#include "trace/Convert.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

// Builds a record whose length and present count both equal the bytes given, on the default
// channel. The copy does no bounds check, so data must fit in the record's array. A remote frame
// that asks for bytes needs its length set afterwards, since it carries none.
TraceRecord Frame(std::int64_t timeUs, std::uint32_t id, std::uint8_t flags,
                  std::initializer_list<std::uint8_t> data) {
  TraceRecord r;
  r.hostTimeUs = timeUs;
  r.id = id;
  r.flags = flags;
  r.length = static_cast<std::uint8_t>(data.size());
  r.present = r.length;
  std::copy(data.begin(), data.end(), r.data.begin());
  return r;
}

TEST(FormatsTest, FormatByExtension) {
  struct Case {
    const char* path = nullptr;
    std::optional<TraceFormat> format;
  };
  // Case does not matter, and only the last extension counts: the dot in "dir.x" is passed over,
  // and "a.log.txt" is no log. A bare "log" without a dot has no extension.
  const Case cases[] = {
      {"a.log", TraceFormat::Candump}, {"dir.x/B.LOG", TraceFormat::Candump},
      {"a.asc", TraceFormat::Asc},     {"a.pcapng", TraceFormat::Pcapng},
      {"a.CSV", TraceFormat::Csv},     {"a.Blf", TraceFormat::Blf},
      {"a.pcap", std::nullopt},        {"log", std::nullopt},
      {"a.log.txt", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatForPath(c.path), c.format) << c.path;
  }
  EXPECT_TRUE(CanRead(TraceFormat::Candump));
  EXPECT_TRUE(CanRead(TraceFormat::Asc));
  EXPECT_FALSE(CanRead(TraceFormat::Pcapng));
  EXPECT_FALSE(CanRead(TraceFormat::Csv));
  EXPECT_TRUE(CanRead(TraceFormat::Blf));
  // These lists go word for word into Convert's error messages, which ConvertRefusesUnknownFormats
  // checks, so a new format or another order changes both tests.
  EXPECT_EQ(WritableExtensions(), ".log, .asc, .pcapng, .csv, .blf");
  EXPECT_EQ(ReadableExtensions(), ".log, .asc, .blf");
}

class AscTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // ASC date lines name no time zone, so the expected microsecond values hold only with the zone
    // pinned. tzset makes the C library take up the new TZ, which applies to the whole process and
    // stays set after these tests.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(AscTest, WritesHeaderFramesNoteAndEnd) {
  const auto writer = MakeWriter(TraceFormat::Asc);
  std::string out;
  // The header date has milliseconds only, so it is cut to .123 and the remaining 456 us become
  // this frame's stamp, 0.000456. The next frame, at .124000, is then 0.001000 after the header.
  writer->Write(out, Frame(1703254800123456, 0x1FE, 0, {1, 2}));
  writer->Write(out, Frame(1703254800124000, 0x1FE, kExtended | kTx, {}));
  TraceRecord remote = Frame(1703254800125000, 0x321, kRemote, {});
  // Length 3 with no bytes present: the writer must print "r 3" and no data.
  remote.length = 3;
  writer->Write(out, remote);
  TraceRecord error;
  error.hostTimeUs = 1703254801000000;
  error.flags = kError | kNoIdentifier;
  writer->Write(out, error);
  writer->Write(out, Frame(1703254700000000, 0x1, 0, {}));  // clock stepped back
  writer->Note(out, "12 frames not written", 1703254801000000);
  writer->Finish(out, 1703254801000000);
  EXPECT_EQ(out,
            "date Fri Dec 22 02:20:00.123 pm 2023\n"
            "base hex  timestamps absolute\n"
            "internal events logged\n"
            "Begin Triggerblock Fri Dec 22 02:20:00.123 pm 2023\n"
            "   0.000000 Start of measurement\n"
            "   0.000456 1  1FE             Rx   d 2 01 02\n"
            "   0.001000 1  1FEx            Tx   d 0\n"
            "   0.002000 1  321             Rx   r 3\n"
            "   0.877000 1  ErrorFrame\n"
            "   0.000000 1  1               Rx   d 0\n"
            "// 12 frames not written\n"
            "// 1 frame was earlier than the first and is written at 0.000000\n"
            "End TriggerBlock\n");
  // Reading back must give five records and no bad lines, so the start line, the // notes and the
  // end line are accepted without becoming records.
  const ReadResult back = ReadTraceText(out, TraceFormat::Asc);
  EXPECT_EQ(back.skippedCount, 0U) << DescribeSkipped(back);
  ASSERT_EQ(back.records.size(), 5U);
  EXPECT_EQ(back.records[0].hostTimeUs, 1703254800123456);
  EXPECT_EQ(FormatCandumpLine(back.records[2]), "(1703254800.125000) tarvik0 321#R3");
  EXPECT_TRUE(back.records[1].Is(kTx));
  EXPECT_TRUE(back.records[3].Is(kError));
}

TEST_F(AscTest, EmptyRecordingIsStillAFile) {
  const auto writer = MakeWriter(TraceFormat::Asc);
  std::string out;
  // With no frame written, Finish has to produce the header itself, dated by the time passed to
  // it. Time 0 is midnight, which the 12-hour clock writes as 12:00:00.000 am.
  writer->Finish(out, 0);
  EXPECT_EQ(out.substr(0, 37), "date Thu Jan 01 12:00:00.000 am 1970\n");
  EXPECT_NE(out.find("End TriggerBlock\n"), std::string::npos);
}

TEST_F(AscTest, ReadsOtherWritersVariants) {
  const std::string text =
      "date Dec 22 14:20:00 2023\n"
      "base dec  timestamps relative\n"
      "no internal events logged\n"
      "// version 9.0.0\n"
      "   1.000000 1  510             Rx   d 2 1 255  Length = 0 BitCount = 64 ID = 510\n"
      "   0.500000 1  291x            Tx   r\n"
      "   0.500000 CAN 1 Status:chip status error active\n"
      "   0.500000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
      "   0.500000 CANFD   1 Rx        123                                   1 0 8  8 01 02 03 04 "
      "05 06 07 08\n"
      "   0.500000 1  2048            Rx   d 1 00\n"
      "   0.500000 1  12              Rx   d 2 01\n"
      "   0.500000 1  12              Rx   d 9 01 02 03 04 05 06 07 08 09\n"
      "   0.500000 1  12              Rx   q 1 00\n"
      "   0.500000 1  12              Rx   d 1 256\n"
      "   0.500000 1  12              Up   d 1 00\n"
      "garbage\n"
      "   0.500000 1  ErrorFrame\n";
  const ReadResult r = ReadTraceText(text, TraceFormat::Asc);
  ASSERT_EQ(r.records.size(), 3U);
  // The base is decimal here, for data as well as identifiers: 510 is 1FE, and the bytes 1 255 are
  // 01 FF. The text after the data is ignored.
  EXPECT_EQ(FormatCandumpLine(r.records[0]), "(1703254801.000000) tarvik0 1FE#01FF");
  // 291x is 0x123 with the extended mark, which candump shows by eight digits. An "r" without a
  // number gives a remote frame of length 0.
  EXPECT_EQ(FormatCandumpLine(r.records[1]), "(1703254801.500000) tarvik0 00000123#R");
  EXPECT_TRUE(r.records[1].Is(kTx));
  // Relative times add up over every timed line, frames or not.
  EXPECT_EQ(r.records[2].hostTimeUs, 1703254806500000);
  // The stamp above is 1.0 s plus eleven steps of 0.5 s, 6.5 s after the date: status, statistic
  // and rejected lines move the clock too, while "garbage" has no time to add.
  EXPECT_TRUE(r.records[2].Is(kError));
  const std::size_t lines[] = {9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(r.skippedCount, std::size(lines)) << DescribeSkipped(r);
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(r.skipped[i].line, lines[i]) << r.skipped[i].reason;
  }
}

// Windows editors save UTF-8 with a byte order mark before the first line;
// that line is the file's first frame or its date, not a bad line.
TEST_F(AscTest, AByteOrderMarkIsNotPartOfTheFirstLine) {
  const ReadResult log = ReadTraceText(
      "\xEF\xBB\xBF(1.000000) can0 123#11\r\n(2.000000) can0 124#\r\n", TraceFormat::Candump);
  EXPECT_EQ(log.skippedCount, 0U) << DescribeSkipped(log);
  ASSERT_EQ(log.records.size(), 2U);
  EXPECT_EQ(FormatCandumpLine(log.records[0]), "(0000000001.000000) tarvik0 123#11");

  // The byte order mark is a literal of its own because a hex escape takes every hex digit that
  // follows: the "da" of "date" would otherwise become part of \xBF.
  const ReadResult asc = ReadTraceText(
      "\xEF\xBB\xBF"
      "date Fri Dec 22 02:20:00.123 pm 2023\r\n"
      "base hex  timestamps absolute\r\n"
      "   0.000456 1  1FE             Rx   d 1 01\r\n",
      TraceFormat::Asc);
  EXPECT_EQ(asc.skippedCount, 0U) << DescribeSkipped(asc);
  ASSERT_EQ(asc.records.size(), 1U);
  EXPECT_EQ(asc.records[0].hostTimeUs, 1703254800123456);
}

// The date lines other writers give: German CANoe's month names, in UTF-8
// and in the Windows code page it saves in.
TEST_F(AscTest, ReadsTheDatesOfOtherWriters) {
  struct Case {
    const char* date;
    std::int64_t timeUs;
  };
  // The last three cases sit around a new year: 11:59:59.999 pm must equal 23:59:59.999, and
  // 12:00:00 am must be the first moment of the new day, 1 ms later, not noon.
  const Case cases[] = {
      {"date Mi M\xC3\xA4r 13 09:05:00.5 2024", 1710320700500000},
      {"date Mi M\xE4r 13 09:05:00 2024", 1710320700000000},
      {"date Di Dez 31 23:59:59.999 2024", 1735689599999000},
      {"date Tue Dec 31 11:59:59.999 pm 2024", 1735689599999000},
      {"date Wed Jan 01 12:00:00 am 2025", 1735689600000000},
  };
  for (const auto& c : cases) {
    const ReadResult r = ReadTraceText(
        std::string(c.date) + "\n   0.000000 1  1               Rx   d 0\n", TraceFormat::Asc);
    ASSERT_EQ(r.records.size(), 1U) << c.date;
    EXPECT_EQ(r.records[0].hostTimeUs, c.timeUs) << c.date;
  }
}

// Relative times add up line by line; past the year 9999 (which no date line
// names, and a little further on no time holds) a line is a bad one, not a
// time that wraps to before the one above it.
TEST_F(AscTest, RelativeTimesThatAddUpPastTheYear9999AreSkipped) {
  std::string text = "base hex  timestamps relative\n";
  for (int i = 0; i < 12; ++i) {
    text += "99999999999.000000 1  123             Rx   d 0\n";  // 3,170 years
  }
  const ReadResult r = ReadTraceText(text, TraceFormat::Asc);
  ASSERT_EQ(r.records.size(), 2U);
  EXPECT_EQ(r.records[1].hostTimeUs, 2 * std::int64_t{99999999999} * 1000000);
  ASSERT_EQ(r.skippedCount, 10U);
  EXPECT_EQ(r.skipped[0].line, 4U);
  EXPECT_EQ(r.skipped[0].reason, "time stamp after the year 9999");
}

TEST(FormatsTest, CsvHasAHeaderRow) {
  const auto writer = MakeWriter(TraceFormat::Csv);
  std::string out;
  writer->Write(out, Frame(1500000, 0x1FE, 0, {1, 2}));
  writer->Write(out, Frame(2000000, 0x18FEF100, kExtended | kTx, {0xAA}));
  // kNoIdentifier leaves the id column empty rather than 0, which would be a valid identifier. The
  // channel number becomes the suffix of the interface name, here tarvik2.
  TraceRecord error;
  error.flags = kError | kNoIdentifier;
  error.channel = 2;
  writer->Write(out, error);
  writer->Finish(out, 0);
  EXPECT_EQ(out,
            "time,id,extended,remote,error,direction,length,data,channel\n"
            "1.500000,1FE,0,0,0,Rx,2,01 02,tarvik0\n"
            "2.000000,18FEF100,1,0,0,Tx,1,AA,tarvik0\n"
            "0.000000,,0,0,1,Rx,0,,tarvik2\n");
}

TEST(FormatsTest, PcapngFrameBytes) {
  const auto writer = MakeWriter(TraceFormat::Pcapng);
  std::string out;
  writer->Write(out, Frame(0x0000000100000002, 0x1FE, kExtended, {1, 2}));
  // Section header (28 bytes + userappl option 12 + end 4), interface (20 + name 12 + tsresol 8 +
  // end 4).
  const std::size_t epb = 44 + 44;
  // Stops the test before byte() reads past the end: 28 bytes of packet header and 16 of frame
  // must follow the first two blocks.
  ASSERT_GE(out.size(), epb + 28 + 16);
  const auto byte = [&](std::size_t i) {
    // Goes through unsigned char because plain char may be signed, and 0x80 would then widen to
    // 0xFFFFFF80.
    return static_cast<unsigned>(static_cast<unsigned char>(out[i]));
  };
  EXPECT_EQ(byte(0), 0x0AU);
  EXPECT_EQ(byte(44 + 8), 227U);  // link type
  EXPECT_EQ(byte(epb), 6U);       // enhanced packet
  EXPECT_EQ(byte(epb + 12), 1U);  // time high word
  EXPECT_EQ(byte(epb + 16), 2U);  // time low word
  // The identifier is big-endian with its top bit marking an extended frame, unlike the block
  // fields, whose low byte comes first. The data is padded with zeros to eight bytes, so the frame
  // is 16 bytes long even with two in use.
  const unsigned frame[] = {0x80, 0x00, 0x01, 0xFE, 2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(byte(epb + 28 + i), frame[i]) << i;
  }
}

TEST(FormatsTest, ConvertRefusesUnknownFormats) {
  EXPECT_NE(Convert("in.pcapng", "out.log").error.find("only .log, .asc, .blf files can be read"),
            std::string::npos);
  EXPECT_NE(Convert("in.log", "out.txt").error.find("must end in .log, .asc, .pcapng, .csv, .blf"),
            std::string::npos);
  // Both extensions are fine here, so Convert gets as far as opening the input, and the message
  // names the path. The two cases above are refused by extension.
  EXPECT_NE(Convert("/nonexistent/in.log", "out.asc").error.find("cannot open /nonexistent/in.log"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvik::trace
