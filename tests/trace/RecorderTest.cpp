/*
 * Drives a Recorder with made-up frames and checks what reaches the file and what its state
 * reports. Frames go from Push through a bounded queue to a writer thread, then into a MemoryFile
 * where a test needs to block or fail writes, or onto the real disk where it does not. Start
 * answers with an empty string on success; later failures show up in State, so tests poll it with
 * Eventually. Final counts are compared after Stop, when the writer has nothing left to do. Files
 * are read back with the trace readers and compared as candump text.
 */
#include "trace/Recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "MemorySink.h"
#include "ProcessId.h"
#include "trace/CandumpFormat.h"
#include "trace/TraceFormats.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarvik::trace {
namespace {

using testing::MemoryFile;
using testing::MemoryOpener;

// Varies flags, length and data with the index, so a lost or swapped frame shows up in a
// comparison. Record 10 is a standard frame with id 0x00A, one data byte 0x0A and a time 470 us
// after t0. Every third record is extended although its id stays below 0x800, so the flag must
// survive the file by itself and cannot be told from the id's size.
std::vector<TraceRecord> Records(std::size_t count, std::int64_t t0 = 1703254800000000) {
  std::vector<TraceRecord> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& r = records[i];
    r.hostTimeUs = t0 + static_cast<std::int64_t>(i) * 47;
    r.id = static_cast<std::uint32_t>(i % 0x800);
    r.flags = (i % 3 == 0) ? kExtended : 0;
    r.length = static_cast<std::uint8_t>(i % 9);
    r.present = r.length;
    for (std::size_t b = 0; b < 8; ++b) {
      r.data[b] = static_cast<std::uint8_t>(i + b);
    }
  }
  return records;
}

// Polls `done` for up to thirty seconds: long enough for any machine, so only a
// fault makes it fail.
template <typename F>
bool Eventually(F&& done) {
  // The steady clock keeps a change of the system time from cutting the wait short or drawing it
  // out.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Comparing text instead of records lets a failed expectation print readable frames.
std::vector<std::string> CandumpLines(const std::vector<TraceRecord>& records) {
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const auto& r : records) {
    lines.push_back(FormatCandumpLine(r));
  }
  return lines;
}

TEST(RecorderTest, EveryPushedFrameIsInTheFileInOrder) {
  for (const char* path : {"t.log", "t.asc"}) {
    auto file = std::make_shared<MemoryFile>();
    RecorderOptions options;
    options.opener = MemoryOpener(file);
    // Far more than the 20000 frames pushed, so none may be dropped even if the writer does not
    // run until Stop.
    options.queueCapacity = 1 << 20;
    Recorder recorder(options);
    ASSERT_EQ(recorder.Start(path), "");
    EXPECT_TRUE(recorder.State().recording);
    const auto records = Records(20000);
    std::thread pusher([&] {
      // The count must stay a multiple of 100: the last batch starts at 19900 and ends exactly at
      // the end of the vector.
      for (std::size_t i = 0; i < records.size(); i += 100) {
        recorder.Push(&records[i], 100);
      }
    });
    pusher.join();
    recorder.Stop();
    const RecorderState state = recorder.State();
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(state.written, records.size()) << path;
    EXPECT_EQ(state.dropped, 0U);
    EXPECT_EQ(state.error, "");
    const ReadResult back = ReadTraceText(file->Bytes(), *FormatForPath(path));
    EXPECT_EQ(back.skippedCount, 0U) << DescribeSkipped(back);
    EXPECT_EQ(CandumpLines(back.records), CandumpLines(records)) << path;
    EXPECT_TRUE(file->closed);
  }
}

