#include "trace/Replayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "ProcessId.h"
#include "adapter/AdapterSender.h"
#include "trace/CandumpFormat.h"

namespace tarvik::trace {
namespace {

using adapter::ReplayPayload;
using Phase = ReplayProgress::Phase;
using std::chrono::milliseconds;

// Keeps what it is sent; can hold a send back, or refuse from a given frame on.
class ListSender final : public FrameSender {
public:
  bool Send(const TraceRecord& record) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
    if (lines_.size() + 1 >= refuseFrom_) {
      return false;
    }
    lines_.push_back(FormatCandumpLine(record));
    times_.push_back(std::chrono::steady_clock::now());
    return true;
  }
  void Hold(bool held) override {
    const std::lock_guard lock(mutex_);
    holds_.push_back(held);
  }
  void SetOpen(bool open) {
    {
      const std::lock_guard lock(mutex_);
      open_ = open;
    }
    changed_.notify_all();
  }
  void RefuseFrom(std::size_t n) { refuseFrom_ = n; }
  // Sends held at the closed gate right now.
  int Waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<std::string> Lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // When each line was taken.
  std::vector<std::chrono::steady_clock::time_point> Times() {
    const std::lock_guard lock(mutex_);
    return times_;
  }
  std::vector<bool> Holds() {
    const std::lock_guard lock(mutex_);
    return holds_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
  std::size_t refuseFrom_ = static_cast<std::size_t>(-1);
  std::vector<std::string> lines_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::vector<bool> holds_;
};

// Polls every 2 ms and gives up after 30 s, so a replay that hangs fails the test instead of
// blocking it. The condition is checked before the clock, and it runs many times, so it must be
// free of side effects.
template <typename F>
bool Eventually(F&& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

class ReplayerTest : public ::testing::Test {
public:
  // Runs after the test body's locals are gone, so a Replayer declared there has already ended its
  // thread when the files are removed.
  ~ReplayerTest() override { std::filesystem::remove_all(folder_); }

protected:
  ReplayerTest() {
    // Named by process: ctest runs each test as a process of its own, in parallel.
    folder_ = std::filesystem::temp_directory_path() /
              ("tarvik-replay-" + std::to_string(testing::ProcessId()) + "-" +
               std::to_string(std::random_device{}()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(folder_);
  }
  std::string File(const std::string& name, const std::string& text) {
    std::string path = (folder_ / name).string();
    // Binary mode keeps each \n as one byte on every platform. The temporary stream closes at the
    // end of the statement, so the file is complete before its path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static inline int counter_ = 0;
  std::filesystem::path folder_;
};

TEST_F(ReplayerTest, SendsEveryFrameInOrderAndListsBadLines) {
  const std::string path = File("t.log",
                                "(1.000000) can0 100#01\n"
                                "(1.000100) can0 20000080#0000000000000000\n"
                                "not a frame\n"
                                "(1.000200) can0 00000200#R3\n"
                                "(1.000300) can0 7FF#0102030405060708\n"
                                "(1.000400) can0 1FE#XYZ\n");
  // Declared before the replayer and so destroyed after it; the replay thread may call Send until
  // the replayer has joined it.
  ListSender sender;
  Replayer replayer;
  ASSERT_EQ(replayer.Start(path, sender, ReplayTiming::AsFast), "");
  replayer.Wait();
  const ReplayProgress p = replayer.Progress();
  EXPECT_EQ(p.phase, Phase::Finished) << p.message;
  EXPECT_EQ(p.sent, 3U);
  EXPECT_EQ(p.total, 3U);
  ASSERT_EQ(p.skippedCount, 2U);
  EXPECT_EQ(p.skipped[0].line, 3U);
  EXPECT_EQ(p.skipped[1].line, 6U);
  // The sender formats the records anew, so the channel reads tarvik0 and the seconds have ten
  // digits. The eight-digit identifier 00000200 must keep its width, which marks it as extended.
  EXPECT_EQ(sender.Lines(),
            (std::vector<std::string>{"(0000000001.000000) tarvik0 100#01",
                                      "(0000000001.000200) tarvik0 00000200#R3",
                                      "(0000000001.000300) tarvik0 7FF#0102030405060708"}));
}

TEST_F(ReplayerTest, AFileWithNothingToSendSaysSo) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"empty.log", "", "holds no frame to send"},
      {"errors.log", "(1.0) can0 20000080#0000000000000000\njunk\n",
       "holds no frame to send (1 error frames, 1 unreadable lines)"},
      {"header.asc", "date Dec 22 14:20:00 2023\nbase hex  timestamps absolute\n",
       "holds no frame to send"},
  };
  for (const auto& c : cases) {
    ListSender sender;
    Replayer replayer;
    ASSERT_EQ(replayer.Start(File(c.name, c.text), sender, ReplayTiming::AsFast), "");
    replayer.Wait();
    const ReplayProgress p = replayer.Progress();
    EXPECT_EQ(p.phase, Phase::NothingToSend) << c.name;
    EXPECT_NE(p.message.find(c.message), std::string::npos) << c.name << ": " << p.message;
    EXPECT_TRUE(sender.Lines().empty());
  }
}

TEST_F(ReplayerTest, RefusesWhatItCannotRead) {
  ListSender sender;
  Replayer replayer;
  EXPECT_NE(
      replayer.Start("t.pcapng", sender, ReplayTiming::AsFast).find("only .log, .asc, .blf files"),
      std::string::npos);
  ASSERT_EQ(replayer.Start((folder_ / "missing.log").string(), sender, ReplayTiming::AsFast), "");
  replayer.Wait();
  EXPECT_EQ(replayer.Progress().phase, Phase::Failed);
  EXPECT_NE(replayer.Progress().message.find("cannot open"), std::string::npos);
}

TEST_F(ReplayerTest, AFrameTheAdapterDoesNotTakeEndsTheReplay) {
  ListSender sender;
  sender.RefuseFrom(2);
  Replayer replayer;
  ASSERT_EQ(replayer.Start(File("t.log", "(1.0) c 100#\n(1.0) c 101#\n(1.0) c 102#\n"), sender,
                           ReplayTiming::AsFast),
            "");
  replayer.Wait();
  const ReplayProgress p = replayer.Progress();
  EXPECT_EQ(p.phase, Phase::Failed);
  // The refused frame is not counted as sent, though the message numbers it: one went out, frame 2
  // of 3 failed.
  EXPECT_EQ(p.sent, 1U);
  EXPECT_EQ(p.message, "the adapter did not take frame 2 of 3 ((0000000001.000000) tarvik0 101#)");
}

// Recorded timing keeps at least the file's spacing; as fast ignores it.
TEST_F(ReplayerTest, RecordedTimingAndAsFast) {
  const std::string path =
      File("t.log", "(10.000000) c 100#\n(10.150000) c 101#\n(10.300000) c 102#\n");
  ListSender sender;
  Replayer replayer;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(replayer.Start(path, sender, ReplayTiming::Recorded), "");
  replayer.Wait();
  // The clock was read before Start, so the span covers the whole replay: at least 10.300000 -
  // 10.000000 s = 300 ms. There is no upper bound, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(replayer.Progress().sent, 3U);

  // An hour between two frames: as fast as possible does not wait for it.
  ListSender fast;
  ASSERT_EQ(replayer.Start(File("hour.log", "(0.0) c 100#\n(3600.0) c 101#\n"), fast,
                           ReplayTiming::AsFast),
            "");
  // Eventually gives up after 30 s, far less than the 3600 s in the file, so a replay that kept
  // the recorded gap would fail here.
  EXPECT_TRUE(Eventually([&] { return replayer.Progress().phase == Phase::Finished; }))
      << static_cast<int>(replayer.Progress().phase) << " " << replayer.Progress().message
      << " sent " << replayer.Progress().sent << " of " << replayer.Progress().total;
  EXPECT_EQ(fast.Lines().size(), 2U);
}

// Ten billion seconds between two frames (a damaged time stamp): with the
// recorded timing the second one waits, it does not go out at once.
TEST_F(ReplayerTest, AGapOfCenturiesIsWaitedFor) {
  ListSender sender;
  Replayer replayer;
  ASSERT_EQ(replayer.Start(File("far.log", "(0.0) c 100#\n(10000000000.0) c 101#\n"), sender,
                           ReplayTiming::Recorded),
            "");
  ASSERT_TRUE(Eventually([&] { return !sender.Lines().empty(); }));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(sender.Lines().size(), 1U);
  replayer.Abort();
  EXPECT_EQ(replayer.Progress().phase, Phase::Aborted);
}

TEST_F(ReplayerTest, PauseResumeAndAbort) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    // Appended piece by piece: GCC 12 at -O3 takes "(" + std::string for an
    // overlapping copy (-Wrestrict).
    text += '(';
    text += std::to_string(i);
    text += ".0) c 100#\n";
  }
  const std::string path = File("t.log", text);
  Replayer replayer;
  // Held at the first frame: one replay at a time; pause, let the frame go,
  // nothing more is sent until Resume.
  ListSender held;
  held.SetOpen(false);
  ASSERT_EQ(replayer.Start(path, held, ReplayTiming::AsFast), "");
  ListSender other;
  // A second Start during a replay must return a reason and leave the running one alone; all 20
  // frames still reach the first sender below.
  EXPECT_NE(replayer.Start(path, other, ReplayTiming::AsFast), "");
  // Paused only once the first frame is inside Send: a pause before that
  // would rightly hold the first frame back too.
  ASSERT_TRUE(Eventually([&] { return held.Waiting() == 1; }));
  EXPECT_EQ(replayer.Progress().phase, Phase::Running);
  replayer.Pause();
  EXPECT_EQ(replayer.Progress().phase, Phase::Paused);
  // The pause cannot take back a frame already inside Send, so exactly this one comes through.
  held.SetOpen(true);
  ASSERT_TRUE(Eventually([&] { return held.Lines().size() == 1; }));
  // Gives a wrongly sent second frame time to show up. A slow machine could hide such a frame but
  // cannot make a correct replay fail.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(held.Lines().size(), 1U);
  replayer.Resume();
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().phase == Phase::Finished; }));
  EXPECT_EQ(held.Lines().size(), 20U);

  // Recorded timing, an hour apart: abort during the wait ends it at once.
  const std::string hour = File("hour.log", "(0.0) c 100#\n(3600.0) c 101#\n");
  ListSender slow;
  ASSERT_EQ(replayer.Start(hour, slow, ReplayTiming::Recorded), "");
  // Once the first frame counts as sent, only the hour's wait is left for the abort to cut short.
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().sent == 1; }));
  replayer.Abort();
  // Read without polling: the phase must already be Aborted when Abort returns.
  EXPECT_EQ(replayer.Progress().phase, Phase::Aborted);
  EXPECT_EQ(replayer.Progress().sent, 1U);
  EXPECT_EQ(slow.Lines().size(), 1U);

  // Destroyed while paused: the destructor ends and joins the thread.
  ListSender last;
  {
    Replayer paused;
    ASSERT_EQ(paused.Start(hour, last, ReplayTiming::Recorded), "");
    paused.Pause();
  }
  // The pause may land before or after the first frame, so none or one is right; the second is an
  // hour away.
  EXPECT_LE(last.Lines().size(), 1U);
}

