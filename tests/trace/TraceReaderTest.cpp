// Trace files read as streams: the encodings and line ends Windows editors
// save, lines cut by the reader's pieces, lines too long to hold, names that
// are not regular files; and conversions that keep the file's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "ProcessId.h"
#include "trace/CandumpFormat.h"
#include "trace/Convert.h"
#include "trace/FileSink.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
  TempDir()
      : path_(fs::temp_directory_path() / ("tarvik-reader-" + std::to_string(testing::ProcessId()) +
                                           "-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string File(const std::string& name, const std::string& bytes) const {
    std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

std::string Utf16(std::string_view ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    out.push_back(bigEndian ? '\0' : c);
    out.push_back(bigEndian ? c : '\0');
  }
  return out;
}

std::vector<std::string> Lines(const ReadResult& r) {
  std::vector<std::string> lines;
  for (const auto& record : r.records) {
    lines.push_back(FormatCandumpLine(record));
  }
  return lines;
}

TEST(TraceReaderTest, EncodingsAndLineEnds) {
  const std::string a = "(1.000000) can0 123#11";
  const std::string bad = "not a frame";
  const std::string c = "(3.000000) can0 125#2233";
  const std::vector<std::string> expected = {"(0000000001.000000) tarvik0 123#11",
                                             "(0000000003.000000) tarvik0 125#2233"};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"LF", a + "\n" + bad + "\n" + c + "\n"},
      {"CRLF", a + "\r\n" + bad + "\r\n" + c + "\r\n"},
      {"lone CR", a + "\r" + bad + "\r" + c + "\r"},
      {"mixed, no end", a + "\r" + bad + "\r\n" + c},
      {"UTF-8 mark", "\xEF\xBB\xBF" + a + "\r" + bad + "\r" + c},
      {"UTF-16LE", Utf16(a + "\r\n" + bad + "\r\n" + c + "\r\n", false)},
      {"UTF-16BE, CR", Utf16(a + "\r" + bad + "\r" + c + "\r", true)},
      // A last byte that is half a character reads as U+FFFD on a line of its own.
      {"UTF-16LE, odd", Utf16(a + "\n" + bad + "\n" + c + "\n", false) + "x"},
  };
  for (const Case& k : cases) {
    const ReadResult r = ReadTraceText(k.bytes, TraceFormat::Candump);
    EXPECT_EQ(Lines(r), expected) << k.name;
    ASSERT_GE(r.skipped.size(), 1U) << k.name;
    EXPECT_EQ(r.skipped[0].line, 2U) << k.name;
    EXPECT_EQ(r.skippedCount, std::string_view(k.name) == "UTF-16LE, odd" ? 2U : 1U) << k.name;
  }
  // A .asc in UTF-16 with its date line.
  const ReadResult asc = ReadTraceText(Utf16("date Fri Dec 22 02:20:00.123 pm 2023\r\n"
                                             "base hex  timestamps absolute\r\n"
                                             "   0.000456 1  1FE             Rx   d 1 01\r\n",
                                             false),
                                       TraceFormat::Asc);
  EXPECT_EQ(asc.skippedCount, 0U) << DescribeSkipped(asc);
  ASSERT_EQ(asc.records.size(), 1U);
  EXPECT_EQ(asc.records[0].id, 0x1FEU);
}

