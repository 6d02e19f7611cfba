// The session on the simulated adapter and bus, in real time: what it sends
// reaches the bus, what the bus carries reaches its queue, and closing at any
// moment ends its thread without a call on a closed handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "base/ThreadStart.h"
#include "can/CanId.h"
#include "sim/Simulator.h"
#include "tests/support/SimBusTest.h"
#include "tests/support/SimProgram.h"

namespace tarvik::adapter {
namespace {

using namespace std::chrono_literals;
using test::Frame;
using test::WaitFor;
using trace::TraceRecord;

constexpr char kSerial[] = "SIM1";

// Wall-clock microseconds since the epoch, the scale of a record's hostTimeUs, so that a test can
// bracket arrival times between two calls.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The computer's clock, counting the sleeps of the thread that made it (the
// steps of a command sequence) and letting a test act at a step, before it
// is slept.
class StepClock final : public Clock {
public:
  explicit StepClock(std::function<void(int)> atStep = {}) : atStep_(std::move(atStep)) {}
  void Sleep(std::chrono::milliseconds duration) override {
    // The count is a plain int because no thread but the owner gets past this check. A sleep on
    // any other thread still happens but is neither counted nor shown to atStep_.
    if (std::this_thread::get_id() == owner_) {
      ++steps_;
      if (atStep_) {
        atStep_(steps_);
      }
    }
    SystemClock().Sleep(duration);
  }
  TimeOfDay LocalTimeOfDay() override { return SystemClock().LocalTimeOfDay(); }
  [[nodiscard]] int Steps() const { return steps_; }

private:
  // Taken at construction, so the clock must be made on the thread that will call Setup or Stop;
  // made elsewhere it would count none of their steps.
  const std::thread::id owner_ = std::this_thread::get_id();
  std::function<void(int)> atStep_;
  int steps_ = 0;
};

class SessionOnSimulator : public test::SimBusTest {
protected:
  SessionOnSimulator() : SimBusTest(kSerial, 500000) {}

  // Row 8 is 500000 bit/s, the rate the fixture gives its bus, so the defaults let both sides
  // understand each other. A failed assertion here leaves this helper, not the calling test.
  void OpenAndSetUp(SessionOptions options = {}, BusSettings bus = {8}) {
    ASSERT_EQ(Session::Open(sim_, kSerial, options, session_), Status::Ok);
    ASSERT_EQ(session_->Setup(bus, {}), Status::Ok);
  }

  void TearDown() override {
    if (session_) {
      // The session is closed before the base class takes its part down, and the check at the end
      // then holds for every test of this fixture: none may leave the adapter open.
      session_->Close();
    }
    SimBusTest::TearDown();
    EXPECT_FALSE(sim_.State(kSerial)->open);
  }

  // Returns a copy of the traffic so far, in the order it was recorded. The bus goes on meanwhile,
  // so two calls may differ in size and a test that compares in detail keeps one result.
  std::vector<sim::BusTraffic> SentBy(const std::string& sender) const {
    std::vector<sim::BusTraffic> out;
    for (const auto& t : sim_.Traffic()) {
      if (t.sender == sender) {
        out.push_back(t);
      }
    }
    return out;
  }

  // Everything that arrives within `quiet` of the last record.
  std::vector<TraceRecord> Drain(std::chrono::milliseconds quiet = 300ms) {
    std::vector<TraceRecord> out;
    std::array<TraceRecord, 64> chunk{};
    std::size_t got = 0;
    // The quiet time starts anew after each chunk, so a sender that is still active keeps this
    // loop going; stop it first. Any status but Ok ends the loop, a closed session or a lost
    // adapter as much as a time-out.
    while (session_->Receive(chunk, got, quiet) == Status::Ok) {
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
  }

  std::unique_ptr<Session> session_;
};

// The body by value, as the seam's signature has it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::thread RefuseThread(std::function<void()> /*body*/) {
  // The same exception std::thread throws when the system has no thread to give, so Session::Open
  // meets the failure in its usual form.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST_F(SessionOnSimulator, OpenFailsWhenItsReceiveThreadCannotStart) {
  {
    // The replacement lasts for this block alone; the second Open below needs real threads again.
    const ScopedThreadStart seam(&RefuseThread);
    EXPECT_EQ(Session::Open(sim_, kSerial, {}, session_), Status::OpenFailed);
  }
  // A failed Open must leave nothing behind: no session object, no open device and no bytes
  // written.
  EXPECT_FALSE(session_);
  EXPECT_FALSE(sim_.State(kSerial)->open);
  EXPECT_EQ(sim_.CallCount(sim::DriverOp::Write), 0U) << "a Stop sent to an adapter never set up";