// The adapter's pause holds the replay: held before it starts, nothing is
// sent and the progress says so; the sender hears of every change; a hold
// while a frame is inside Send moves the later frames as a pause does.
TEST_F(ReplayerTest, HoldOfTheAdapter) {
  const std::string path = File("t.log", "(10.000000) c 100#\n(10.200000) c 101#\n");
  Replayer replayer;
  replayer.Hold(true);
  ListSender early;
  ASSERT_EQ(replayer.Start(path, early, ReplayTiming::AsFast), "");
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().phase == Phase::Running; }));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(replayer.Progress().held);
  EXPECT_EQ(early.Lines().size(), 0U);
  replayer.Hold(false);
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().phase == Phase::Finished; }));
  EXPECT_FALSE(replayer.Progress().held);
  EXPECT_EQ(early.Lines().size(), 2U);
  EXPECT_EQ(early.Holds(), (std::vector<bool>{true, false}));

  // Held while the first frame is inside Send, for longer than the 200 ms to
  // the second: that one still comes 200 ms after the first, less the time
  // between the start and the hold.
  ListSender gate;
  gate.SetOpen(false);
  const auto startAt = std::chrono::steady_clock::now();
  ASSERT_EQ(replayer.Start(path, gate, ReplayTiming::Recorded), "");
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  const auto holdAt = std::chrono::steady_clock::now();
  replayer.Hold(true);
  std::this_thread::sleep_for(milliseconds(400));
  gate.SetOpen(true);
  ASSERT_TRUE(Eventually([&] { return gate.Lines().size() == 1; }));
  const auto releaseAt = std::chrono::steady_clock::now();
  replayer.Hold(false);
  replayer.Wait();
  const auto times = gate.Times();
  ASSERT_EQ(times.size(), 2U);
  EXPECT_GE(times[1] - releaseAt, milliseconds(200) - (holdAt - startAt));
  EXPECT_EQ(gate.Holds(), (std::vector<bool>{false, true, false}));
}

