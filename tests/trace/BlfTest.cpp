// BLF written and read back, files cut short or damaged, and the kinds of
// objects other programs' writers put in a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "MemorySink.h"
#include "ProcessId.h"
#include "compress/Deflate.h"
#include "trace/Convert.h"
#include "trace/FormatParts.h"
#include "trace/Recorder.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

TraceRecord Frame(std::int64_t timeUs, std::uint32_t id, std::uint8_t flags,
                  std::initializer_list<std::uint8_t> data, std::uint8_t length = 0xFF,
                  std::uint8_t channel = 0) {
  TraceRecord r;
  r.hostTimeUs = timeUs;
  r.id = id;
  r.flags = flags;
  r.length = length == 0xFF ? static_cast<std::uint8_t>(data.size()) : length;
  r.present = static_cast<std::uint8_t>(data.size());
  r.channel = channel;
  std::copy(data.begin(), data.end(), r.data.begin());
  return r;
}

TraceRecord Error(std::int64_t timeUs, std::uint8_t channel = 0) {
  TraceRecord r;
  r.hostTimeUs = timeUs;
  r.flags = kError | kNoIdentifier | kNoAdapterTime;
  r.channel = channel;
  return r;
}

// A record as a file gives it back: no adapter time, the bytes a file holds.
std::string Text(const TraceRecord& r) {
  std::string s = std::to_string(r.hostTimeUs) + " ch" + std::to_string(r.channel);
  if (r.Is(kError)) {
    return s + " error";
  }
  char id[16];
  std::snprintf(id, sizeof id, " %X", r.id);
  s += id;
  s += r.Is(kExtended) ? "x" : "";
  s += r.Is(kRemote) ? " r" : " d";
  s += r.Is(kTx) ? " Tx " : " Rx ";
  s += std::to_string(r.length);
  for (int i = 0; i < (r.Is(kRemote) ? 0 : std::min<int>(r.present, 8)); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", r.data[static_cast<std::size_t>(i)]);
    s += byte;
  }
  return s;
}

std::vector<std::string> Texts(const std::vector<TraceRecord>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    out.push_back(Text(r));
  }
  return out;
}