  // With threads to be had the same adapter opens and hears the bus.
  OpenAndSetUp();
  sim_.AddNode(sim::MakePeriodicNode("node", 5ms, sim_.Now(), [](std::uint64_t n) {
    return Frame(0x100, false, {static_cast<std::uint8_t>(n)});
  }));
  std::array<TraceRecord, 8> out{};
  std::size_t got = 0;
  EXPECT_EQ(session_->Receive(out, got, 10s), Status::Ok);
  EXPECT_GE(got, 1U);
}

TEST_F(SessionOnSimulator, SetupPutsTheAdapterOnTheBusAsAsked) {
  // Row 10 is 1000000 bit/s, which makes one bit last 1000 ns as checked below.
  OpenAndSetUp({}, {10, Transceiver::LowSpeed, true});
  const auto state = sim_.State(kSerial);
  EXPECT_EQ(state->mode, sim::AdapterMode::Running);
  EXPECT_TRUE(state->listenOnly);
  EXPECT_EQ(state->transceiverMode, 0x01);
  EXPECT_EQ(state->bitTime, 1000ns);
  EXPECT_EQ(state->commandsIgnored, 0U);
}

TEST_F(SessionOnSimulator, SendOnceAndPeriodicallyReachTheBus) {
  OpenAndSetUp();
  // Three slots are in use at once: slot 0 sends one data frame, slot 3 repeats every 10 ms and
  // slot 6 sends one remote frame. Each frame differs, so the traffic can be sorted by content
  // afterwards.
  ASSERT_EQ(session_->Transmit({{0x123, false, false, 3, {1, 2, 3}}, false}, {0, 0, false}),
            Status::Ok);
  ASSERT_EQ(session_->Transmit({{0x18FEF100, true, false, 8, {8, 7, 6, 5, 4, 3, 2, 1}}, false},
                               {3, 10, true}),
            Status::Ok);
  ASSERT_EQ(session_->Transmit({{0x321, false, true, 4, {}}, false}, {6, 0, false}), Status::Ok);
  // Two of the six are the single sends, which leaves at least four periodic ones for the count
  // and the gaps checked below.
  ASSERT_TRUE(WaitFor([&] { return SentBy(kSerial).size() >= 6; }));
  ASSERT_EQ(session_->Abort(3), Status::Ok);
  // Lets a frame that was already on its way at the Abort reach the bus before the count is taken.
  // The 100 ms after it would hold about ten more periods if the slot were still sending.
  std::this_thread::sleep_for(30ms);
  const auto sent = SentBy(kSerial);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(SentBy(kSerial).size(), sent.size()) << "slot 3 still sends after Abort";

  std::size_t once = 0, remote = 0, periodic = 0;
  for (const auto& t : sent) {
    EXPECT_TRUE(t.acknowledged);
    if (t.frame == Frame(0x123, false, {1, 2, 3})) {
      ++once;
    } else if (t.frame == Frame(0x18FEF100, true, {8, 7, 6, 5, 4, 3, 2, 1})) {
      ++periodic;
    } else {
      // Whatever is neither of the two data frames must be the remote one: length 4, with its data
      // left at the default.
      sim::CanFrame r;
      r.id = 0x321;
      r.remote = true;
      r.length = 4;
      EXPECT_EQ(t.frame, r);
      ++remote;
    }
  }
  EXPECT_EQ(once, 1U);
  EXPECT_EQ(remote, 1U);
  EXPECT_GE(periodic, 4U);
  // Every period apart, give or take the simulator's millisecond steps.
  std::vector<sim::SimTime> starts;
  for (const auto& t : sent) {
    // The periodic frame is the one 29-bit frame among the three, so this flag is enough to pick
    // it out.
    if (t.frame.extended) {
      starts.push_back(t.start);
    }
  }
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const double gapMs =
        std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count();
    EXPECT_NEAR(gapMs, 10.0, 2.0);
  }
}

TEST_F(SessionOnSimulator, ReceiveWaitsForItsTimeOutThenHandsOnWhatTheBusCarried) {
  OpenAndSetUp();
  std::array<TraceRecord, 8> out{};
  // Starts at a value Receive would not leave by chance, so the 0 below shows that a time-out
  // resets it.
  std::size_t got = 99;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(session_->Receive(out, got, 150ms), Status::TimedOut);
  EXPECT_EQ(got, 0U);
  // Allows 10 ms less than the 150 ms asked for, so that timer granularity does not fail the test.
  // The call with 0 ms after it must return at once instead of waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 140ms);
  EXPECT_EQ(session_->Receive(out, got, 0ms), Status::TimedOut);

  const std::int64_t startUs = NowUs();
  sim_.AddNode(sim::MakePeriodicNode("node", 5ms, sim_.Now(), [](std::uint64_t n) {
    return n % 2 == 0 ? Frame(0x100, false, {static_cast<std::uint8_t>(n), 0xEE})
                      : Frame(0x1ABCDEF0, true, {static_cast<std::uint8_t>(n)});
  }));
  ASSERT_TRUE(WaitFor([&] { return SentBy("node").size() >= 20; }));
  // One fixed copy to compare with. The node goes on sending, so the loop below may collect more
  // records than this; the surplus at the end is not looked at.
  const auto carried = SentBy("node");
  std::vector<TraceRecord> records;
  while (records.size() < carried.size()) {
    ASSERT_EQ(session_->Receive(out, got, 2s), Status::Ok);
    records.insert(records.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
  }
  const std::int64_t endUs = NowUs();
  for (std::size_t i = 0; i < carried.size(); ++i) {
    SCOPED_TRACE(i);
    const TraceRecord& r = records[i];
    const sim::CanFrame& f = carried[i].frame;
    EXPECT_EQ(r.id, f.id);
    EXPECT_EQ(r.Is(trace::kExtended), f.extended);
    EXPECT_FALSE(r.Is(trace::kTx) || r.Is(trace::kRemote) || r.Is(trace::kError));
    EXPECT_EQ(r.length, f.length);
    EXPECT_TRUE(std::equal(f.data.begin(), f.data.begin() + f.length, r.data.begin()));
    // startUs was read before the node was added and endUs after the last Receive, so each arrival
    // time has to lie between them.
    EXPECT_GE(r.hostTimeUs, startUs);
    EXPECT_LE(r.hostTimeUs, endUs);
    if (i > 0) {
      // Equal times are allowed, as two frames may arrive within the same microsecond; going
      // backwards is not.
      EXPECT_GE(r.hostTimeUs, records[i - 1].hostTimeUs);
    }
  }
  EXPECT_EQ(session_->Counts().dropped, 0U);
}

TEST_F(SessionOnSimulator, AcceptanceFilterKeepsOnlyMatchingFrames) {
  OpenAndSetUp();
  ASSERT_EQ(session_->SetFilter({0x100, 0x7F0, false, false}), Status::Ok);
  const auto addNode = [&] {
    return sim_.AddNode(sim::MakePeriodicNode("node", 2ms, sim_.Now(), [](std::uint64_t n) {
      // With tag 0x100 and mask 0x7F0 the low four bits are free: 0x10F & 0x7F0 is 0x100 and
      // passes, 0x200 does not, and 0x18FEF100 fails as a 29-bit frame. Two of every four frames
      // pass, so 40 on the bus yield at least 20 records.
      const std::uint32_t ids[] = {0x100, 0x10F, 0x200, 0x18FEF100};
      return Frame(ids[n % 4], ids[n % 4] > 0x7FF, {static_cast<std::uint8_t>(n)});
    }));
  };
  sim::BusNode* node = addNode();
  ASSERT_TRUE(WaitFor([&] { return SentBy("node").size() >= 40; }));
  // The node has to go before Drain: it sends every 2 ms, so the 300 ms of quiet would never come.
  sim_.RemoveNode(node);
  const auto records = Drain();
  ASSERT_GE(records.size(), 20U);
  for (const auto& r : records) {
    EXPECT_TRUE(r.id == 0x100 || r.id == 0x10F) << std::hex << r.id;
    EXPECT_FALSE(r.Is(trace::kExtended));
  }
  // The filter is part of the next set-up too.
  ASSERT_EQ(session_->Setup({8}, {0x18FEF100, 0x1FFFFFFF, true, false}), Status::Ok);
  // Drops the first round's traffic, or the wait for 40 frames would be met at once by the old
  // ones. One identifier in four passes now, hence at least 10 records.
  sim_.ClearTraffic();
  node = addNode();
  ASSERT_TRUE(WaitFor([&] { return SentBy("node").size() >= 40; }));
  sim_.RemoveNode(node);
  const auto extended = Drain();
  ASSERT_GE(extended.size(), 10U);
  for (const auto& r : extended) {
    EXPECT_EQ(r.id, 0x18FEF100U);
    EXPECT_TRUE(r.Is(trace::kExtended));
  }
}

TEST_F(SessionOnSimulator, AFrameThatCameBeforeTheFilterDuringSetupIsNotHandedOn) {
  // The set-up puts the adapter on the bus (ConfigureBus, then the fourth
  // step) before it sends the filter: a frame sent right then is reported by
  // an adapter that still passes everything.
  constexpr int kAfterConfigureBus = 4;
  sim::BusNode* early = nullptr;
  // The callback runs on this thread inside Setup. It adds the node at the step after ConfigureBus
  // and holds Setup there until the adapter has received the frame, so the filter command is
  // certain to come later. The one-hour period keeps the node from sending a second frame during
  // the test.
  StepClock clock([&](int step) {
    if (step != kAfterConfigureBus) {
      return;
    }
    early = sim_.AddNode(sim::MakePeriodicNode(
        "early", 1h, sim_.Now(), [](std::uint64_t) { return Frame(0x1A0, false, {0xEE}); }));
    EXPECT_TRUE(WaitFor([&] { return sim_.State(kSerial)->framesReceived == 1; }))
        << "the adapter never reported the early frame";
  });
  SessionOptions options;
  options.clock = &clock;
  ASSERT_EQ(Session::Open(sim_, kSerial, options, session_), Status::Ok);
  ASSERT_EQ(session_->Setup({8}, {0x100, 0x7FF, false, false}), Status::Ok);
  ASSERT_NE(early, nullptr);
  sim_.RemoveNode(early);
  sim_.AddNode(sim::MakePeriodicNode("late", 1h, sim_.Now(),
                                     [](std::uint64_t) { return Frame(0x100, false, {0x01}); }));
  const auto records = Drain();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].id, 0x100U);
  // The early frame is counted under filtered and not under frames, so a frame held back by the
  // session can still be accounted for.
  EXPECT_EQ(session_->Counts().filtered, 1U);
  EXPECT_EQ(session_->Counts().frames, 1U);
}

