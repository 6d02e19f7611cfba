// What Tarvik writes, read by tools nobody here wrote: python-can's readers,
// can-utils' log2asc and asc2log, tshark. And files those tools write, read by
// Tarvik. Every frame's identifier, flags, data and time is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "ClientTools.h"
#include "base/TextAppend.h"
#include "trace/CandumpFormat.h"
#include "trace/Convert.h"
#include "trace/FileSink.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

using testing::Lines;
using testing::MissingPythonCan;
using testing::MissingTool;
using testing::PythonCanLine;
using testing::ScriptPath;
using testing::TempDir;

// A length of 0xFF stands for "as many as there are data bytes". Any other value is taken as
// given, so a remote frame can ask for 4 bytes and hold none: length 4, present 0. The copy does
// not check bounds, so the data must fit the record's array.
TraceRecord Frame(std::int64_t timeUs, std::uint32_t id, std::uint8_t flags,
                  std::initializer_list<std::uint8_t> data, std::uint8_t length = 0xFF) {
  TraceRecord r;
  r.hostTimeUs = timeUs;
  r.id = id;
  r.flags = flags;
  r.length = length == 0xFF ? static_cast<std::uint8_t>(data.size()) : length;
  r.present = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), r.data.begin());
  return r;
}

// Every kind of record, with times that are not whole milliseconds.
std::vector<TraceRecord> Sample() {
  const std::int64_t t0 = 1703254800123456;
  TraceRecord error;
  error.hostTimeUs = t0 + 40017;
  error.flags = kError | kNoIdentifier | kNoAdapterTime;
  return {
      Frame(t0, 0x1FE, 0, {0x01, 0x02}),
      Frame(t0 + 1, 0x000, 0, {}),
      Frame(t0 + 999, 0x7FF, kTx, {0xFF, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}),
      Frame(t0 + 10001, 0x18FEF100, kExtended, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
      Frame(t0 + 20002, 0x1FFFFFFF, kExtended | kTx, {0xDE, 0xAD}),
      Frame(t0 + 30003, 0x321, kRemote, {}, 4),
      Frame(t0 + 30004, 0x1F, kExtended | kRemote, {}, 0),
      error,
      Frame(t0 + 1000000, 0x123, 0, {0xA5}),
  };
}

std::vector<std::string> Expected(const std::vector<TraceRecord>& records, bool directionKnown,
                                  bool relative) {
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const auto& r : records) {
    lines.push_back(PythonCanLine(
        r, relative ? r.hostTimeUs - records.front().hostTimeUs : r.hostTimeUs, directionKnown));
  }
  return lines;
}

// Shifts the times python-can printed so that the first is 0 (for tools that
// put a time of their own on the file).
std::vector<std::string> Relative(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::int64_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The time ends at the first blank; everything from there on is copied unchanged. Each line
    // must hold a blank, since the substr below throws when given npos.
    const std::size_t blank = lines[i].find(' ');
    std::int64_t t = 0;
    EXPECT_TRUE(text::ParseSeconds(lines[i].substr(0, blank), t)) << lines[i];
    if (i == 0) {
      first = t;
    }
    std::string line;
    text::AppendSeconds(line, t - first);
    out.push_back(line + lines[i].substr(blank));
  }
  return out;
}

std::string Write(const TempDir& dir, const std::string& name,
                  const std::vector<TraceRecord>& records) {
  std::string path = dir.Path(name);
  EXPECT_EQ(WriteTraceFile(path, records), "");
  return path;
}

std::vector<std::string> PythonCanReads(const std::string& kind, const std::string& path) {
  const auto r =
      testing::RunCommand(std::string(testing::kPython) + " " +
                          ScriptPath("read_with_python_can.py") + " " + kind + " " + path);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
  // failure the lines that did arrive still go to the caller's comparison.
  EXPECT_EQ(r.status, 0) << "python-can could not read " << path;
  return Lines(r.output);
}

class FormatClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The .asc dates are local time; one zone for writer and readers alike.
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes this process take up the new TZ; the tools started later inherit it through the
    // environment.
    tzset();
  }
  // GoogleTest makes a new fixture object for each test, so every test has its own folder and
  // names such as t.log can be used again.
  TempDir dir_;
};