std::vector<TraceRecord> Sample() {
  const std::int64_t t0 = 1703254800123456;
  return {
      Frame(t0, 0x1FE, 0, {0x01, 0x02}),
      Frame(t0 + 1, 0x000, 0, {}),
      Frame(t0 + 999, 0x7FF, kTx, {0xFF, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 0xFF, 1),
      Frame(t0 + 10001, 0x18FEF100, kExtended, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
      Frame(t0 + 20002, 0x1FFFFFFF, kExtended | kTx, {0xDE, 0xAD}, 0xFF, 200),
      Frame(t0 + 30003, 0x321, kRemote, {}, 4),
      Frame(t0 + 30004, 0x1F, kExtended | kRemote | kTx, {}, 0),
      Error(t0 + 40017),
      Error(t0 + 40018, 3),
      Frame(t0 + 3600000001, 0x123, 0, {0xA5}),
  };
}

// What a record of `records` reads back as: the same, without an adapter time.
std::vector<std::string> Expected(std::vector<TraceRecord> records) {
  for (auto& r : records) {
    r.flags |= kNoAdapterTime;
    r.adapterTimeMs = 0;
  }
  return Texts(records);
}

std::string WriteBlf(const std::vector<TraceRecord>& records, std::size_t flushEvery = 0) {
  const auto writer = MakeWriter(TraceFormat::Blf);
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    writer->Write(out, records[i]);
    if (flushEvery != 0 && (i + 1) % flushEvery == 0) {
      writer->Flush(out);
    }
  }
  writer->Finish(out, records.empty() ? 0 : records.back().hostTimeUs);
  return out;
}

class BlfTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The header's start time is local time: a zone with summer time.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

TEST_F(BlfTest, EveryKindOfRecordReadsBackAsItWasWritten) {
  const auto records = Sample();
  const std::string bytes = WriteBlf(records);
  ASSERT_GE(bytes.size(), 144U);
  EXPECT_EQ(bytes.substr(0, 4), "LOGG");
  EXPECT_EQ(bytes.substr(144, 4), "LOBJ");
  const ReadResult back = ReadTraceText(bytes, TraceFormat::Blf);
  EXPECT_EQ(back.error, "");
  EXPECT_EQ(back.skippedCount, 0U) << DescribeSkipped(back);
  EXPECT_EQ(Texts(back.records), Expected(records));
}

// A record that claims more than it carries, or a remote frame of a length
// code above eight, is written as the other formats write it.
TEST_F(BlfTest, LengthsAreWrittenAsTheOtherFormatsWriteThem) {
  const std::int64_t t = 1703254800000000;
  const auto back =
      ReadTraceText(WriteBlf({Frame(t, 0x10, 0, {1, 2}, 5), Frame(t, 0x11, kRemote, {}, 12),
                              Frame(t, 0x12, kNoIdentifier, {})}),
                    TraceFormat::Blf);
  EXPECT_EQ(Texts(back.records), (std::vector<std::string>{"1703254800000000 ch0 10 d Rx 2 01 02",
                                                           "1703254800000000 ch0 11 r Rx 8"}));
}

TEST_F(BlfTest, ARecordEarlierThanTheFirstIsWrittenAtTheStartAndCounted) {
  const std::int64_t t = 1703254800123456;
  const auto writer = MakeWriter(TraceFormat::Blf);
  std::string out;
  writer->Write(out, Frame(t, 1, 0, {}));
  writer->Write(out, Frame(t - 5000, 2, 0, {}));
  writer->Write(out, Frame(t - 400, 3, 0, {}));  // in the first one's millisecond
  writer->Finish(out, t);
  EXPECT_EQ(writer->Moved(), 1U);
  const auto back = ReadTraceText(out, TraceFormat::Blf);
  ASSERT_EQ(back.records.size(), 3U);
  EXPECT_EQ(back.records[1].hostTimeUs, t - 456);
  EXPECT_EQ(back.records[2].hostTimeUs, t - 400);
}

// Many containers, read from a file through the stream reader (whose pieces
// are 1 MiB) and fed in small pieces that cut every header and object.
TEST_F(BlfTest, ALargeFileReadsWholeInAnyPieces) {
  std::mt19937 random(7);
  std::vector<TraceRecord> records;
  std::int64_t t = 1703254800000000;
  for (int i = 0; i < 120000; ++i) {
    t += static_cast<std::int64_t>(random() % 2000);
    TraceRecord r = Frame(t, random() & 0x7FF, (i % 5 == 0) ? kExtended : 0, {});
    if (r.Is(kExtended)) {
      r.id = random() & 0x1FFFFFFF;
    }
    r.length = r.present = static_cast<std::uint8_t>(random() % 9);
    for (auto& b : r.data) {
      b = static_cast<std::uint8_t>(random());
    }
    if (r.length < 8) {
      std::fill(r.data.begin() + r.length, r.data.end(), 0);
    }
    records.push_back(r);
  }
  const auto path = (std::filesystem::temp_directory_path() /
                     ("tarvik-blf-" + std::to_string(testing::ProcessId()) + ".blf"))
                        .string();
  ASSERT_EQ(WriteTraceFile(path, records), "");
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{1} << 20);
  const ReadResult whole = ReadTraceFile(path);
  std::filesystem::remove(path);
  EXPECT_EQ(whole.skippedCount, 0U) << DescribeSkipped(whole);
  const auto expected = Expected(records);
  EXPECT_EQ(Texts(whole.records), expected);

  const std::string bytes = WriteBlf(records);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4099}}) {
    const auto reader = detail::MakeBlfReader();
    ReadResult result;
    const std::size_t upTo = piece == 1 ? std::size_t{300000} : bytes.size();
    for (std::size_t at = 0; at < upTo; at += piece) {
      const std::string_view part = std::string_view(bytes).substr(at, piece);
      reader->Feed(part, at + piece >= upTo && upTo == bytes.size(), result);
    }
    if (upTo == bytes.size()) {
      EXPECT_EQ(result.skippedCount, 0U) << piece << ": " << DescribeSkipped(result);
      EXPECT_EQ(Texts(result.records), expected) << piece;
    } else {
      // The first containers, whole: every record they hold, in order.
      ASSERT_GT(result.records.size(), 1000U);
      EXPECT_EQ(Texts(result.records),
                std::vector(expected.begin(),
                            expected.begin() + static_cast<std::ptrdiff_t>(result.records.size())));
    }
  }
}