// The disk stops taking bytes: Push keeps returning, what does not fit is
// counted and a note in the file says how many are missing.
TEST(RecorderTest, ADiskThatFallsBehindCostsFramesNotWaiting) {
  auto file = std::make_shared<MemoryFile>();
  RecorderOptions options;
  options.opener = MemoryOpener(file);
  options.queueCapacity = 100;
  Recorder recorder(options);
  ASSERT_EQ(recorder.Start("t.asc"), "");
  const auto records = Records(1101);
  // Closed only after Start, because a write made during Start would otherwise block this thread
  // at the gate.
  file->SetGate(false);
  // One frame draws the writer into its blocked write, which leaves the queue empty. Of the 1100
  // frames that follow, 100 fit and 1000 are dropped, so 1 + 100 = 101 are written.
  recorder.Push(&records[0], 1);
  ASSERT_TRUE(Eventually([&] {
    const std::lock_guard lock(file->mutex);
    return file->writersWaiting == 1;
  }));
  // The writer is stuck in its write; the queue takes 100 and counts the rest.
  for (std::size_t i = 1; i < records.size(); i += 100) {
    recorder.Push(&records[i], 100);
  }
  EXPECT_EQ(recorder.State().dropped, 1000U);
  // The gate has to open before Stop, which needs the writer to finish.
  file->SetGate(true);
  recorder.Stop();
  const RecorderState state = recorder.State();
  EXPECT_EQ(state.written, 101U);
  EXPECT_EQ(state.dropped, 1000U);
  const std::string text = file->Bytes();
  EXPECT_NE(text.find("// 1000 frames not written here: the disk fell behind\n"), std::string::npos)
      << text;
  const ReadResult back = ReadTraceText(text, TraceFormat::Asc);
  ASSERT_EQ(back.records.size(), 101U);
  // The last frame kept is number 100 of the input: a full queue turns away the new frames and
  // keeps the older ones.
  EXPECT_EQ(FormatCandumpLine(back.records[100]), FormatCandumpLine(records[100]));
}

TEST(RecorderTest, AWriteErrorStopsRecordingAndKeepsWholeLines) {
  auto file = std::make_shared<MemoryFile>();
  // The shortest candump line takes 33 bytes with its line end, so 400 frames need at least 13200
  // and the limit is reached well before the last batch.
  file->failAbove = 5000;
  RecorderOptions options;
  options.opener = MemoryOpener(file);
  options.writeInterval = std::chrono::milliseconds(5);
  Recorder recorder(options);
  ASSERT_EQ(recorder.Start("t.log"), "");
  const auto records = Records(400);
  // Ten at a time, each batch written before the next is pushed: the file
  // holds whole batches when the disk fills, however slowly the writer runs.
  for (std::size_t i = 0; i < records.size() && recorder.State().recording; i += 10) {
    recorder.Push(&records[i], 10);
    ASSERT_TRUE(Eventually([&] {
      const RecorderState s = recorder.State();
      // The count is cumulative: the batch at i = 20 is done at 30. Without the check for a
      // stopped recording, the batch that hits the limit would poll until the timeout.
      return !s.recording || s.written == i + 10;
    }));
  }
  ASSERT_TRUE(Eventually([&] { return !recorder.State().recording; }));
  const RecorderState state = recorder.State();
  EXPECT_NE(state.error.find("Recording to t.log stopped: No space left on device."),
            std::string::npos)
      << state.error;
  recorder.Push(records.data(), 10);  // ignored now, no crash
  recorder.Stop();
  const std::string text = file->Bytes();
  ASSERT_FALSE(text.empty());
  // The failed write leaves its first bytes in the file, up to the limit and possibly ending
  // inside a line. What remains must end at a line end and hold exactly the frames counted as
  // written.
  EXPECT_EQ(text.back(), '\n');
  const ReadResult back = ReadTraceText(text, TraceFormat::Candump);
  EXPECT_EQ(back.skippedCount, 0U);
  EXPECT_EQ(back.records.size(), state.written);
  EXPECT_LT(state.written, records.size());
  EXPECT_EQ(recorder.Start("again.log"), "");  // the program goes on
}

TEST(RecorderTest, StartRefusesWhatItCannotWrite) {
  Recorder recorder;
  EXPECT_NE(recorder.Start("trace.txt").find("must end in .log, .asc, .pcapng, .csv"),
            std::string::npos);
  // Matched only up to the colon, since the system's own reason follows.
  EXPECT_NE(
      recorder.Start("/nonexistent-folder/t.log").find("cannot create /nonexistent-folder/t.log: "),
      std::string::npos);
  EXPECT_FALSE(recorder.State().recording);
}