// A gap of 31.5 years: the replay says it waits, for how long and for which
// frame, a pause freezes what it says, and a max gap set during the wait
// lets the frame go at once, counted as shortened.
TEST_F(ReplayerTest, ALongWaitIsShownAndAMaxGapEndsIt) {
  constexpr std::int64_t kGapUs = std::int64_t{31556952} * 1000000 * 63 / 2;
  const std::string path =
      File("gap.log",
           "(10.000000) c 100#\n(" + std::to_string(10 + kGapUs / 1000000) + ".000000) c 101#\n");
  ListSender sender;
  Replayer replayer;
  ASSERT_EQ(replayer.Start(path, sender, ReplayTiming::Recorded), "");
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().waiting; }));
  ReplayProgress p = replayer.Progress();
  EXPECT_EQ(p.sent, 1U);
  EXPECT_EQ(p.nextFrameUs, 10000000 + kGapUs);
  EXPECT_GT(p.waitLeft, std::chrono::microseconds(kGapUs - 60000000));
  EXPECT_LE(p.waitLeft, std::chrono::microseconds(kGapUs));
  EXPECT_EQ(DescribeWait(p.waitLeft), "31 years");

  replayer.Pause();
  const auto frozen = replayer.Progress().waitLeft;
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(replayer.Progress().waitLeft, frozen);
  EXPECT_TRUE(replayer.Progress().waiting);
  replayer.Resume();

  replayer.SetMaxGap(milliseconds(20));
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().phase == Phase::Finished; }));
  EXPECT_EQ(sender.Lines().size(), 2U);
  p = replayer.Progress();
  EXPECT_EQ(p.gapsShortened, 1U);
  EXPECT_FALSE(p.waiting);
  EXPECT_EQ(replayer.MaxGap(), milliseconds(20));
}