// A source that gives its bytes a few at a time, so that every cut falls
// somewhere: inside a "\r\n", a UTF-16 unit, a surrogate pair, the byte
// order mark.
class Trickle final : public FileSource {
public:
  Trickle(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  std::size_t Read(char* data, std::size_t size) override {
    const std::size_t n = std::min({size, step_, bytes_.size() - at_});
    bytes_.copy(data, n, at_);
    at_ += n;
    return n;
  }
  [[nodiscard]] std::string Error() const override { return {}; }

private:
  std::string bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

std::string Utf16Le(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(TraceReaderTest, PiecesCutAnywhereReadAsTheWhole) {
  // An interface name outside the BMP (a surrogate pair) and one in it.
  const std::u16string text =
      u"(1.000000) can\U0001F600 123#11\r\n(2.0) x\r(2.5) caf\u00E9 124#\r\n(3.0) can0 125#2233";
  const std::string utf8 =
      "(1.000000) can\xF0\x9F\x98\x80 123#11\r\n(2.0) x\r(2.5) caf\xC3\xA9 124#\r\n"
      "(3.0) can0 125#2233";
  for (const std::string& bytes : {Utf16Le(text), utf8, "\xEF\xBB\xBF" + utf8}) {
    const ReadResult whole = ReadTraceText(bytes, TraceFormat::Candump);
    ASSERT_EQ(whole.records.size(), 3U);
    // Names without a number take the lowest free channel; can0's is taken
    // by then, so it gets the next free one.
    EXPECT_EQ(whole.channelNames,
              (std::vector<std::string>{"can\xF0\x9F\x98\x80", "caf\xC3\xA9", "can0"}));
    for (std::size_t step = 1; step <= 7; ++step) {
      TraceReader reader(std::make_unique<Trickle>(bytes, step), TraceFormat::Candump);
      std::vector<TraceRecord> batch;
      std::vector<std::string> lines;
      while (reader.Next(batch)) {
        for (const auto& r : batch) {
          lines.push_back(FormatCandumpLine(r) + " on " + std::to_string(r.channel));
        }
      }
      std::vector<std::string> expected;
      for (const auto& r : whole.records) {
        expected.push_back(FormatCandumpLine(r) + " on " + std::to_string(r.channel));
      }
      EXPECT_EQ(lines, expected) << "step " << step;
      EXPECT_EQ(reader.Skips().channelNames, whole.channelNames) << "step " << step;
      ASSERT_EQ(reader.Skips().skipped.size(), 1U) << "step " << step;
      EXPECT_EQ(reader.Skips().skipped[0].line, 2U) << "step " << step;
    }
  }
}

// A file of several pieces, with a "\r\n" cut in two by the first piece's
// end and a bad line further on: every frame is read once, the bad line is
// named by its number, and the records come in more than one batch.
TEST(TraceReaderTest, LinesCutByThePiecesOfAStream) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string text;
  std::size_t lines = 0;
  std::size_t frames = 0;
  const auto frame = [&] {
    text += "(1.000000) can0 123#11";
    text += "\r\n";
    ++lines;
    ++frames;
  };
  while (text.size() < kPiece - 100) {
    frame();
  }
  text.append(kPiece - 1 - text.size(), ' ');  // a blank line whose "\r" ends the piece
  text += "\r\n";
  ++lines;
  while (text.size() < 2 * kPiece + 7) {
    frame();
  }
  text += "garbage\r\n";
  const std::size_t badLine = ++lines;
  for (int i = 0; i < 10; ++i) {
    frame();
  }
  ASSERT_EQ(text[kPiece - 1], '\r');
  ASSERT_EQ(text[kPiece], '\n');

  TempDir dir;
  for (const bool utf16 : {false, true}) {
    const std::string path = dir.File("big.log", utf16 ? Utf16(text, false) : text);
    std::string error;
    const auto reader = TraceReader::Open(path, error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<TraceRecord> batch;
    std::size_t read = 0;
    int batches = 0;
    while (reader->Next(batch)) {
      read += batch.size();
      ++batches;
    }
    EXPECT_EQ(reader->Error(), "");
    EXPECT_EQ(read, frames) << utf16;
    EXPECT_GT(batches, 1) << utf16;
    ASSERT_EQ(reader->Skips().skippedCount, 1U) << utf16 << DescribeSkipped(reader->Skips());
    EXPECT_EQ(reader->Skips().skipped[0].line, badLine) << utf16;
  }
}

// A line of 3 MiB is skipped as too long, and the lines after it are read.
TEST(TraceReaderTest, ALineTooLongToHoldIsSkipped) {
  TempDir dir;
  const std::string path = dir.File(
      "long.log", "(1.0) a 001#\n" + std::string(3U << 20, 'x') + "\n(2.0) a 002#\n(3.0) a 003#");
  const ReadResult r = ReadTraceFile(path);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.records.size(), 3U);
  ASSERT_EQ(r.skipped.size(), 1U);
  EXPECT_EQ(r.skipped[0].line, 2U);
  EXPECT_EQ(r.skipped[0].reason, "line longer than 1 MiB");
}

TEST(TraceReaderTest, ReservedDeviceNames) {
  const std::pair<const char*, bool> cases[] = {
      {"aux.asc", true},        {"NUL.log", true},
      {"CON.log", true},        {"c:\\logs\\Com1.txt.log", true},
      {"logs/lpt9.log", true},  {"nul .log", true},
      {"conout$.log", true},    {"aux", true},
      {"auxiliary.log", false}, {"com0.log", false},
      {"com10.log", false},     {"my-nul.log", false},
      {"nul/x.log", false},     {"", false},
  };
  for (const auto& [name, reserved] : cases) {
    EXPECT_EQ(IsReservedDeviceName(name), reserved) << name;
  }
  // Refused only where the name is a device's; elsewhere an ordinary file.
  TempDir dir;
  std::string error;
  const auto sink = OpenFileForWriting(dir.Path("aux.asc"), error);
#if defined(_WIN32)
  EXPECT_EQ(sink, nullptr);
  EXPECT_NE(error.find("a reserved device name on Windows"), std::string::npos) << error;
  EXPECT_NE(ReadTraceFile("nul.log").error.find("a reserved device name on Windows"),
            std::string::npos);
  EXPECT_NE(Convert(dir.File("in.log", "(1.0) a 001#\n"), dir.Path("COM3.csv"))
                .error.find("a reserved device name on Windows"),
            std::string::npos);
#else
  EXPECT_NE(sink, nullptr) << error;
#endif
}

#if !defined(_WIN32)
// A directory, a FIFO and a device are refused by name, before anything
// is opened (a FIFO would wait in open for its other end).
TEST(TraceReaderTest, NamesThatAreNotRegularFiles) {
  TempDir dir;
  fs::create_directory(dir.Path("folder.log"));
  ASSERT_EQ(std::system(("mkfifo " + dir.Path("fifo.log")).c_str()), 0);
  fs::create_symlink("/dev/urandom", dir.Path("random.log"));
  EXPECT_EQ(ReadTraceFile(dir.Path("folder.log")).error,
            "cannot read " + dir.Path("folder.log") + ": it is a directory");
  EXPECT_NE(ReadTraceFile(dir.Path("fifo.log")).error.find("it is a FIFO (a named pipe)"),
            std::string::npos);
  EXPECT_NE(ReadTraceFile(dir.Path("random.log")).error.find("it is a device, not a file"),
            std::string::npos);
  std::string error;
  EXPECT_EQ(OpenFileForWriting(dir.Path("fifo.log"), error), nullptr);
  EXPECT_NE(error.find("it is a FIFO"), std::string::npos) << error;
  EXPECT_EQ(OpenFileForWriting(dir.Path("folder.log"), error), nullptr);
  EXPECT_NE(error.find("it is a directory"), std::string::npos) << error;
  // A device may be written to: /dev/null, or /dev/full to see a full disk.
  EXPECT_NE(OpenFileForWriting("/dev/null", error), nullptr) << error;
}
#endif

// Out of order: a frame at 1.0 after one at 5.0 keeps its place and its true
// time in a .log; a .asc cannot hold it before its first, so it is written at
// 0 there, counted, and noted in the file.
TEST(TraceReaderTest, ConvertKeepsTheFilesOrder) {
  TempDir dir;
  const std::string in =
      dir.File("in.log", "(5.000000) a 100#\n(1.000000) a 101#\n(6.000000) a 102#\n");
  ConvertResult r = Convert(in, dir.Path("out.log"));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.written, 3U);
  EXPECT_EQ(r.moved, 0U);
  const ReadResult log = ReadTraceFile(dir.Path("out.log"));
  ASSERT_EQ(log.records.size(), 3U);
  EXPECT_EQ(log.records[1].hostTimeUs, 1000000);
  EXPECT_EQ(log.records[1].id, 0x101U);

  r = Convert(in, dir.Path("out.asc"));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.moved, 1U);
  std::string asc;
  std::string error;
  ASSERT_TRUE(ReadWholeFile(dir.Path("out.asc"), asc, error)) << error;
  EXPECT_NE(asc.find("// 1 frame was earlier than the first and is written at 0.000000\n"),
            std::string::npos)
      << asc;
  const ReadResult back = ReadTraceText(asc, TraceFormat::Asc);
  ASSERT_EQ(back.records.size(), 3U);
  EXPECT_EQ(back.records[0].id, 0x100U);
  EXPECT_EQ(back.records[1].id, 0x101U);
  EXPECT_EQ(back.records[2].hostTimeUs - back.records[0].hostTimeUs, 1000000);

  // Nothing to convert: the count says so, and a missing input leaves the
  // output as it was.
  r = Convert(dir.File("none.log", "garbage\n"), dir.Path("none.asc"));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.written, 0U);
  EXPECT_EQ(r.skippedCount, 1U);
  EXPECT_NE(Convert(dir.Path("missing.log"), dir.Path("out.asc")).error, "");
  ASSERT_TRUE(ReadWholeFile(dir.Path("out.asc"), asc, error)) << error;
  EXPECT_NE(asc.find("End TriggerBlock"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::trace