TEST(AcceptanceFilterRule, TheHostPassesWhatTheAdapterPasses) {
  // Some rows worth knowing: the default filter passes everything, even a 29-bit remote frame. A
  // filter without the remote flag passes data and remote frames alike, while one with it passes
  // remote frames only. {0, 0, false, true} accepts any identifier, yet still refuses 29-bit
  // frames.
  const struct {
    AcceptanceFilter filter;
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    bool passes = false;
  } cases[] = {
      {{}, 0x1A0, false, false, true},
      {{}, 0x18FEF100, true, true, true},
      {{0x100, 0x7FF, false, false}, 0x100, false, false, true},
      {{0x100, 0x7FF, false, false}, 0x100, false, true, true},
      {{0x100, 0x7FF, false, false}, 0x1A0, false, false, false},
      {{0x100, 0x7FF, false, false}, 0x100, true, false, false},
      {{0x100, 0x7F0, false, false}, 0x10F, false, false, true},
      {{0x100, 0x7F0, false, false}, 0x110, false, false, false},
      {{0x100, 0x7FF, false, true}, 0x100, false, true, true},
      {{0x100, 0x7FF, false, true}, 0x100, false, false, false},
      {{0, 0, false, true}, 0x5, false, false, false},
      {{0, 0, false, true}, 0x5, false, true, true},
      {{0, 0, false, true}, 0x5, true, true, false},
      {{0x18FEF100, 0x1FFFFFFF, true, false}, 0x18FEF100, true, false, true},
      {{0x18FEF100, 0x1FFFFFFF, true, false}, 0x18FEF101, true, false, false},
      {{0x18FEF100, 0x1FFFFFFF, true, false}, 0x100, false, false, false},
      {{0x18FEF100, 0x1FFFFF00, true, false}, 0x18FEF1FF, true, false, true},
      {{0x3E8, 0x7FF, false, false}, 0x3E8, false, false, true},
      {{0x3E8, 0x7FF, false, false}, 0x3E9, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "filter " << c.filter.tag << "/" << c.filter.mask
                 << (c.filter.extended ? " 29-bit" : "") << (c.filter.remote ? " remote" : "")
                 << ", frame " << c.id << (c.extended ? " 29-bit" : "")
                 << (c.remote ? " remote" : ""));
    EXPECT_EQ(c.filter.Passes(c.id, c.extended, c.remote), c.passes);
    // The simulated adapter's own rule, given the bytes SetAcceptanceFilter carries.
    sim::AcceptanceFilter adapter;
    // The remote flag goes into the mask as well as the tag: set in both, it makes the remote bit
    // compulsory; clear in both, that bit is not compared. Each row is thus asked twice, of the
    // session's rule and of the adapter's, and both must give the same answer.
    adapter.tag = EncodeCanIdBytes(static_cast<std::int32_t>(c.filter.tag), c.filter.remote,
                                   c.filter.extended);
    adapter.mask = EncodeCanIdBytes(static_cast<std::int32_t>(c.filter.mask), c.filter.remote,
                                    c.filter.extended);
    adapter.extended = c.filter.extended;
    sim::CanFrame frame;
    frame.id = c.id;
    frame.extended = c.extended;
    frame.remote = c.remote;
    EXPECT_EQ(adapter.Passes(frame), c.passes);
  }
}