// Only the gaps above the max gap are cut, each to the max gap, and every
// later frame moves up by what was cut: 0, 0.05, [1 hour] 3600.05, 3600.15.
TEST_F(ReplayerTest, AMaxGapShortensOnlyLongerGaps) {
  const std::string path =
      File("gaps.log", "(0.0) c 100#\n(0.05) c 101#\n(3600.05) c 102#\n(3600.15) c 103#\n");
  ListSender sender;
  Replayer replayer;
  replayer.SetMaxGap(milliseconds(200));
  // Each frame is due that long after the replay's start, which comes after
  // this; the first may go late, so the spacing is not measured from it.
  const auto startAt = std::chrono::steady_clock::now();
  ASSERT_EQ(replayer.Start(path, sender, ReplayTiming::Recorded), "");
  ASSERT_TRUE(Eventually([&] { return replayer.Progress().phase == Phase::Finished; }));
  const auto t = sender.Times();
  ASSERT_EQ(t.size(), 4U);
  EXPECT_GE(t[1] - startAt, milliseconds(50));
  EXPECT_GE(t[2] - startAt, milliseconds(250));
  EXPECT_LT(t[2] - startAt, milliseconds(10000)) << "the hour was not cut";
  EXPECT_GE(t[3] - startAt, milliseconds(350));
  EXPECT_EQ(replayer.Progress().gapsShortened, 1U);

  // 0 lifts the limit; as fast as possible never counts a gap.
  replayer.SetMaxGap(milliseconds(0));
  EXPECT_EQ(replayer.MaxGap(), milliseconds(0));
  replayer.SetMaxGap(milliseconds(1));
  ListSender fast;
  ASSERT_EQ(replayer.Start(path, fast, ReplayTiming::AsFast), "");
  replayer.Wait();
  EXPECT_EQ(fast.Lines().size(), 4U);
  EXPECT_EQ(replayer.Progress().gapsShortened, 0U);
}

