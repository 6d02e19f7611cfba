// Recordings split into numbered files: every file whole in its format, every
// record in exactly one file, times kept across the seams.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "MemorySink.h"
#include "ProcessId.h"
#include "trace/CandumpFormat.h"
#include "trace/Recorder.h"
#include "trace/SplitFiles.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

namespace fs = std::filesystem;

// Drives a Recorder with limits on file size or duration, then reads the numbered files back and
// compares them in order with what was pushed. Numbered makes the input, Normal turns a pushed and
// a read record into comparable text, and MemoryFolder stands in for the disk by supplying the
// recorder's file opener. The tests look at the state and the files only after Stop. One test
// writes real files at a paced rate, and another makes the opener fail at a seam.
TEST(SplitFilesTest, NumberedNames) {
  // The number is padded to at least three digits and goes before the last extension: 12 gives
  // _012, while 1000 keeps all four digits. A dot in a directory name is no extension, so "a.b/c"
  // gets its number at the end, and ".log" counts as extension alone.
  const struct {
    const char* path;
    unsigned number;
    const char* name;
  } cases[] = {
      {"bus.blf", 1, "bus_001.blf"},
      {"logs/bus.asc", 12, "logs/bus_012.asc"},
      {"C:\\My.Logs\\bus", 3, "C:\\My.Logs\\bus_003"},
      {"a.b/c", 1000, "a.b/c_1000"},
      {"run.2024.log", 7, "run.2024_007.log"},
      {".log", 2, "_002.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitFileName(c.path, c.number), c.name) << c.path;
  }
}

// The sequence number of record `i` is in its data and its identifier, so a
// frame lost or written twice at a seam shows.
std::vector<TraceRecord> Numbered(std::size_t count, std::int64_t t0, std::int64_t stepUs) {
  std::vector<TraceRecord> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& r = records[i];
    // The i % 7 makes the gaps uneven: with a step of 97 they are 98 us, then 91 where the
    // remainder falls from 6 to 0. Times keep rising only while stepUs is above 6.
    r.hostTimeUs = t0 + static_cast<std::int64_t>(i) * stepUs + static_cast<std::int64_t>(i % 7);
    // Identifiers run from 0 to 0x7FE, which fits 11 bits, and repeat after 2047 records; the data
    // bytes are what tell the repeats apart.
    r.id = static_cast<std::uint32_t>(i % 0x7FF);
    r.flags = (i % 5 == 0) ? kExtended : 0;
    r.length = r.present = 4;
    for (std::size_t b = 0; b < 4; ++b) {
      // Lowest byte first: record 300 (0x12C) carries 2C 01 00 00.
      r.data[b] = static_cast<std::uint8_t>(i >> (8 * b));
    }
  }
  return records;
}

// Files by name, in memory.
struct MemoryFolder {
  std::mutex mutex;
  // The map keeps its own reference to each file, so the bytes can be read after the sink is gone.
  std::map<std::string, std::shared_ptr<testing::MemoryFile>> files;
  // Names in the order they were opened. The map sorts by name, so it can't show that order, nor
  // that a name was opened twice.
  std::vector<std::string> opened;

  // The opener holds a pointer to this folder, so the folder must outlive the recorder; the tests
  // declare it first for that reason.
  FileOpener Opener() {
    return [this](const std::string& path, std::string&) -> std::unique_ptr<FileSink> {
      const std::lock_guard lock(mutex);
      auto& file = files[path];
      file = std::make_shared<testing::MemoryFile>();
      opened.push_back(path);
      return std::make_unique<testing::MemorySink>(file);
    };
  }
};

// Works on a copy and sets kNoAdapterTime whatever it was, so that flag never makes two records
// differ. The time goes in front as whole microseconds, so a shift of one microsecond is a
// mismatch.
std::string Normal(TraceRecord r) {
  r.flags |= kNoAdapterTime;
  return std::to_string(r.hostTimeUs) + " " + FormatCandumpLine(r);
}