TEST_F(SessionOnSimulator, ReportedBackFramesAreMarkedTransmitted) {
  OpenAndSetUp();
  // Both frames go out, but just the first asks to be reported back, so a second record would mean
  // an echo nobody asked for.
  ASSERT_EQ(session_->Transmit({{0x7FF, false, false, 1, {0x5A}}, true}, {1, 0, false}),
            Status::Ok);
  ASSERT_EQ(session_->Transmit({{0x7FE, false, false, 1, {0x5B}}, false}, {2, 0, false}),
            Status::Ok);
  const auto records = Drain();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_TRUE(records[0].Is(trace::kTx));
  EXPECT_EQ(records[0].id, 0x7FFU);
  EXPECT_EQ(records[0].data[0], 0x5A);
}

// Makes a frame that can be traced back to n: the data holds its low 16 bits, low byte first. The
// modulus keeps the identifier between 0x100 and 0x6FF, within 11 bits. For example n = 0x30E
// gives identifier 0x40E and data 0E 03.
TxFrame Numbered(std::uint32_t n, bool reportBack = false) {
  return {{0x100 + (n % 0x600),
           false,
           false,
           2,
           {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}},
          reportBack};
}

// The frame as the simulated bus should show it, for comparison as a whole. Data of a remote frame
// is left out, because none travels with it.
sim::CanFrame OnBus(const TxFrame& f) {
  sim::CanFrame c;
  c.id = f.id;
  c.extended = f.extended;
  c.remote = f.remote;
  c.length = f.length;
  std::copy_n(f.data.begin(), f.remote ? 0 : f.length, c.data.begin());
  return c;
}