// Where the containers of a file our writer made begin, and after them the file's end.
std::vector<std::size_t> ContainerStarts(const std::string& bytes) {
  std::vector<std::size_t> starts;
  std::size_t at = 144;
  while (at + 16 <= bytes.size()) {
    starts.push_back(at);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 8, 4);
    at += size + size % 4;
  }
  starts.push_back(at);
  return starts;
}

// A file cut short (a crash, a full disk) at every byte: every container
// before the cut is read, the cut one is told as skipped, nothing else.
TEST_F(BlfTest, AFileCutShortKeepsEveryWholeContainer) {
  std::vector<TraceRecord> records;
  records.reserve(24);
  for (int i = 0; i < 24; ++i) {
    records.push_back(Frame(1703254800000000 + std::int64_t{i} * 1000,
                            static_cast<std::uint32_t>(i), 0, {static_cast<std::uint8_t>(i)}));
  }
  const std::string bytes = WriteBlf(records, 3);
  const auto starts = ContainerStarts(bytes);
  ASSERT_EQ(starts.size(), 9U);
  const auto expected = Expected(records);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const ReadResult r = ReadTraceText(std::string_view(bytes).substr(0, cut), TraceFormat::Blf);
    if (cut < 144) {
      // Too little for a header: told, nothing read.
      EXPECT_TRUE(r.records.empty()) << cut;
      EXPECT_EQ(r.error, "") << cut;
      EXPECT_EQ(r.skippedCount, cut == 0 ? 0U : 1U) << cut;
      continue;
    }
    std::size_t whole = 0;
    bool atSeam = false;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      std::uint32_t size = 0;
      if (i + 1 < starts.size()) {
        std::memcpy(&size, bytes.data() + starts[i] + 8, 4);
      }
      // Its padding may be cut off: it holds nothing.
      if (i + 1 < starts.size() && starts[i] + size <= cut) {
        whole = i + 1;
      }
      atSeam = atSeam || cut == starts[i] ||
               (i + 1 < starts.size() && cut >= starts[i] + size && cut < starts[i + 1]);
    }
    ASSERT_EQ(
        Texts(r.records),
        std::vector(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(whole * 3)))
        << "cut at " << cut;
    EXPECT_EQ(r.skippedCount, atSeam ? 0U : 1U) << "cut at " << cut << ": " << DescribeSkipped(r);
    if (!atSeam) {
      EXPECT_NE(DescribeSkipped(r).find("the file ends inside an object"), std::string::npos);
    }
  }
}