TEST_F(FormatClientTest, TheToolsAreInstalled) {
  EXPECT_EQ(MissingPythonCan(), "");
  // EXPECT lets the loop go on, so one run names all the tools that are missing.
  for (const char* tool : {"log2asc", "asc2log", "tshark"}) {
    EXPECT_EQ(MissingTool(tool), "");
  }
}

TEST_F(FormatClientTest, PythonCanReadsOurLog) {
  ASSERT_EQ(MissingPythonCan(), "");
  const auto records = Sample();
  // directionKnown is false: Sample's two kTx frames are expected back as received. The times are
  // compared as they are.
  EXPECT_EQ(PythonCanReads("log", Write(dir_, "t.log", records)), Expected(records, false, false));
}

TEST_F(FormatClientTest, PythonCanReadsOurAsc) {
  ASSERT_EQ(MissingPythonCan(), "");
  const auto records = Sample();
  // An .asc line says Rx or Tx, so here the kTx frames must come back as sent.
  EXPECT_EQ(PythonCanReads("asc", Write(dir_, "t.asc", records)), Expected(records, true, false));
}

TEST_F(FormatClientTest, Log2ascReadsOurLog) {
  ASSERT_EQ(MissingTool("log2asc"), "");
  ASSERT_EQ(MissingPythonCan(), "");
  const auto records = Sample();
  const std::string log = Write(dir_, "t.log", records);
  const std::string asc = dir_.Path("by-log2asc.asc");
  // The last argument names the interface to convert, the one in the lines Tarvik writes to a
  // .log. The status is asserted, since without the converted file the comparison below would tell
  // nothing new.
  ASSERT_EQ(testing::RunCommand("log2asc -I " + log + " -O " + asc + " tarvik0 2>/dev/null").status,
            0);
  // log2asc dates its file by the first frame; python-can reads the times from there.
  EXPECT_EQ(Relative(PythonCanReads("ascrel", asc)), Expected(records, false, true));
}

// log2asc with each of its options (-4 cuts the times, -n ends lines with
// CR LF, -f writes every frame as a CAN FD line, -r leaves out the length of
// remote frames): we read every frame of its file as python-can reads it.
TEST_F(FormatClientTest, WeReadWhatLog2ascWritesWithEachOption) {
  ASSERT_EQ(MissingTool("log2asc"), "");
  ASSERT_EQ(MissingPythonCan(), "");
  const std::string log = Write(dir_, "t.log", Sample());
  for (const char* options : {"", "-4", "-n", "-f", "-r", "-4 -n -f -r"}) {
    const std::string asc = dir_.Path("by-log2asc.asc");
    ASSERT_EQ(testing::RunCommand(std::string("log2asc -I ").append(log) + " -O " + asc + " " +
                                  options + " tarvik0 2>/dev/null")
                  .status,
              0);
    const ReadResult ours = ReadTraceFile(asc);
    EXPECT_EQ(ours.skippedCount, 0U) << options << ": " << DescribeSkipped(ours);
    std::vector<std::string> got;
    for (const auto& r : ours.records) {
      got.push_back(PythonCanLine(r, r.hostTimeUs, true));
    }
    auto expected = Relative(PythonCanReads("ascrel", asc));
    if (std::string_view(options).find("-f") != std::string_view::npos) {
      // python-can takes a CAN FD line without data for a remote frame; the
      // line's flags (0x10, as log2asc sets it) say whether it is one.
      ASSERT_GE(expected.size(), 2U);
      std::string& empty = expected[1];
      ASSERT_EQ(empty.substr(empty.find(' ')), " 0 0 1 0 1 0 -");
      empty = empty.substr(0, empty.find(' ')) + " 0 0 0 0 1 0 -";
    }
    EXPECT_EQ(Relative(got), expected) << options;
  }
}