class SplitRecordingTest : public ::testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() {
    // Changes the zone for the whole process and is not undone here. The records start at 14:20
    // UTC, which is 15:20 in Berlin, so local time taken for UTC would show as an hour.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

// By size: the files follow each other, each whole and read without a skip,
// together every record once and at its own time.
TEST_P(SplitRecordingTest, BySizeEveryRecordOnceInWholeFiles) {
  const std::string extension = GetParam();
  MemoryFolder folder;
  RecorderOptions options;
  options.opener = folder.Opener();
  options.writeInterval = std::chrono::milliseconds(1);
  Recorder recorder(options);
  SplitLimits limits;
  limits.maxBytes = 20000;
  ASSERT_EQ(recorder.Start("bus." + extension, limits), "");
  const auto records = Numbered(30000, 1703254800123456, 97);
  for (std::size_t i = 0; i < records.size(); i += 500) {
    recorder.Push(records.data() + i, std::min<std::size_t>(500, records.size() - i));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  recorder.Stop();
  const RecorderState state = recorder.State();
  EXPECT_EQ(state.error, "");
  // With the next check this means that all 30000 were written; a failure here alone would mean
  // records missing from both counts.
  EXPECT_EQ(state.written + state.dropped, records.size());
  EXPECT_EQ(state.dropped, 0U);
  // Three files give at least one with a seam at both ends.
  ASSERT_GE(folder.opened.size(), 3U);
  EXPECT_EQ(state.files, folder.opened.size());
  for (std::size_t i = 0; i < folder.opened.size(); ++i) {
    EXPECT_EQ(folder.opened[i], SplitFileName("bus." + extension, static_cast<unsigned>(i + 1)));
    EXPECT_TRUE(folder.files[folder.opened[i]]->closed) << folder.opened[i];
  }
  EXPECT_EQ(state.path, folder.opened.back());
  const auto format = FormatForPath("x." + extension);
  ASSERT_TRUE(format.has_value());
  // Formats without a reader are checked by their first bytes only. Whatever is not csv is held to
  // the pcapng block type, so another such format needs its own case here.
  if (!CanRead(*format)) {
    // Each begins as a file of its format does.
    for (const auto& name : folder.opened) {
      const std::string bytes = folder.files[name]->Bytes();
      EXPECT_TRUE(extension == "csv" ? bytes.starts_with("time,id,")
                                     : bytes.starts_with(std::string("\x0A\x0D\x0D\x0A", 4)))
          << name;
    }
    return;
  }
  std::vector<std::string> read;
  for (const auto& name : folder.opened) {
    const std::string bytes = folder.files[name]->Bytes();
    // A limit is where a file ends, give or take the last record and the end.
    EXPECT_LT(bytes.size(), limits.maxBytes + 2000) << name;
    const ReadResult r = ReadTraceText(bytes, *format);
    EXPECT_EQ(r.error, "") << name;
    EXPECT_EQ(r.skippedCount, 0U) << name << ": " << DescribeSkipped(r);
    EXPECT_FALSE(r.records.empty()) << name;
    for (const auto& rec : r.records) {
      read.push_back(Normal(rec));
    }
  }
  std::vector<std::string> expected;
  expected.reserve(records.size());
  for (const auto& rec : records) {
    expected.push_back(Normal(rec));
  }
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    ASSERT_EQ(read[i], expected[i]) << "record " << i;
  }
}

// The values are file extensions: the test puts them in the recording's name and looks up the
// format from them.
INSTANTIATE_TEST_SUITE_P(Formats, SplitRecordingTest,
                         ::testing::Values("log", "asc", "blf", "pcapng", "csv"));

// By time: a file holds the records of its first one's time and the limit
// after it; the next starts with the first record past it.
TEST(SplitRecordingByTime, EachFileHoldsItsSpanOfTime) {
  MemoryFolder folder;
  RecorderOptions options;
  options.opener = folder.Opener();
  Recorder recorder(options);
  SplitLimits limits;
  limits.maxDurationUs = 60'000'000;  // a minute
  ASSERT_EQ(recorder.Start("t.blf", limits), "");
  // A frame every 0.7 s for five minutes and a bit.
  const auto records = Numbered(450, 1703254800000000, 700'000);
  // Five minutes of records go in with one push, so the split has to follow the records' own
  // times, not the clock.
  recorder.Push(records.data(), records.size());
  recorder.Stop();
  // Record 85 of a file is 59.5 s after its first and record 86 would be 60.2 s, so a file holds
  // 86. Five files take 430, and the sixth the last 20.
  ASSERT_EQ(folder.opened.size(), 6U);
  std::size_t next = 0;
  for (const auto& name : folder.opened) {
    const ReadResult r = ReadTraceText(folder.files[name]->Bytes(), TraceFormat::Blf);
    ASSERT_FALSE(r.records.empty()) << name;
    EXPECT_EQ(r.skippedCount, 0U);
    for (const auto& rec : r.records) {
      EXPECT_LT(rec.hostTimeUs - r.records.front().hostTimeUs, limits.maxDurationUs) << name;
      // Guards the index below: a record written twice could otherwise run past the end of the
      // input.
      ASSERT_LT(next, records.size());
      EXPECT_EQ(Normal(rec), Normal(records[next])) << name;
      ++next;
    }
  }
  EXPECT_EQ(next, records.size());
}

// At the bus's ceiling (21,277 frames a second), pushed as the receiver
// pushes them, into real files: counted across the files, nothing is lost,
// nothing is twice.
TEST(SplitRecordingAtTheCeiling, EveryFramePushedIsInExactlyOneFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("tarvik-split-" + std::to_string(testing::ProcessId()));
  fs::create_directories(dir);
  for (const char* extension : {"log", "blf"}) {
    Recorder recorder;
    SplitLimits limits;
    limits.maxBytes = 50000;
    const std::string base = (dir / (std::string("ceiling.") + extension)).string();
    ASSERT_EQ(recorder.Start(base, limits), "");
    const auto records = Numbered(21277, 1703254800000000, 47);
    const auto start = std::chrono::steady_clock::now();
    // 21 records at 47 us are 987 us, so there is a push about every millisecond, for one second
    // in all. The last push has only 4 records.
    for (std::size_t i = 0; i < records.size(); i += 21) {
      recorder.Push(records.data() + i, std::min<std::size_t>(21, records.size() - i));
      // Waits for a point counted from the start, so a late wake-up doesn't slow the pushes that
      // follow: the one at i = 2100 is followed by a wait until 98.7 ms.
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 47));
    }
    recorder.Stop();
    const RecorderState state = recorder.State();
    EXPECT_EQ(state.error, "");
    EXPECT_EQ(state.dropped, 0U);
    EXPECT_GE(state.files, 3U) << extension;
    std::size_t next = 0;
    for (unsigned n = 1; n <= state.files; ++n) {
      const ReadResult r = ReadTraceFile(SplitFileName(base, n));
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.skippedCount, 0U) << DescribeSkipped(r);
      for (const auto& rec : r.records) {
        ASSERT_LT(next, records.size());
        ASSERT_EQ(Normal(rec), Normal(records[next])) << extension << " file " << n;
        ++next;
      }
    }
    EXPECT_EQ(next, records.size()) << extension;
    // The loop above reads only as many files as the state counts, so a file beyond that count
    // would otherwise go unseen.
    EXPECT_FALSE(fs::exists(SplitFileName(base, state.files + 1)));
  }
  fs::remove_all(dir);
}