TEST_F(SessionOnSimulator, BackToBackSendsAllGoOutInOrder) {
  OpenAndSetUp();
  std::vector<sim::CanFrame> sent;
  for (std::uint32_t n = 0; n < 50; ++n) {
    // Every fifth asks for its echo; the others' echoes are the session's.
    const TxFrame f = Numbered(n, n % 5 == 0);
    // SendOnce uses one slot again and again, so each call has to wait until the frame before it
    // has left; otherwise a later frame would replace one not yet sent.
    ASSERT_EQ(session_->SendOnce(f, 2s), Status::Ok) << n;
    sent.push_back(OnBus(f));
  }
  ASSERT_TRUE(WaitFor([&] { return SentBy(kSerial).size() >= sent.size(); }))
      << SentBy(kSerial).size() << " of " << sent.size() << " went out";
  std::vector<sim::CanFrame> carried;
  for (const auto& t : SentBy(kSerial)) {
    EXPECT_TRUE(t.acknowledged);
    carried.push_back(t.frame);
  }
  // Comparing the whole lists catches a lost, doubled or swapped frame alike.
  EXPECT_EQ(carried, sent);
  const auto records = Drain();
  ASSERT_EQ(records.size(), 10U) << "only the echoes asked for reach the queue";
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_TRUE(records[i].Is(trace::kTx));
    // The echoes asked for are those of n = 0, 5, 10 up to 45, so record i carries i * 5 in its
    // low byte.
    EXPECT_EQ(records[i].data[0], i * 5);
  }
  EXPECT_EQ(session_->Counts().frames, 10U);
}

TEST_F(SessionOnSimulator, SendersOnSeveralThreadsLoseNoFrame) {
  OpenAndSetUp();
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kEach = 15;
  constexpr std::size_t kTotal = std::size_t{kThreads} * kEach;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t n = 0; n < kEach; ++n) {
        // t * 0x100 + n puts the thread's number into data[1] and its running number into data[0]:
        // thread 2, frame 7 is 0x207 and sends 07 02. The frames can then be sorted by sender
        // below.
        if (session_->SendOnce(Numbered(t * 0x100 + n), 5s) != Status::Ok) {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return SentBy(kSerial).size() >= kTotal; }))
      << SentBy(kSerial).size() << " of " << kTotal << " went out";
  std::vector<std::vector<std::uint8_t>> byThread(kThreads);
  for (const auto& t : SentBy(kSerial)) {
    byThread.at(t.frame.data[1]).push_back(t.frame.data[0]);
  }
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    ASSERT_EQ(byThread[t].size(), kEach) << "thread " << t;
    for (std::uint32_t n = 0; n < kEach; ++n) {
      // Within one thread the order must hold; how the threads' frames interleave is left open.
      EXPECT_EQ(byThread[t][n], n) << "thread " << t;
    }
  }
}

TEST_F(SessionOnSimulator, ASendWaitsForThePreviousFrameNotReplacingIt) {
  // Listen-only: a frame is never sent, so it is never echoed.
  OpenAndSetUp({}, {8, Transceiver::HighSpeed, true});
  // Returns Ok once the frame is loaded, without waiting for it to go out. It is the next send
  // that has to wait for this one's echo, which never comes here.
  ASSERT_EQ(session_->SendOnce(Numbered(1), 2s), Status::Ok);
  EXPECT_EQ(session_->SendOnce(Numbered(2), 100ms), Status::TimedOut);
  // With earlier bytes cleared, an empty list afterwards proves that the send that timed out wrote
  // no command at all.
  sim_.ClearWritten(kSerial);
  EXPECT_EQ(session_->SendOnce(Numbered(3), 0ms), Status::TimedOut) << "the first is still awaited";
  EXPECT_TRUE(sim_.Written(kSerial).empty()) << "a frame loaded over the awaited one";

  // Paused: the frame stays in its slot and goes out after the pause; the
  // time-out runs during the pause, and the next frame is not loaded over it.
  ASSERT_EQ(session_->Setup({8}, {}), Status::Ok);  // empties the slot
  ASSERT_EQ(session_->Pause(true), Status::Ok);
  ASSERT_EQ(session_->SendOnce(Numbered(4), 2s), Status::Ok);
  EXPECT_EQ(session_->SendOnce(Numbered(5), 100ms), Status::TimedOut);
  ASSERT_EQ(session_->Pause(false), Status::Ok);
  // Frame 5 is sent a second time because its first attempt timed out unloaded. Had that attempt
  // reached the slot after all, the bus would show frame 4 replaced or frame 5 twice, and the
  // checks below would fail.
  ASSERT_EQ(session_->SendOnce(Numbered(5), 5s), Status::Ok);
  ASSERT_TRUE(WaitFor([&] { return SentBy(kSerial).size() >= 2; }));
  const auto sent = SentBy(kSerial);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].frame, OnBus(Numbered(4)));
  EXPECT_EQ(sent[1].frame, OnBus(Numbered(5)));
  EXPECT_TRUE(Drain(100ms).empty());
}