std::filesystem::path TempFolder(const char* name) {
  // Named by process: ctest runs each test as a process of its own, in parallel.
  auto path = std::filesystem::temp_directory_path() /
              (std::string(name) + "-" + std::to_string(testing::ProcessId()));
  // A process id can be used again, so a folder left by an earlier run is cleared first.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// On the real disk: the file grows while recording (written at least once a
// second, not only at the end), and the destructor ends it.
TEST(RecorderTest, TheFileGrowsWhileRecordingAndIsEndedOnDestruction) {
  const auto folder = TempFolder("tarvik-recorder-test");
  const std::string path = (folder / "t.asc").string();
  const auto records = Records(50);
  {
    // The inner block ends the recorder without a call to Stop, so the checks after it see what
    // the destructor left.
    Recorder recorder;
    ASSERT_EQ(recorder.Start(path), "");
    recorder.Push(records.data(), records.size());
    EXPECT_TRUE(Eventually([&] { return ReadTraceFile(path).records.size() == records.size(); }));
  }
  const ReadResult back = ReadTraceFile(path);
  EXPECT_EQ(CandumpLines(back.records), CandumpLines(records));
  std::string text;
  std::string error;
  ASSERT_TRUE(ReadWholeFile(path, text, error));
  EXPECT_TRUE(text.ends_with("End TriggerBlock\n"));
  std::filesystem::remove_all(folder);
}

#if !defined(_WIN32)
TEST(RecorderTest, AFullDiskOnLinux) {
  const auto folder = TempFolder("tarvik-recorder-full");
  const auto link = folder / "full.log";
  // Opening /dev/full works and each write to it fails with "no space left". The link gives it a
  // name ending in .log, which Start requires, and removing the folder deletes only the link.
  std::filesystem::create_symlink("/dev/full", link);
  Recorder recorder;
  ASSERT_EQ(recorder.Start(link.string()), "");
  const auto records = Records(10);
  recorder.Push(records.data(), records.size());
  ASSERT_TRUE(Eventually([&] { return !recorder.State().recording; }));
  EXPECT_NE(recorder.State().error.find("No space left on device"), std::string::npos)
      << recorder.State().error;
  recorder.Stop();
  std::filesystem::remove_all(folder);
}

// A folder the user may not write to. Run as an unprivileged user in a child
// process, since root may write anywhere.
TEST(RecorderTest, AReadOnlyFolder) {
  const auto folder = TempFolder("tarvik-recorder-readonly");
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const std::string path = (folder / "t.log").string();
  // Forked before a Recorder exists here, since a child gets only the calling thread and would
  // lack the writer.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(3);
    }
    Recorder recorder;
    const std::string error = recorder.Start(path);
    // _exit skips the parent's inherited exit handlers and buffered output; the exit code alone
    // carries the result.
    _exit(error == "cannot create " + path + ": Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong message, 3: could not drop privileges";
  EXPECT_FALSE(std::filesystem::exists(path));
  // Without write permission restored, an ordinary user could not delete a file left in the
  // folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(folder);
}
#endif

// Two threads push the same 5000 records one by one while this thread reads the state. How the
// pushes interleave is open, so only totals are checked: written plus dropped must be 10000.
TEST(RecorderTest, PushersAndReadersOnOtherThreads) {
  auto file = std::make_shared<MemoryFile>();
  RecorderOptions options;
  options.opener = MemoryOpener(file);
  options.queueCapacity = 1 << 16;
  options.writeInterval = std::chrono::milliseconds(1);
  Recorder recorder(options);
  ASSERT_EQ(recorder.Start("t.csv"), "");
  const auto records = Records(5000);
  std::vector<std::thread> pushers;
  pushers.reserve(2);
  for (int p = 0; p < 2; ++p) {
    pushers.emplace_back([&] {
      for (const auto& r : records) {
        recorder.Push(&r, 1);
      }
    });
  }
  std::uint64_t seen = 0;
  for (int i = 0; i < 100; ++i) {
    // Keeps the highest count seen, which must not exceed the final one: a frame may be counted
    // only once it is really written.
    seen = std::max(seen, recorder.State().written);
  }
  for (auto& t : pushers) {
    t.join();
  }
  // Stopped after both joins, because a Push after the end is ignored and would be missing from
  // the sum.
  recorder.Stop();
  EXPECT_EQ(recorder.State().written + recorder.State().dropped, 2 * records.size());
  EXPECT_LE(seen, recorder.State().written);
}

}  // namespace
}  // namespace tarvik::trace