TEST(SplitRecordingErrors, ANextFileThatCannotBeCreatedStopsTheRecordingAndSaysSo) {
  MemoryFolder folder;
  RecorderOptions options;
  const FileOpener memory = folder.Opener();
  options.opener = [&](const std::string& path, std::string& error) -> std::unique_ptr<FileSink> {
    // Only the third file fails, so Start succeeds and the error comes up at a seam. This returns
    // before the folder's opener is called, which keeps the failed name out of opened.
    if (path.find("_003") != std::string::npos) {
      error = "cannot create " + path + ": No space left on device";
      return nullptr;
    }
    return memory(path, error);
  };
  Recorder recorder(options);
  SplitLimits limits;
  // The data alone takes 8 hex digits a record, 8000 bytes for 1000 records, so two files can't
  // hold them and a third is asked for.
  limits.maxBytes = 2000;
  ASSERT_EQ(recorder.Start("x.log", limits), "");
  const auto records = Numbered(1000, 1703254800000000, 100);
  recorder.Push(records.data(), records.size());
  recorder.Stop();
  const RecorderState state = recorder.State();
  EXPECT_FALSE(state.recording);
  EXPECT_NE(state.error.find("cannot create x_003.log"), std::string::npos) << state.error;
  EXPECT_NE(state.error.find("are in the files"), std::string::npos) << state.error;
  ASSERT_EQ(folder.opened.size(), 2U);
  std::size_t inFiles = 0;
  for (const auto& name : folder.opened) {
    inFiles += ReadTraceText(folder.files[name]->Bytes(), TraceFormat::Candump).records.size();
  }
  // Compared with written, not with the 1000 pushed: the count must cover just the records that
  // the two files really hold.
  EXPECT_EQ(inFiles, state.written);
}

}  // namespace
}  // namespace tarvik::trace