TEST_F(FormatClientTest, Asc2logReadsOurAsc) {
  ASSERT_EQ(MissingTool("asc2log"), "");
  ASSERT_EQ(MissingPythonCan(), "");
  const auto records = Sample();
  const std::string asc = Write(dir_, "t.asc", records);
  const std::string log = dir_.Path("by-asc2log.log");
  // Here the direction is expected to come through, from the .asc by way of asc2log's own .log.
  ASSERT_EQ(testing::RunCommand("asc2log -I " + asc + " -O " + log).status, 0);
  // asc2log dates its lines from the time it runs; the spacing is the file's.
  EXPECT_EQ(Relative(PythonCanReads("log", log)), Expected(records, true, true));
}

TEST_F(FormatClientTest, TsharkReadsOurPcapng) {
  ASSERT_EQ(MissingTool("tshark"), "");
  const auto records = Sample();
  const std::string path = Write(dir_, "t.pcapng", records);
  // tshark prints one line for each packet and one column for each -e, in this order. A field the
  // packet lacks leaves its column empty, so several blanks in a row are part of the expected
  // text.
  const auto r = testing::RunCommand(
      "tshark -r " + path +
      " -T fields -E separator=' ' -e frame.time_epoch -e can.id -e can.flags.xtd"
      " -e can.flags.rtr -e can.flags.err -e can.len -e data.data"
      " -e can.err.buserror 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto lines = Lines(r.output);
  ASSERT_EQ(lines.size(), records.size()) << r.output;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& rec = records[i];
    std::string expected;
    text::AppendSeconds(expected, rec.hostTimeUs);
    expected.append("000 ");  // tshark prints nanoseconds
    if (rec.Is(kError)) {
      // No identifier: an error frame of the bus-error class, eight bytes.
      expected.append("   1 8  1");
    } else {
      // tshark is expected to print the identifier in decimal: 0x1FE as 510.
      expected.append(std::to_string(rec.id));
      expected.append(rec.Is(kExtended) ? " 1" : " 0");
      expected.append(rec.Is(kRemote) ? " 1 0 " : " 0 0 ");
      // A remote frame is expected with as many zero bytes as it asks for: 0x321 with length 4
      // gives "801 0 1 0 4 00000000 " after the time.
      const int count = rec.Is(kRemote) ? rec.length : WrittenDataCount(rec);
      text::AppendUnsigned(expected, static_cast<unsigned>(count));
      expected.push_back(' ');
      for (int b = 0; b < count; ++b) {
        const std::uint8_t byte = rec.Is(kRemote) ? 0 : rec.data[static_cast<std::size_t>(b)];
        expected.push_back("0123456789abcdef"[byte >> 4]);
        expected.push_back("0123456789abcdef"[byte & 15]);
      }
      expected.push_back(' ');  // no bus-error field
    }
    EXPECT_EQ(lines[i], expected) << "frame " << i;
  }
}

// A file cut short (the program or the machine stopped mid-write): every
// reader keeps every record that is whole before the cut. Ours is tried at
// every byte, the outside readers at a cut in a line (block) and between two.
TEST_F(FormatClientTest, AFileCutShortKeepsEveryWholeRecord) {
  ASSERT_EQ(MissingPythonCan(), "");
  ASSERT_EQ(MissingTool("tshark"), "");
  const auto records = Sample();
  for (const char* name : {"cut.log", "cut.asc", "cut.pcapng"}) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(Write(dir_, name, records), bytes, error)) << error;
    const auto format = *FormatForPath(name);
    // Where each record ends in the file (the writer appends one at a time).
    std::vector<std::size_t> ends;
    {
      const auto writer = MakeWriter(format);
      std::string grown;
      for (const auto& r : records) {
        writer->Write(grown, r);
        ends.push_back(grown.size());
      }
    }
    const auto whole = [&](std::size_t cut) {
      return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut) -
                                      ends.begin());
    };
    if (CanRead(format)) {
      for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        const ReadResult r = ReadTraceText(std::string_view(bytes).substr(0, cut), format);
        const std::size_t n = whole(cut);
        ASSERT_GE(r.records.size(), n) << name << " cut at " << cut;
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(FormatCandumpLine(r.records[i]), FormatCandumpLine(records[i]))
              << name << " cut at " << cut;
        }
      }
    }
    for (const std::size_t cut : {ends[4], ends[4] + 7}) {
      const std::string path = dir_.Path(std::string("short-") + name);
      const auto sink = OpenFileForWriting(path, error);
      ASSERT_NE(sink, nullptr) << error;
      ASSERT_TRUE(sink->Write(bytes.data(), cut));
      ASSERT_TRUE(sink->Close());
      // python-can stops at a cut line with an error, after the whole ones.
      const std::string command = format == TraceFormat::Pcapng
                                      ? "tshark -r " + path
                                      : std::string(testing::kPython) + " " +
                                            ScriptPath("read_with_python_can.py") +
                                            (format == TraceFormat::Asc ? " asc " : " log ") + path;
      const std::size_t read = Lines(testing::RunCommand(command + " 2>/dev/null").output).size();
      EXPECT_GE(read, whole(cut)) << name << " cut at " << cut;
    }
  }
}