TEST_F(SessionOnSimulator, CloseLetsTheLastFrameGoOutFirst) {
  OpenAndSetUp();
  // The pause holds the frame in its slot until Close has begun.
  ASSERT_EQ(session_->Pause(true), Status::Ok);
  ASSERT_EQ(session_->SendOnce(Numbered(7), 2s), Status::Ok);
  std::thread closer([&] { session_->Close(); });
  // Gives Close time to begin and to find the frame still in its slot. If the pause ended first,
  // the frame would simply go out and the test would show nothing about Close.
  std::this_thread::sleep_for(100ms);
  session_->Pause(false);
  closer.join();
  const auto sent = SentBy(kSerial);
  ASSERT_EQ(sent.size(), 1U) << "the Stop emptied the slot";
  EXPECT_EQ(sent[0].frame, OnBus(Numbered(7)));
}

TEST_F(SessionOnSimulator, AWaitingSendEndsWhenTheSlotOrTheSessionGoes) {
  const struct {
    const char* name;
    std::function<void(Session&, sim::SimDriver&)> act;
    Status ending;
  } cases[] = {
      {"abort slot 0", [](Session& s, sim::SimDriver&) { s.Abort(0); }, Status::Ok},
      {"stop", [](Session& s, sim::SimDriver&) { s.Stop(); }, Status::Ok},
      {"close", [](Session& s, sim::SimDriver&) { s.Close(); }, Status::Closed},
      {"unplug", [](Session&, sim::SimDriver& d) { d.Unplug(kSerial); }, Status::NotPresent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Plug(kSerial);
    // The previous case's session must be gone before the same adapter is opened again, or Open
    // would answer InUse.
    session_.reset();
    OpenAndSetUp({}, {8, Transceiver::HighSpeed, true});
    ASSERT_EQ(session_->SendOnce(Numbered(1), 2s), Status::Ok);
    std::atomic<bool> done{false};
    // No case expects this value, so a sender that never stored its result cannot pass by
    // accident.
    Status ending = Status::InvalidArgument;
    std::thread sender([&] {
      // A negative time-out waits without limit, so only the act of the case can end this call.
      ending = session_->SendOnce(Numbered(2), -1ms);
      done.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load()) << "it did not wait";
    c.act(*session_, sim_);
    const bool ended = WaitFor([&] { return done.load(); });
    if (!ended) {
      // Without this a failing case would hang in join instead of reporting its failure.
      session_->Close();  // lets the sender go
    }
    sender.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(ending, c.ending);
    session_->Close();
  }
}

TEST_F(SessionOnSimulator, ErrorReportsBecomeErrorRecords) {
  sim_.SetBusBitRate(100000);
  OpenAndSetUp({}, {8});  // 500 kbit/s on a 100 kbit/s bus
  sim_.AddNode(sim::MakePeriodicNode("node", 5ms, sim_.Now(),
                                     [](std::uint64_t) { return Frame(0x100, false, {}); }));
  // The session runs at five times the bus's rate and cannot read the node's frames; the adapter
  // reports errors instead. These reach the queue as records but are not counted as frames.
  ASSERT_TRUE(WaitFor([&] { return session_->Counts().errorReports >= 2; }));
  std::array<TraceRecord, 1> out{};
  std::size_t got = 0;
  ASSERT_EQ(session_->Receive(out, got, 1s), Status::Ok);
  EXPECT_TRUE(out[0].Is(trace::kError));
  EXPECT_EQ(session_->Counts().frames, 0U);
}

TEST_F(SessionOnSimulator, AFullQueueDropsAndCountsWithoutHoldingTheReader) {
  // Nobody receives until the end of the test, so the queue fills with 100 records and each later
  // report has to be dropped.
  OpenAndSetUp({.queueCapacity = 100}, {10});
  // Reports straight into the stream at a rate any machine simulates in real
  // time: a saturated simulated bus on a loaded machine with a sanitizer can
  // keep the simulator's lock so busy that the reader hardly gets a turn,
  // which is not what this is about.
  ASSERT_TRUE(sim_.StartReportLoad(kSerial, 4000.0, 8));
  ASSERT_TRUE(WaitFor([&] { return session_->Counts().dropped >= 1000; }, 60s))
      << "frames " << session_->Counts().frames << ", dropped " << session_->Counts().dropped
      << ", reports sent " << sim_.ReportsSent(kSerial);
  ASSERT_TRUE(sim_.StopReportLoad(kSerial));
  // The thread kept reading: every report was counted, queued or dropped. A
  // report still arriving from the bus, or one being counted while the
  // figures are read, makes them disagree for a moment, so they are compared
  // once the stream has settled.
  ASSERT_TRUE(WaitFor([&] {
    const SessionCounts c = session_->Counts();
    // Once settled, every report is either among the 100 queued or dropped: with 1000 dropped,
    // frames must be 1100. A report missing from both counts would show the reader had been held
    // up.
    return c.frames == sim_.ReportsSent(kSerial) && c.frames == 100 + c.dropped;
  })) << "frames "
      << session_->Counts().frames << ", dropped " << session_->Counts().dropped
      << ", reports sent " << sim_.ReportsSent(kSerial);
  EXPECT_EQ(session_->Queued(), 100U);
  EXPECT_EQ(Drain(100ms).size(), 100U);
}

TEST_F(SessionOnSimulator, NoFrameLostAtTheBusCeiling) {
  sim_.SetBusBitRate(1000000);
  OpenAndSetUp({}, {10});
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> done{false};
  std::vector<std::uint32_t> ids;
  std::thread reader([&] {
    std::array<TraceRecord, 256> out{};
    std::size_t got = 0;
    // Both conditions are needed: done alone would leave records in the queue, and an empty queue
    // alone would end the reader in a lull of the traffic.
    while (!done.load() || session_->Queued() > 0) {
      if (session_->Receive(out, got, 50ms) == Status::Ok) {
        for (std::size_t i = 0; i < got; ++i) {
          ids.push_back(out[i].id);
        }
        // The atomic count is for the waiting test thread. The ids vector belongs to the reader
        // until join, after which it may be read without a lock.
        received.fetch_add(got);
      }
    }
  });
  sim_.StartBusLoad(0);
  std::this_thread::sleep_for(1s);
  sim_.StopBusLoad();
  const auto carried = SentBy("bus load");
  ASSERT_TRUE(WaitFor([&] { return received.load() >= carried.size(); }));
  done.store(true);
  reader.join();
  // Makes sure the load was heavy enough to mean something; on a nearly idle bus the checks for
  // loss would pass trivially.
  ASSERT_GT(carried.size(), 10000U);
  ASSERT_EQ(ids.size(), carried.size());
  for (std::size_t i = 0; i < carried.size(); ++i) {
    ASSERT_EQ(ids[i], carried[i].frame.id) << "at " << i;
  }
  EXPECT_EQ(session_->Counts().dropped, 0U);
  EXPECT_EQ(session_->Counts().bufferErrors, 0U);
}

TEST_F(SessionOnSimulator, CloseDuringStreamingEndsEverythingAndStopsTheAdapter) {
  sim_.SetBusBitRate(1000000);
  OpenAndSetUp({}, {10});
  ASSERT_EQ(session_->Transmit({{0x10, false, false, 0, {}}, true}, {7, 1, true}), Status::Ok);
  sim_.StartBusLoad(8);
  std::atomic<int> readers{0};
  std::vector<Status> endings(3, Status::Ok);
  std::vector<std::thread> threads;
  threads.reserve(endings.size());
  // Each thread writes its result into its own element. The vector has its full size beforehand
  // and is not resized, so the references stay valid until the threads are joined.
  for (Status& ending : endings) {
    threads.emplace_back([&] {
      readers.fetch_add(1);
      std::array<TraceRecord, 16> out{};
      std::size_t got = 0;
      Status s = Status::Ok;
      // Waits without limit each time, so a reader can leave only when Receive returns something
      // other than Ok; Close has to wake all three.
      while ((s = session_->Receive(out, got, -1ms)) == Status::Ok) {
      }
      ending = s;
    });
  }
  // Close must come while everything is busy: all three readers started and more than 1000 frames
  // already counted.
  ASSERT_TRUE(WaitFor([&] { return readers.load() == 3 && session_->Counts().frames > 1000; }));
  session_->Close();
  for (auto& t : threads) {
    t.join();
  }
  for (const Status s : endings) {
    EXPECT_EQ(s, Status::Closed);
  }
  EXPECT_EQ(sim_.State(kSerial)->mode, sim::AdapterMode::Off);
  // After Close the session object still exists and answers each command with Closed, so a late
  // caller gets a status instead of reaching a closed handle.
  EXPECT_EQ(session_->Transmit({}, {}), Status::Closed);
  EXPECT_EQ(session_->Setup({}, {}), Status::Closed);
  session_->Close();  // again: nothing
  sim_.StopBusLoad();
}

TEST_F(SessionOnSimulator, CloseStopsTheAdapterWithoutTheWindowsPauses) {
  StepClock clock;
  SessionOptions options;
  options.clock = &clock;
  OpenAndSetUp(options);
  ASSERT_EQ(session_->Transmit(Numbered(1), {3, 10, true}), Status::Ok);
  // Two sends show the periodic slot is truly running, so the empty slot found after Close is the
  // work of its Stop.
  ASSERT_TRUE(WaitFor([&] { return sim_.State(kSerial)->slots[3].sent >= 2; }));
  const int steps = clock.Steps();
  session_->Close();
  // Close must leave the adapter off and its slot empty, but without the 50 ms steps that a Stop
  // asked for by the caller takes.
  EXPECT_EQ(clock.Steps(), steps) << "Close slept between the Stop's commands";
  const auto state = sim_.State(kSerial);
  EXPECT_EQ(state->mode, sim::AdapterMode::Off);
  EXPECT_FALSE(state->slots[3].loaded);
  // Stop still keeps the window's steps.
  session_.reset();
  OpenAndSetUp(options);
  const int before = clock.Steps();
  ASSERT_EQ(session_->Stop(), Status::Ok);
  // A difference, because the clock is shared by both sessions and has already counted the steps
  // of two set-ups.
  EXPECT_EQ(clock.Steps() - before, 3);
}

TEST_F(SessionOnSimulator, UnpluggedAdapterEndsReceivingAndRefusesCommands) {
  OpenAndSetUp();
  std::array<TraceRecord, 4> out{};
  std::size_t got = 0;
  Status ending = Status::Ok;
  std::thread reader([&] { ending = session_->Receive(out, got, 10s); });
  // Lets the reader enter its 10 s wait first, so the unplug is met by a Receive that is already
  // blocked.
  std::this_thread::sleep_for(50ms);
  sim_.Unplug(kSerial);
  reader.join();
  EXPECT_EQ(ending, Status::NotPresent);
  EXPECT_FALSE(session_->Present());
  EXPECT_EQ(session_->Transmit({}, {}), Status::NotPresent);
  EXPECT_EQ(session_->Stop(), Status::NotPresent);
}

TEST_F(SessionOnSimulator, OpenFailuresSayWhy) {
  std::unique_ptr<Session> s;
  EXPECT_EQ(Session::Open(sim_, "NOPE", {}, s), Status::NotFound);
  EXPECT_EQ(Session::Open(sim_, "", {}, s), Status::InvalidArgument);
  EXPECT_EQ(Session::Open(sim_, std::string(60, 'A'), {}, s), Status::InvalidArgument);
  // The rule fails a single reset, so the Open further down succeeds on the same adapter. The
  // failed one must close the device again, or that later call would find it in use.
  sim_.Fail(kSerial, sim::DriverOp::ResetDevice, sim::FailRule::Once());
  EXPECT_EQ(Session::Open(sim_, kSerial, {}, s), Status::OpenFailed);
  EXPECT_FALSE(sim_.State(kSerial)->open) << "a device that failed preparation stays open";
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(Session::Open(sim_, kSerial, {}, session_), Status::Ok);
  // session_ still holds the adapter here, so a second session on it is refused.
  EXPECT_EQ(Session::Open(sim_, kSerial, {}, s), Status::InUse);
}

TEST_F(SessionOnSimulator, ValuesOutOfRangeAreRefusedAndNothingIsSent) {
  OpenAndSetUp();
  // Forgets what Setup wrote, so the check at the end sees the refused calls alone.
  sim_.ClearWritten(kSerial);
  // Each row lies just past a limit: slots end at 7, length at 8, the period at 65535, which still
  // fits its two bytes, identifiers and masks at 0x7FF or 0x1FFFFFFF, and bit-rate rows run from 0
  // to 10.
  const struct {
    const char* name;
    std::function<Status()> call;
  } cases[] = {
      {"slot 8",
       [&] {
         return session_->Transmit({}, {8, 0, false});
       }},
      {"length 9",
       [&] {
         return session_->Transmit({{0, false, false, 9, {}}, false}, {});
       }},
      {"period 65536",
       [&] {
         return session_->Transmit({}, {0, 65536, true});
       }},
      {"11-bit id 800",
       [&] {
         return session_->Transmit({{0x800, false, false, 0, {}}, false}, {});
       }},
      {"29-bit id 20000000",
       [&] {
         return session_->Transmit({{0x20000000, true, false, 0, {}}, false}, {});
       }},
      {"abort slot 8", [&] { return session_->Abort(8); }},
      {"bit-rate row 11", [&] { return session_->Setup({11}, {}); }},
      {"bit-rate row -1", [&] { return session_->Setup({-1}, {}); }},
      {"11-bit tag 800",
       [&] {
         return session_->SetFilter({0x800, 0x7FF, false, false});
       }},
      {"29-bit mask 20000000",
       [&] {
         return session_->SetFilter({0, 0x20000000, true, false});
       }},
      {"receive into nothing",
       [&] {
         std::size_t got = 0;
         // An empty span leaves no room for a record, so this is a wrong argument and not a
         // time-out, even with 0 ms.
         return session_->Receive({}, got, 0ms);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), Status::InvalidArgument) << c.name;
  }
  EXPECT_TRUE(sim_.Written(kSerial).empty());
}

TEST(BitRates, RowsByBitsPerSecond) {
  // Rates are matched exactly, not to the nearest: row 2 takes 33333 and the rounded 33300 but not
  // 33334, and row 4 likewise takes 83333 and 83300.
  const struct {
    std::uint32_t rate = 0;
    std::optional<int> row;
  } cases[] = {{10000, 0},
               {20000, 1},
               {33333, 2},
               {33300, 2},
               {50000, 3},
               {83333, 4},
               {83300, 4},
               {100000, 5},
               {125000, 6},
               {250000, 7},
               {500000, 8},
               {800000, 9},
               {1000000, 10},
               {0, std::nullopt},
               {9999, std::nullopt},
               {400000, std::nullopt},
               {1000001, std::nullopt},
               {33334, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(BitRateRow(c.rate), c.row) << c.rate;
  }
  // The way back gives one rate per row, 33333 and not 33300 for row 2. A row past the end gives
  // 0, which is itself no valid rate.
  EXPECT_EQ(BitRateOfRow(2), 33333U);
  EXPECT_EQ(BitRateOfRow(11), 0U);
  EXPECT_EQ(BitRateList(),
            "10000, 20000, 33333, 50000, 83333, 100000, 125000, 250000, 500000, 800000, 1000000");
}

}  // namespace
}  // namespace tarvik::adapter