TEST_F(BlfTest, ADamagedContainerIsSkippedAndTheNextOnesRead) {
  std::vector<TraceRecord> records;
  records.reserve(9);
  for (int i = 0; i < 9; ++i) {
    records.push_back(
        Frame(1703254800000000 + std::int64_t{i} * 1000, static_cast<std::uint32_t>(i), 0, {}));
  }
  const std::string good = WriteBlf(records, 3);
  const auto starts = ContainerStarts(good);
  ASSERT_EQ(starts.size(), 4U);
  const auto expected = Expected(records);
  const std::vector<std::string> withoutSecond = {expected[0], expected[1], expected[2],
                                                  expected[6], expected[7], expected[8]};

  std::string flipped = good;
  flipped[starts[1] + 40] ^= 0x55;  // in the second one's compressed bytes
  ReadResult r = ReadTraceText(flipped, TraceFormat::Blf);
  EXPECT_EQ(Texts(r.records), withoutSecond);
  EXPECT_EQ(r.skippedCount, 1U);
  EXPECT_NE(DescribeSkipped(r).find("1 object skipped: at byte "), std::string::npos)
      << DescribeSkipped(r);

  // Bytes that are no object between two containers: passed over, told once.
  std::string junk = good;
  junk.insert(starts[2], "garbage!");
  r = ReadTraceText(junk, TraceFormat::Blf);
  EXPECT_EQ(Texts(r.records), expected);
  EXPECT_EQ(r.skippedCount, 1U) << DescribeSkipped(r);
  EXPECT_NE(DescribeSkipped(r).find("8 bytes that belong to no object"), std::string::npos)
      << DescribeSkipped(r);

  // A size no writer makes: not believed, the next container read.
  std::string huge = good;
  huge[starts[1] + 11] = '\x7F';
  r = ReadTraceText(huge, TraceFormat::Blf);
  EXPECT_EQ(Texts(r.records), withoutSecond);
  EXPECT_GE(r.skippedCount, 1U);

  r = ReadTraceText("(1.0) can0 123#\n", TraceFormat::Blf);
  EXPECT_NE(r.error.find("not a BLF file"), std::string::npos) << r.error;
  EXPECT_TRUE(r.records.empty());
}

// ---- objects as other programs write them ----

void Put(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}

// An object with a version 1 or 2 header and `body`, its padding after it.
std::string Object(std::uint32_t type, const std::string& body, std::uint64_t stamp,
                   std::uint32_t timeFlags = 2, int version = 1) {
  std::string s = "LOBJ";
  const std::uint32_t header = version == 1 ? 32 : 40;
  Put(s, header, 2);
  Put(s, static_cast<std::uint64_t>(version), 2);
  Put(s, header + body.size(), 4);
  Put(s, type, 4);
  Put(s, timeFlags, 4);
  Put(s, 0, 4);
  Put(s, stamp, 8);
  if (version == 2) {
    Put(s, 0, 8);
  }
  s += body;
  s.append(s.size() % 4, '\0');
  return s;
}

std::string CanBody(unsigned channel, std::uint8_t flags, std::uint8_t dlc, std::uint32_t id,
                    const std::string& data) {
  std::string b;
  Put(b, channel, 2);
  b.push_back(static_cast<char>(flags));
  b.push_back(static_cast<char>(dlc));
  Put(b, id, 4);
  b += data;
  b.resize(16, '\0');
  return b;
}

std::string Container(const std::string& objects, bool compressed) {
  std::string packed = objects;
  if (compressed) {
    packed.clear();
    compress::Deflater(6).Compress(objects, packed);
  }
  std::string s = "LOBJ";
  Put(s, 16, 2);
  Put(s, 1, 2);
  Put(s, 32 + packed.size(), 4);
  Put(s, 10, 4);
  Put(s, compressed ? 2 : 0, 2);
  Put(s, 0, 6);
  Put(s, objects.size(), 4);
  Put(s, 0, 4);
  s += packed;
  s.append(s.size() % 4, '\0');
  return s;
}

std::string FileHeader() {
  std::string s = "LOGG";
  Put(s, 144, 4);
  s.append(32, '\0');
  // Start: Fri 2023-12-22 15:20:00.123 local (Berlin), stop the same.
  for (int i = 0; i < 2; ++i) {
    for (const int v : {2023, 12, 5, 22, 15, 20, 0, 123}) {
      Put(s, static_cast<std::uint64_t>(v), 2);
    }
  }
  s.resize(144, '\0');
  return s;
}