// A remote frame whose report claims a length above eight (a length code of
// 9 to 15 is legal on the bus, and a damaged report can claim more): every
// format gives it length 8, and every reader, ours too, reads it back so.
TEST_F(FormatClientTest, ARemoteFrameLongerThanEightReadsAsEightEverywhere) {
  ASSERT_EQ(MissingPythonCan(), "");
  ASSERT_EQ(MissingTool("tshark"), "");
  std::vector<TraceRecord> records;
  for (const int length : {9, 15, 16, 26}) {
    records.push_back(Frame(1703254800000000 + length, static_cast<std::uint32_t>(0x100 + length),
                            kRemote, {}, static_cast<std::uint8_t>(length)));
  }
  std::vector<TraceRecord> asRead = records;
  for (auto& r : asRead) {
    r.length = 8;
  }
  EXPECT_EQ(PythonCanReads("log", Write(dir_, "r.log", records)), Expected(asRead, false, false));
  EXPECT_EQ(PythonCanReads("asc", Write(dir_, "r.asc", records)), Expected(asRead, true, false));
  for (const char* name : {"r.log", "r.asc"}) {
    const ReadResult ours = ReadTraceFile(dir_.Path(name));
    EXPECT_EQ(ours.skippedCount, 0U) << name << ": " << DescribeSkipped(ours);
    ASSERT_EQ(ours.records.size(), records.size()) << name;
    for (const auto& r : ours.records) {
      EXPECT_EQ(r.length, 8U) << name << " " << FormatCandumpLine(r);
    }
  }
  const auto r = testing::RunCommand("tshark -r " + Write(dir_, "r.pcapng", records) +
                                     " -T fields -e can.len 2>/dev/null");
  EXPECT_EQ(Lines(r.output), std::vector<std::string>(records.size(), "8"));
  std::string csv;
  const auto writer = MakeWriter(TraceFormat::Csv);
  writer->Write(csv, records[3]);
  EXPECT_EQ(Lines(csv).back(), "1703254800.000026,11A,0,1,0,Rx,8,,tarvik0");
}

// A note (frames the disk could not take) is the comment of the next packet.
TEST_F(FormatClientTest, TsharkShowsANoteAsAPacketComment) {
  ASSERT_EQ(MissingTool("tshark"), "");
  const auto records = Sample();
  // The bytes are put together here because WriteTraceFile takes only records and has no place for
  // a note between two of them.
  const auto writer = MakeWriter(TraceFormat::Pcapng);
  std::string bytes;
  writer->Write(bytes, records[0]);
  writer->Note(bytes, "5 frames not written here: the disk fell behind", records[0].hostTimeUs);
  writer->Write(bytes, records[1]);
  writer->Finish(bytes, records[1].hostTimeUs);
  const std::string path = dir_.Path("note.pcapng");
  std::string error;
  const auto sink = OpenFileForWriting(path, error);
  ASSERT_NE(sink, nullptr) << error;
  ASSERT_TRUE(sink->Write(bytes.data(), bytes.size()));
  // Closed before tshark starts, so that it opens a finished file.
  ASSERT_TRUE(sink->Close());
  const auto r = testing::RunCommand(
      "tshark -r " + path + " -T fields -E separator=, -e can.id -e frame.comment 2>/dev/null");
  ASSERT_EQ(r.status, 0);
  // 510 is 0x1FE, whose comment column stays empty; the second frame has identifier 0 and carries
  // the note.
  EXPECT_EQ(Lines(r.output), (std::vector<std::string>{
                                 "510,", "0,5 frames not written here: the disk fell behind"}));
}

