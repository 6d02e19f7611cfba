// What the driver backend adds to the contract: the record, faults on demand,
// handles that are never reused, and the load generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "can/CanId.h"
#include "sim/VirtualAdapter.h"
#include "tests/support/SimProgram.h"

namespace tarvik::sim {
namespace {

using namespace tarvik::test;
using std::chrono::seconds;

FT_HANDLE Open(SimDriver& sim, const char* serial, FT_STATUS expected = FT_OK) {
  FT_HANDLE h = nullptr;
  EXPECT_EQ(sim.OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), expected);
  return h;
}

TEST(SimDriverTest, HandlesAreNeverReusedAndStaleCallsAreCounted) {
  VirtualSim v;
  FT_HANDLE first = Open(v.sim, "SIM1");
  EXPECT_EQ(v.sim.Close(first), FT_OK);
  FT_HANDLE second = Open(v.sim, "SIM1");
  EXPECT_NE(first, second);
  EXPECT_EQ(v.sim.ClosedHandleCalls(), 0U);

  std::uint32_t n = 0;
  std::uint32_t tx = 0;
  std::uint32_t ev = 0;
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(v.sim.GetQueueStatus(first, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(v.sim.GetStatus(first, &n, &tx, &ev), FT_INVALID_HANDLE);
  EXPECT_EQ(v.sim.Read(first, buffer.data(), 8, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(v.sim.Write(first, buffer.data(), 8, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(v.sim.Close(first), FT_INVALID_HANDLE);
  EXPECT_EQ(v.sim.ResetDevice(nullptr), FT_INVALID_HANDLE);
  EXPECT_EQ(v.sim.ClosedHandleCalls(), 6U);
  // The open handle is untouched by all that.
  EXPECT_EQ(v.sim.GetQueueStatus(second, &n), FT_OK);
}

TEST(SimDriverTest, OneHandleAtATimeAndUnknownSerialsAreNotFound) {
  VirtualSim v;
  FT_HANDLE h = Open(v.sim, "SIM1");
  Open(v.sim, "SIM1", FT_DEVICE_NOT_OPENED);
  Open(v.sim, "NOPE", FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(v.sim.OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_INVALID_PARAMETER);
  std::uint32_t count = 0;
  EXPECT_EQ(v.sim.ListDevices(&count, nullptr, 0), FT_INVALID_PARAMETER);
}

TEST(SimDriverTest, UnplugKillsTheHandleAndReplugGivesAFreshAdapter) {
  VirtualSim v;
  Program program(v.sim);
  program.Init();
  FT_HANDLE old = program.Handle();
  v.sim.Unplug("SIM1");
  std::uint32_t n = 0;
  EXPECT_NE(v.sim.GetQueueStatus(old, &n), FT_OK);
  EXPECT_NE(v.sim.ResetDevice(old), FT_OK);
  std::uint32_t count = 9;
  ASSERT_EQ(v.sim.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 0U);
  Open(v.sim, "SIM1", FT_DEVICE_NOT_FOUND);

  v.sim.Plug("SIM1");
  EXPECT_EQ(v.sim.State("SIM1")->mode, AdapterMode::Off);  // powered up afresh
  FT_HANDLE fresh = Open(v.sim, "SIM1");  // the dead handle does not hold the device
  EXPECT_NE(fresh, old);
  EXPECT_NE(v.sim.GetQueueStatus(old, &n), FT_OK);  // still dead
  EXPECT_EQ(v.sim.Close(old), FT_OK);               // and can be released
  EXPECT_EQ(v.sim.GetQueueStatus(fresh, &n), FT_OK);
  EXPECT_EQ(v.sim.ClosedHandleCalls(), 0U);
  EXPECT_EQ(v.sim.Close(fresh), FT_OK);
}

TEST(SimDriverTest, FailuresOnDemand) {
  VirtualSim v;
  v.sim.AddAdapter("SIM2");
  FT_HANDLE h = Open(v.sim, "SIM1");
  FT_HANDLE h2 = Open(v.sim, "SIM2");
  std::uint32_t n = 0;

  v.sim.Fail("SIM1", DriverOp::GetQueueStatus, FailRule::Once(3));
  EXPECT_EQ(v.sim.GetQueueStatus(h, &n), FT_OK);
  EXPECT_EQ(v.sim.GetQueueStatus(h, &n), FT_OK);
  EXPECT_EQ(v.sim.GetQueueStatus(h, &n), FT_IO_ERROR);
  EXPECT_EQ(v.sim.GetQueueStatus(h, &n), FT_OK);  // once only

  v.sim.Fail("SIM1", DriverOp::ResetDevice, FailRule::EveryCall());
  EXPECT_EQ(v.sim.ResetDevice(h), FT_IO_ERROR);
  EXPECT_EQ(v.sim.ResetDevice(h), FT_IO_ERROR);
  EXPECT_EQ(v.sim.ResetDevice(h2), FT_OK);  // per device
  v.sim.Fail("SIM1", DriverOp::ResetDevice, FailRule::None());
  EXPECT_EQ(v.sim.ResetDevice(h), FT_OK);

  v.sim.Fail(kAllDevices, DriverOp::ListDevices, FailRule::Once());
  EXPECT_EQ(v.sim.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_IO_ERROR);
  EXPECT_EQ(v.sim.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(n, 2U);

  // A failed close still releases the handle.
  v.sim.Fail("SIM2", DriverOp::Close, FailRule::Once());
  EXPECT_EQ(v.sim.Close(h2), FT_IO_ERROR);
  EXPECT_EQ(v.sim.GetQueueStatus(h2, &n), FT_INVALID_HANDLE);
  EXPECT_NE(Open(v.sim, "SIM2"), nullptr);

  std::size_t failed = 0;
  for (const auto& call : v.sim.Calls()) {
    failed += call.status == FT_IO_ERROR ? 1U : 0U;
  }
  EXPECT_EQ(failed, 5U);
}

TEST(SimDriverTest, ShortWritesDeliverOnlyWhatTheyReport) {
  VirtualSim v;
  Program program(v.sim);
  v.sim.ShortWrites("SIM1", 38);
  const Bytes frame = Cmd(3, Bytes(32, 0x11));  // 39 bytes
  std::uint32_t written = 0;
  EXPECT_EQ(v.sim.Write(program.Handle(), frame.data(), 39, &written), FT_OK);
  EXPECT_EQ(written, 38U);
  EXPECT_EQ(v.sim.Written("SIM1"), Bytes(frame.begin(), frame.end() - 1));
  v.sim.ShortWrites("SIM1", std::nullopt);
  v.sim.ClearWritten("SIM1");
  // The adapter finds its feet again on the next whole frame.
  program.Send(0);
  program.Send(1, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02});
  EXPECT_EQ(v.sim.State("SIM1")->mode, AdapterMode::Running);
}

TEST(SimDriverTest, InjectedBytesAndReportsReachTheProgramAsGiven) {
  VirtualSim v;
  EXPECT_FALSE(v.sim.Inject("SIM1", {1, 2, 3}));  // nobody has it open
  Program program(v.sim);
  Bytes noise(65536);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  ASSERT_TRUE(v.sim.Inject("SIM1", noise));
  EXPECT_EQ(program.ReadAll(), noise);

  const Bytes report = Cmd(13, {});
  ASSERT_TRUE(v.sim.Inject("SIM1", Bytes(report.begin(), report.begin() + 3)));
  ASSERT_TRUE(v.sim.QueueReport("SIM1", 0x0B, {0x00, 0x0E}));
  const Bytes got = program.ReadAll();
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), Bytes(report.begin(), report.begin() + 3));
  EXPECT_EQ(Bytes(got.begin() + 3, got.end()),
            (Bytes{0xFA, 0xF5, 0x0B, 0x02, 0x00, 0x0E, 0x07, 0xAF, 0x5F}));
  EXPECT_EQ(v.sim.ReportsSent("SIM1"), 1U);  // raw bytes are not reports
}

TEST(SimDriverTest, EventIsSignalledWhenBytesArrive) {
  struct Case {
    const char* name;
    EventSignalling signalling;
    int afterLeavingBytes;  // signals once a read has left a report queued
  };
  // Arrival only, as a real driver: bytes left after a read do not signal again.
  // While queued: a read that leaves bytes behind signals again.
  for (const Case& c : {Case{"on arrival", EventSignalling::OnArrival, 2},
                        Case{"while queued", EventSignalling::WhileQueued, 3}}) {
    SCOPED_TRACE(c.name);
    VirtualSim v;
    v.sim.SetEventSignalling(c.signalling);
    Program program(v.sim);
    int signals = 0;
    ASSERT_EQ(v.sim.SetEventCallback(program.Handle(), FT_EVENT_RXCHAR, [&signals] { ++signals; }),
              FT_OK);
    v.sim.QueueReport("SIM1", 13, {});
    EXPECT_EQ(signals, 1);
    v.sim.QueueReport("SIM1", 13, {});
    EXPECT_EQ(signals, 2);
    std::array<std::uint8_t, 7> chunk{};
    std::uint32_t got = 0;
    ASSERT_EQ(v.sim.Read(program.Handle(), chunk.data(), 7, &got), FT_OK);
    EXPECT_EQ(signals, c.afterLeavingBytes);
    ASSERT_EQ(v.sim.Read(program.Handle(), chunk.data(), 7, &got), FT_OK);
    EXPECT_EQ(signals, c.afterLeavingBytes);
  }
}

TEST(SimDriverTest, ReportLoadKeepsItsRateAndSequence) {
  VirtualSim v;
  Program program(v.sim);
  ASSERT_TRUE(v.sim.StartReportLoad("SIM1", 1000, 8));
  v.sim.AdvanceBy(milliseconds(500));
  const auto reports = program.Reports();
  ASSERT_EQ(reports.size(), 500U);
  for (std::uint32_t i = 0; i < reports.size(); ++i) {
    const Bytes& p = reports[i].payload;
    ASSERT_EQ(p.size(), 19U);
    const std::uint32_t seq = (std::uint32_t{p[11]} << 24) | (std::uint32_t{p[12]} << 16) |
                              (std::uint32_t{p[13]} << 8) | p[14];
    ASSERT_EQ(seq, i);
    const auto at = v.sim.ReportQueuedAt("SIM1", seq);
    ASSERT_TRUE(at.has_value());
    // Queued when its moment came, to the millisecond.
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(*at).count(), i + 1);
  }
  EXPECT_EQ(v.sim.ReportsSent("SIM1"), 500U);
  v.sim.StopReportLoad("SIM1");
  v.sim.AdvanceBy(milliseconds(500));
  EXPECT_TRUE(program.Reports().empty());
}

// With a count of identifiers the load takes them in turn, three quarters
// standard and the rest 29-bit, and still numbers every report in its data.
TEST(SimDriverTest, ReportLoadOverManyIdentifiersKeepsItsSequence) {
  VirtualSim v;
  Program program(v.sim);
  ASSERT_TRUE(v.sim.StartReportLoad("SIM1", 1000, 8, 8));
  v.sim.AdvanceBy(milliseconds(20));
  const auto reports = program.Reports();
  ASSERT_EQ(reports.size(), 20U);
  const std::uint32_t expected[8] = {0x100, 0x101, 0x102,      0x103,
                                     0x104, 0x105, 0x18DA0006, 0x18DA0007};
  for (std::uint32_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& p = reports[i].payload;
    ASSERT_EQ(p.size(), 19U);
    const DecodedCanId id = DecodeCanId(p[6], p[7], p[8], p[9], p[10]);
    EXPECT_EQ(id.value, expected[i % 8]);
    EXPECT_EQ(id.extended, i % 8 >= 6);
    const std::uint32_t seq = (std::uint32_t{p[11]} << 24) | (std::uint32_t{p[12]} << 16) |
                              (std::uint32_t{p[13]} << 8) | p[14];
    EXPECT_EQ(seq, i);
  }
}

// Real time that jumps where the test says and otherwise moves a microsecond
// at every look: the simulator's thread held up for as long as the test
// likes, and time going on while it catches up.
class HeldUpClock final : public SimClock {
public:
  SimTime Now() const override {
    now_ += std::chrono::microseconds(1);
    return now_;
  }
  bool IsRealTime() const override { return true; }
  void Set(SimTime t) { now_ = t; }

private:
  mutable SimTime now_{0};
};

std::vector<std::uint32_t> LoadSequences(const Bytes& stream) {
  std::vector<std::uint32_t> out;
  for (const Report& r : SplitReports(stream)) {
    const Bytes& p = r.payload;
    out.push_back((std::uint32_t{p[11]} << 24) | (std::uint32_t{p[12]} << 16) |
                  (std::uint32_t{p[13]} << 8) | p[14]);
  }
  return out;
}

// After a hold-up on real time the load sends only what fell due in the last
// 100 ms, so one catch-up never holds the simulation for long; on virtual
// time nothing is ever skipped. Either way the sequence has no gap.
TEST(SimDriverTest, ReportLoadHeldUpOnRealTimeSkipsWhatFellDueLongAgo) {
  for (const bool realTime : {false, true}) {
    SCOPED_TRACE(realTime ? "real time" : "virtual time");
    HeldUpClock heldUp;
    ManualClock manual;
    const SimClock& clock = realTime ? static_cast<const SimClock&>(heldUp) : manual;
    VirtualBus bus;
    VirtualAdapter adapter("SIM1", clock);
    Bytes stream;
    adapter.SetSink([&stream](const std::uint8_t* bytes, std::size_t n) {
      stream.insert(stream.end(), bytes, bytes + n);
      return true;
    });
    bus.Attach(&adapter);
    adapter.StartReportLoad(1000, 8, 0, SimTime(0));

    heldUp.Set(seconds(2));
    manual.Set(seconds(2));
    bus.AdvanceTo(seconds(2));
    std::vector<std::uint32_t> sequences = LoadSequences(stream);
    if (realTime) {
      // The first report at its moment, then the last 100 ms.
      EXPECT_GE(sequences.size(), 101U);
      EXPECT_LE(sequences.size(), 102U);
    } else {
      EXPECT_EQ(sequences.size(), 2000U);
    }
    // From there it keeps its rate while the simulator keeps up.
    for (int step = 1; step <= 10; ++step) {
      const SimTime t = seconds(2) + milliseconds(50 * step);
      heldUp.Set(t);
      manual.Set(t);
      bus.AdvanceTo(t);
    }
    const std::size_t before = sequences.size();
    sequences = LoadSequences(stream);
    EXPECT_EQ(sequences.size() - before, 500U);
    for (std::uint32_t i = 0; i < sequences.size(); ++i) {
      ASSERT_EQ(sequences[i], i);
    }
    bus.Detach(&adapter);
  }
}

// Real time as far as the simulator can tell (it runs its own thread), but
// standing still until the test moves it: a machine so slow that seconds pass
// between two looks at the bus.
class SteppedRealClock final : public SimClock {
public:
  SimTime Now() const override { return SimTime(now_.load()); }
  bool IsRealTime() const override { return true; }
  void Set(SimTime t) { now_.store(t.count()); }

private:
  std::atomic<std::int64_t> now_{0};
};

// A saturated 1 Mbit/s bus (9,009 eight-byte frames a second) that falls ten
// seconds behind: on real time the bus simulates only the last 100 ms of them
// (so one catch-up is bounded, however slow the machine), then runs on as
// usual; on virtual time every frame is simulated. A periodic node and a
// report load keep their rate from where the bus went on rather than making up
// all they missed.
TEST(SimDriverTest, BusFarBehindRealTimeSkipsAllButTheLast100Ms) {
  constexpr SimTime kLoadFrame = std::chrono::microseconds(111);  // 8 bytes at 1 Mbit/s
  constexpr SimTime kTickFrame = std::chrono::microseconds(47);   // 0 bytes
  for (const bool realTime : {false, true}) {
    SCOPED_TRACE(realTime ? "real time" : "virtual time");
    SteppedRealClock stepped;
    ManualClock manual;
    SimOptions o;
    o.clock = realTime ? static_cast<SimClock*>(&stepped) : &manual;
    o.busBitRate = 1'000'000;
    o.trafficLimit = 200'000;
    SimDriver sim(o);
    sim.AddNode(MakeListenerNode());
    sim.AddNode(MakePeriodicNode("tick", milliseconds(10), SimTime(0),
                                 [](std::uint64_t) { return Frame(0x100, false, {}); }));
    sim.StartBusLoad(8);
    sim.AddAdapter("SIM1");
    Program program(sim);
    sim.StartReportLoad("SIM1", 1000, 8);
    const auto moveTo = [&](SimTime t) {
      if (realTime) {
        stepped.Set(t);
      } else {
        sim.AdvanceBy(t - manual.Now());
      }
    };
    // Frames of each sender that ended after `from`.
    const auto count = [](const std::vector<BusTraffic>& traffic, const char* sender,
                          SimTime from) {
      return std::count_if(traffic.begin(), traffic.end(),
                           [&](const BusTraffic& t) { return t.sender == sender && t.end > from; });
    };

    moveTo(seconds(10));
    std::vector<BusTraffic> traffic = sim.Traffic();
    const auto ticks = count(traffic, "tick", SimTime(0));
    const auto loads = count(traffic, "bus load", SimTime(0));
    if (realTime) {
      EXPECT_EQ(sim.BusTimeSkipped(), milliseconds(9900));
      // 9.9 s to 10 s, plus a frame that was on the bus when it fell behind.
      EXPECT_GE(ticks, 10);
      EXPECT_LE(ticks, 12);
      EXPECT_GE(loads, 880);
      EXPECT_LE(loads, 902);
      EXPECT_GE(sim.ReportsSent("SIM1"), 100U);
      EXPECT_LE(sim.ReportsSent("SIM1"), 102U);
    } else {
      EXPECT_EQ(sim.BusTimeSkipped(), SimTime(0));
      EXPECT_EQ(ticks, 1000);  // the one due at 10 s waits for the bus
      EXPECT_NEAR(static_cast<double>(loads),
                  static_cast<double>((seconds(10) - ticks * kTickFrame) / kLoadFrame), 2.0);
      EXPECT_EQ(sim.ReportsSent("SIM1"), 10'000U);
    }
    const std::uint64_t reports = sim.ReportsSent("SIM1");

    // Then 50 ms as usual: back to back, the load's sequence without a gap.
    moveTo(seconds(10) + milliseconds(50));
    traffic = sim.Traffic();
    EXPECT_EQ(sim.BusTimeSkipped(), realTime ? milliseconds(9900) : SimTime(0));
    EXPECT_EQ(count(traffic, "tick", seconds(10)), 5);
    EXPECT_EQ(sim.ReportsSent("SIM1") - reports, 50U);
    EXPECT_NEAR(static_cast<double>(count(traffic, "bus load", seconds(10))),
                static_cast<double>((milliseconds(50) - 5 * kTickFrame) / kLoadFrame), 2.0);
    std::optional<std::uint32_t> lastSeq;
    const BusTraffic* previous = nullptr;
    for (const BusTraffic& t : traffic) {
      if (t.start >= seconds(10) && previous != nullptr) {
        ASSERT_EQ(t.start, previous->end);
      }
      previous = &t;
      if (t.sender == "bus load") {
        const std::uint32_t seq = (std::uint32_t{t.frame.data[0]} << 24) |
                                  (std::uint32_t{t.frame.data[1]} << 16) |
                                  (std::uint32_t{t.frame.data[2]} << 8) | t.frame.data[3];
        if (lastSeq) {
          ASSERT_EQ(seq, *lastSeq + 1);
        }
        lastSeq = seq;
      }
    }
  }
}

TEST(SimDriverTest, FeedModeKeepsTheQueueFullAsTheProgramReads) {
  VirtualSim v;
  Program program(v.sim);
  ASSERT_TRUE(v.sim.StartReportLoad("SIM1", 0, 0));
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    std::array<std::uint8_t, 500> chunk{};
    std::uint32_t got = 0;
    ASSERT_EQ(v.sim.Read(program.Handle(), chunk.data(), 500, &got), FT_OK);
    ASSERT_EQ(got, 500U);
    stream.insert(stream.end(), chunk.begin(), chunk.end());
  }
  const auto reports = SplitReports(stream);
  ASSERT_GT(reports.size(), 5000U);
  for (std::uint32_t i = 0; i < reports.size(); ++i) {
    const Bytes& p = reports[i].payload;
    ASSERT_EQ(p[10], 0x10);  // 29-bit, no data: the sequence is the identifier
    const std::uint32_t id = (std::uint32_t{p[6]} << 21) | (std::uint32_t{p[7]} << 13) |
                             (std::uint32_t{p[8]} << 5) | (std::uint32_t{p[9]} >> 3);
    ASSERT_EQ(id, i);
  }
}

// Three threads on one handle, as the program has them, while the device
// comes and goes.
TEST(SimDriverTest, ConcurrentCallsOnOneHandleWhileUnplugging) {
  SimDriver sim;  // real time
  sim.AddAdapter("SIM1");
  sim.AddNode(MakeListenerNode());
  FT_HANDLE h = Open(sim, "SIM1");
  ASSERT_EQ(sim.SetTimeouts(h, 10, 10), FT_OK);
  sim.StartReportLoad("SIM1", 20000, 8);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::array<std::uint8_t, 500> chunk{};
    while (!stop.load()) {
      std::uint32_t rx = 0;
      std::uint32_t tx = 0;
      std::uint32_t ev = 0;
      std::uint32_t got = 0;
      if (sim.GetStatus(h, &rx, &tx, &ev) == FT_OK && rx > 0) {
        sim.Read(h, chunk.data(), 500, &got);
      } else {
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
  });
  std::thread writer([&] {
    const Bytes frame = Cmd(10, {0xFF});
    while (!stop.load()) {
      std::uint32_t done = 0;
      sim.Write(h, frame.data(), static_cast<std::uint32_t>(frame.size()), &done);
    }
  });
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    sim.Unplug("SIM1");
    std::this_thread::sleep_for(milliseconds(5));
    sim.Plug("SIM1");
  }
  stop.store(true);
  reader.join();
  writer.join();
  std::uint32_t n = 0;
  EXPECT_NE(sim.GetQueueStatus(h, &n), FT_OK);  // dead since the first unplug
  EXPECT_EQ(sim.Close(h), FT_OK);
  EXPECT_EQ(sim.ClosedHandleCalls(), 0U);
}

TEST(SimDriverTest, ReadWaitsForTheTimeoutAndWakesWhenBytesCome) {
  SimDriver sim;
  sim.AddAdapter("SIM1");
  FT_HANDLE h = Open(sim, "SIM1");
  ASSERT_EQ(sim.SetTimeouts(h, 60000, 10), FT_OK);
  std::thread later([&sim] {
    std::this_thread::sleep_for(milliseconds(20));
    sim.QueueReport("SIM1", 13, {});
  });
  std::array<std::uint8_t, 500> chunk{};
  std::uint32_t got = 0;
  EXPECT_EQ(sim.Read(h, chunk.data(), 500, &got), FT_OK);  // would hang a minute if not woken
  later.join();
  EXPECT_EQ(got, 7U);
  ASSERT_EQ(sim.SetTimeouts(h, 0, 0), FT_OK);
  EXPECT_EQ(sim.Read(h, chunk.data(), 500, &got), FT_OK);
  EXPECT_EQ(got, 0U);
  sim.Close(h);
}

}  // namespace
}  // namespace tarvik::sim