TEST_F(BlfTest, ObjectsOtherWritersPutInAFileAreRead) {
  const std::int64_t start = 1703254800123000;  // the header's time
  std::string fd;  // CAN FD message object, a classic frame: channel, flags, dlc, id, ...
  Put(fd, 2, 2);
  fd += '\x01';  // sent
  fd += '\x03';
  Put(fd, 0x80000123, 4);
  Put(fd, 0, 4);
  fd += '\0';
  fd += '\0';    // not an FD frame
  fd += '\x03';  // valid bytes
  fd.append(5, '\0');
  fd += std::string("\x0A\x0B\x0C", 3);
  fd.resize(84, '\0');
  std::string fdFrame = fd;
  fdFrame[13] = '\x01';  // an FD frame: a record cannot hold it

  std::string fd64;  // CAN FD message 64, a classic remote frame received on channel 1
  fd64 += '\x01';
  fd64 += '\x02';
  fd64 += '\0';
  fd64 += '\0';
  Put(fd64, 0x7E0, 4);
  Put(fd64, 0, 4);
  Put(fd64, 0x10, 4);
  fd64.resize(40, '\0');

  const std::string first =
      Object(1, CanBody(1, 0, 2, 0x1FE, "\x01\x02"), 1000) +               // 1 us
      Object(86, CanBody(2, 0x80, 4, 0x321, ""), 2000000) +                // message 2, remote
      Object(65, std::string(24, 'x'), 0) +                                // app text: passed over
      Object(1, CanBody(1, 1, 1, 0x10, std::string(1, '\x55')), 300, 1) +  // in 10 us units: 3 ms
      Object(1, CanBody(1, 0, 0, 0x11, ""), 4000000, 2, 2) +               // version 2 header
      Object(100, fd, 5000000) + Object(100, fdFrame, 5500000) + Object(101, fd64, 6000000) +
      Object(73, std::string(32, '\0'), 7000000);
  // One object cut across two containers, as python-can cuts them.
  const std::string straddler = Object(1, CanBody(1, 0, 8, 0x7FF, "ABCDEFGH"), 8000000);
  const std::string file = FileHeader() + Container(first + straddler.substr(0, 20), true) +
                           Container(straddler.substr(20), false);
  const ReadResult r = ReadTraceText(file, TraceFormat::Blf);
  std::vector<TraceRecord> expected = {
      Frame(start + 1, 0x1FE, 0, {1, 2}),
      Frame(start + 2000, 0x321, kRemote, {}, 4, 1),
      Frame(start + 3000, 0x10, kTx, {0x55}),
      Frame(start + 4000, 0x11, 0, {}),
      Frame(start + 5000, 0x123, kExtended | kTx, {0x0A, 0x0B, 0x0C}, 3, 1),
      Frame(start + 6000, 0x7E0, kRemote, {}, 2),
      Error(start + 7000),
      Frame(start + 8000, 0x7FF, 0, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}),
  };
  EXPECT_EQ(Texts(r.records), Expected(expected));
  EXPECT_EQ(r.skippedCount, 1U);
  EXPECT_NE(DescribeSkipped(r).find("a CAN FD frame"), std::string::npos) << DescribeSkipped(r);
}

// The recorder ends a container at every write: what it has written can be
// read while it still records.
TEST_F(BlfTest, ARecordingIsReadableWhileItRuns) {
  auto file = std::make_shared<testing::MemoryFile>();
  RecorderOptions options;
  options.opener = testing::MemoryOpener(file);
  options.writeInterval = std::chrono::milliseconds(5);
  Recorder recorder(options);
  ASSERT_EQ(recorder.Start("run.blf"), "");
  const auto records = Sample();
  recorder.Push(records.data(), records.size());
  ReadResult r;
  for (int i = 0; i < 3000 && r.records.size() < records.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    r = ReadTraceText(file->Bytes(), TraceFormat::Blf);
  }
  EXPECT_EQ(Texts(r.records), Expected(records));
  EXPECT_EQ(r.skippedCount, 0U);
  recorder.Stop();
  EXPECT_EQ(Texts(ReadTraceText(file->Bytes(), TraceFormat::Blf).records), Expected(records));
}

}  // namespace
}  // namespace tarvik::trace