// Frames lost just before the recording stops have no packet after them to
// carry the note; it still goes into the file, and tshark still reads it.
TEST_F(FormatClientTest, ANoteAtTheEndOfAPcapngStaysInTheFile) {
  ASSERT_EQ(MissingTool("tshark"), "");
  const auto records = Sample();
  const auto writer = MakeWriter(TraceFormat::Pcapng);
  std::string bytes;
  writer->Write(bytes, records[0]);
  const std::string note = "7 frames not written here: the disk fell behind";
  writer->Note(bytes, note, records[0].hostTimeUs);
  writer->Finish(bytes, records[0].hostTimeUs + 5);
  EXPECT_NE(bytes.find(note), std::string::npos);
  const std::string path = dir_.Path("end-note.pcapng");
  std::string error;
  const auto sink = OpenFileForWriting(path, error);
  ASSERT_NE(sink, nullptr) << error;
  ASSERT_TRUE(sink->Write(bytes.data(), bytes.size()));
  ASSERT_TRUE(sink->Close());
  const auto r = testing::RunCommand("tshark -r " + path + " -T fields -e can.id 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.output), std::vector<std::string>{"510"});
}

// An .asc dated in the hour the clocks go back names that hour twice; we read
// it as python-can does (the first time round), and a recording that starts
// there after the change counts its lines from that first time.
TEST_F(FormatClientTest, AnAscDatedInTheRepeatedHourReadsAsPythonCanReadsIt) {
  ASSERT_EQ(MissingPythonCan(), "");
  // 2023-10-29 02:30 in Berlin: 00:30 UTC (summer time), then 01:30 UTC.
  for (const std::int64_t t0 : {std::int64_t{1698539400000000}, std::int64_t{1698543000000000}}) {
    const std::vector<TraceRecord> records = {Frame(t0 + 250, 0x1FE, 0, {1})};
    const std::string path = Write(dir_, "dst.asc", records);
    const ReadResult ours = ReadTraceFile(path);
    ASSERT_EQ(ours.records.size(), 1U) << DescribeSkipped(ours);
    EXPECT_EQ(
        std::vector<std::string>{PythonCanLine(ours.records[0], ours.records[0].hostTimeUs, true)},
        PythonCanReads("asc", path))
        << t0;
    EXPECT_EQ(ours.records[0].hostTimeUs, t0 + 250);
  }
}

// Enough frames for several containers, every kind among them.
std::vector<TraceRecord> ManyFrames() {
  auto records = Sample();
  std::int64_t t = records.back().hostTimeUs;
  for (std::uint32_t i = 0; i < 9000; ++i) {
    t += 47 + i % 13;
    const auto flags =
        static_cast<std::uint8_t>((i % 7 == 0 ? kExtended : 0) | (i % 5 == 0 ? kTx : 0));
    TraceRecord r = Frame(t, i % 7 == 0 ? i * 7919 : i % 0x7FF + 1, flags, {});
    r.length = r.present = static_cast<std::uint8_t>(i % 9);
    r.channel = i % 11 == 0 ? 1 : 0;
    for (std::size_t b = 0; b < r.length; ++b) {
      r.data[b] = static_cast<std::uint8_t>(std::size_t{i} * 31 + b);
    }
    records.push_back(r);
  }
  return records;
}

// python-can dates the file by its header, which holds milliseconds: times
// are compared from the first frame, each to the microsecond.
TEST_F(FormatClientTest, PythonCanReadsOurBlf) {
  ASSERT_EQ(MissingPythonCan(), "");
  const auto records = ManyFrames();
  const auto lines = PythonCanReads("blf", Write(dir_, "t.blf", records));
  EXPECT_EQ(Relative(lines), Relative(Expected(records, true, false)));
  // The header's millisecond start is exact: so are the absolute times here.
  EXPECT_EQ(lines, Expected(records, true, false));
  const auto channels = testing::RunCommand(std::string(testing::kPython) +
                                            " -c \"import can\nfor m in can.BLFReader('" +
                                            dir_.Path("t.blf") + "'): print(m.channel)\"");
  std::string expectedChannels;
  for (const auto& r : records) {
    expectedChannels += std::to_string(r.channel) + "\n";
  }
  EXPECT_EQ(channels.output, expectedChannels);
}

// tshark lists the frames (not the error frames: it has no form for them).
TEST_F(FormatClientTest, TsharkReadsOurBlf) {
  ASSERT_EQ(MissingTool("tshark"), "");
  const auto records = ManyFrames();
  const std::string path = Write(dir_, "t.blf", records);
  const auto r = testing::RunCommand(
      "tshark -r " + path +
      " -T fields -E separator=' ' -e frame.time_epoch -e can.id -e can.flags.xtd"
      " -e can.flags.rtr -e can.len -e data.data -e frame.interface_name 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> expected;
  for (const auto& rec : records) {
    if (rec.Is(kError)) {
      continue;
    }
    std::string line;
    text::AppendSeconds(line, rec.hostTimeUs);
    line.append("000 ");
    line.append(std::to_string(rec.id));
    line.append(rec.Is(kExtended) ? " 1" : " 0");
    line.append(rec.Is(kRemote) ? " 1 " : " 0 ");
    const int count = rec.Is(kRemote) ? 0 : WrittenDataCount(rec);
    text::AppendUnsigned(line, static_cast<unsigned>(rec.Is(kRemote) ? rec.length : count));
    line.push_back(' ');
    for (int b = 0; b < count; ++b) {
      text::AppendHexByte(line, rec.data[static_cast<std::size_t>(b)]);
    }
    line.append(" CAN-" + std::to_string(rec.channel + 1));
    expected.push_back(line);
  }
  auto lines = Lines(r.output);
  for (auto& line : lines) {
    std::transform(line.begin(), line.end(), line.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  }
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << "frame " << i;
  }
}

// What python-can's BLFWriter and can.logconvert write: the frames python-can
// reads back, nothing skipped (some of its objects are cut across two
// containers, as its writer cuts them).
TEST_F(FormatClientTest, WeReadWhatPythonCanWritesInBlf) {
  ASSERT_EQ(MissingPythonCan(), "");
  const std::string written = dir_.Path("python.blf");
  ASSERT_EQ(testing::RunCommand(std::string(testing::kPython) + " " +
                                ScriptPath("write_with_python_can.py") + " blf " + written)
                .status,
            0);
  const std::string log = Write(dir_, "in.log", ManyFrames());
  const std::string converted = dir_.Path("logconvert.blf");
  ASSERT_EQ(testing::RunCommand(std::string(testing::kPython) + " -m can.logconvert " + log + " " +
                                converted + " >/dev/null")
                .status,
            0);
  for (const auto& path : {written, converted}) {
    const ReadResult ours = ReadTraceFile(path);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.skippedCount, 0U) << path << ": " << DescribeSkipped(ours);
    std::vector<std::string> got;
    for (const auto& r : ours.records) {
      got.push_back(PythonCanLine(r, r.hostTimeUs, true));
    }
    const auto theirs = PythonCanReads("blf", path);
    ASSERT_GT(theirs.size(), 6000U);
    EXPECT_EQ(Relative(got), Relative(theirs)) << path;
  }
}

// Files written by python-can's writers and by asc2log, read by Tarvik: the
// frames they hold, nothing skipped.
TEST_F(FormatClientTest, WeReadWhatPythonCanAndAsc2logWrite) {
  ASSERT_EQ(MissingPythonCan(), "");
  ASSERT_EQ(MissingTool("asc2log"), "");
  for (const char* kind : {"log", "asc"}) {
    const std::string path = dir_.Path(std::string("python.") + kind);
    ASSERT_EQ(testing::RunCommand(std::string(testing::kPython) + " " +
                                  ScriptPath("write_with_python_can.py") + " " + kind + " " + path)
                  .status,
              0);
    const ReadResult ours = ReadTraceFile(path);
    EXPECT_EQ(ours.skippedCount, 0U) << kind << ": " << DescribeSkipped(ours);
    // python-can reads its own file; we must read the same frames.
    std::vector<std::string> got;
    for (const auto& r : ours.records) {
      got.push_back(PythonCanLine(r, r.hostTimeUs, true));
    }
    EXPECT_EQ(got, PythonCanReads(kind, path)) << kind;
    if (std::string(kind) == "asc") {
      const std::string log = dir_.Path("asc2log.log");
      ASSERT_EQ(testing::RunCommand(std::string("asc2log -I ").append(path) + " -O " + log).status,
                0);
      const ReadResult fromAsc2log = ReadTraceFile(log);
      EXPECT_EQ(fromAsc2log.skippedCount, 0U) << DescribeSkipped(fromAsc2log);
      std::vector<std::string> again;
      for (const auto& r : fromAsc2log.records) {
        again.push_back(PythonCanLine(r, r.hostTimeUs, true));
      }
      EXPECT_EQ(Relative(again), Relative(PythonCanReads("log", log)));
      EXPECT_EQ(fromAsc2log.records.size(), ours.records.size());
    }
  }
}

// Channels through every conversion, as python-can, log2asc and tshark read
// them: can0, can1 and vcan2 of a .log are channels 1, 2 and 3 of a .asc (as
// log2asc numbers them), keep their names in a .log, a pcapng interface and
// a CSV column, and a .asc's channels stay apart in a .log.
TEST_F(FormatClientTest, ChannelsAreKeptThroughEveryConversion) {
  ASSERT_EQ(MissingPythonCan(), "");
  ASSERT_EQ(MissingTool("log2asc"), "");
  ASSERT_EQ(MissingTool("tshark"), "");
  const std::string log = dir_.Path("in.log");
  {
    std::ofstream(log) << "(1.000000) can0 123#11\n(1.100000) can1 124#22\n"
                          "(1.200000) vcan2 125#33\n(1.300000) can0 126#44\n";
  }
  const auto python = [](const std::string& reader, const std::string& path) {
    return testing::RunCommand(std::string(testing::kPython) + " -c \"import can\nfor m in can." +
                               reader + "('" + path + "'): print(m.channel)\"")
        .output;
  };
  ASSERT_EQ(Convert(log, dir_.Path("ours.asc")).error, "");
  ASSERT_EQ(testing::RunCommand("log2asc -I " + log + " -O " + dir_.Path("theirs.asc") +
                                " can0 can1 vcan2 2>/dev/null")
                .status,
            0);
  EXPECT_EQ(python("ASCReader", dir_.Path("ours.asc")), "0\n1\n2\n0\n");
  EXPECT_EQ(python("ASCReader", dir_.Path("theirs.asc")), "0\n1\n2\n0\n");

  ASSERT_EQ(Convert(log, dir_.Path("same.log")).error, "");
  EXPECT_EQ(python("LogReader", dir_.Path("same.log")), "can0\ncan1\nvcan2\ncan0\n");

  ASSERT_EQ(Convert(dir_.Path("theirs.asc"), dir_.Path("from-asc.log")).error, "");
  EXPECT_EQ(python("LogReader", dir_.Path("from-asc.log")), "tarvik0\ntarvik1\ntarvik2\ntarvik0\n");

  ASSERT_EQ(Convert(log, dir_.Path("t.pcapng")).error, "");
  EXPECT_EQ(testing::RunCommand("tshark -r " + dir_.Path("t.pcapng") +
                                " -T fields -e frame.interface_name -e can.id 2>/dev/null")
                .output,
            "can0\t291\ncan1\t292\nvcan2\t293\ncan0\t294\n");

  ASSERT_EQ(Convert(log, dir_.Path("t.csv")).error, "");
  std::string csv;
  std::string error;
  ASSERT_TRUE(ReadWholeFile(dir_.Path("t.csv"), csv, error)) << error;
  const auto lines = Lines(csv);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_TRUE(lines[3].ends_with(",33,vcan2")) << lines[3];
}

}  // namespace
}  // namespace tarvik::trace