TEST(DescribeWaitTest, Units) {
  using std::chrono::microseconds;
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "0.0 seconds"},
      {450000, "0.4 seconds"},
      {1000000, "1 second"},
      {59999999, "59 seconds"},
      {60000000, "1 minute"},
      {std::int64_t{7200} * 1000000, "2 hours"},
      {std::int64_t{86400} * 1000000 * 3, "3 days"},
      {std::int64_t{86400} * 1000000 * 365, "365 days"},
      {std::int64_t{31556952} * 1000000, "1 year"},
      {kLongestReplayWait.count(), "100 years"},
  };
  for (const auto& [us, text] : cases) {
    EXPECT_EQ(DescribeWait(microseconds(us)), text) << us;
  }
}

TEST(AdapterSenderTest, PayloadAndBusTime) {
  struct Case {
    const char* line;
    std::array<std::uint8_t, 17> payload;
    std::uint32_t bits;
  };
  // Bytes 4 to 7 hold the identifier left-aligned, high byte first: 0x1FE << 21 = 0x3FC00000 for
  // 11 bits, 0x1FE << 3 = 0xFF0 for 29. Remote sets 0x04 in byte 7, and byte 8 is the length plus
  // 0x10 if extended. The bits are 44 or 64 for the frame, 8 per data byte and 3 between frames,
  // without stuff bits; a remote frame adds none for its length.
  const Case cases[] = {
      {"(1.0) c 1FE#0102",
       {1, 0, 0, 0x09, 0x3F, 0xC0, 0, 0, 2, 1, 2, 0, 0, 0, 0, 0, 0},
       44 + 16 + 3},
      {"(1.0) c 000001FE#0102",
       {1, 0, 0, 0x09, 0, 0, 0x0F, 0xF0, 0x12, 1, 2, 0, 0, 0, 0, 0, 0},
       64 + 16 + 3},
      {"(1.0) c 321#R4", {1, 0, 0, 0x09, 0x64, 0x20, 0, 0x04, 4, 0, 0, 0, 0, 0, 0, 0, 0}, 44 + 3},
      {"(1.0) c 1FFFFFFF#1122334455667788",
       {1, 0, 0, 0x09, 0xFF, 0xFF, 0xFF, 0xF8, 0x18, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
        0x88},
       64 + 64 + 3},
  };
  for (const auto& c : cases) {
    TraceRecord record;
    ASSERT_EQ(ParseCandumpLine(c.line, record), nullptr) << c.line;
    EXPECT_EQ(ReplayPayload(record, 1, true), c.payload) << c.line;
    EXPECT_EQ(FrameBits(record), c.bits) << c.line;
  }
}

}  // namespace
}  // namespace tarvik::trace
