// The adapter's side of every command, on virtual time, through the driver as
// the program uses it.
#include <gtest/gtest.h>

#include "sim/VirtualAdapter.h"
#include "tests/support/SimProgram.h"

namespace tarvik::sim {
namespace {

using namespace tarvik::test;

// TransmitFrame payload: slot 0, period, flags, CanIdBytes, FrameInfoByte, 8 data bytes.
Bytes Transmit(std::uint8_t flags, std::uint16_t periodMs, const Bytes& id, std::uint8_t info,
               const Bytes& data) {
  // The period goes in high byte first, so 300 ms becomes 0x01, 0x2C. With four identifier bytes,
  // the info byte and eight data bytes the payload comes to 17 bytes, whatever the length given in
  // info.
  Bytes p{0, static_cast<std::uint8_t>(periodMs >> 8), static_cast<std::uint8_t>(periodMs), flags};
  p.insert(p.end(), id.begin(), id.end());
  p.push_back(info);
  Bytes d = data;
  d.resize(8, 0xEE);  // bytes after the data carry no meaning
  p.insert(p.end(), d.begin(), d.end());
  return p;
}

// Copies the matching entries in the order of the traffic, so tests can index the result by order
// of sending.
std::vector<BusTraffic> FramesFrom(const std::vector<BusTraffic>& traffic, const std::string& who) {
  std::vector<BusTraffic> out;
  for (const auto& t : traffic) {
    if (t.sender == who) {
      out.push_back(t);
    }
  }
  return out;
}

// Each test gets a fresh simulation and program. Nothing happens on the bus until Advance moves
// virtual time, which is why the tests can demand exact start times.
class AdapterTest : public ::testing::Test {
protected:
  void Advance(int ms) { v.sim.AdvanceBy(milliseconds(ms)); }
  // Returns a copy taken at the moment of the call, so a test must ask again after advancing or
  // sending. It dereferences the result unchecked and so relies on an adapter named SIM1 being
  // there.
  AdapterState State() { return *v.sim.State("SIM1"); }
  std::vector<BusTraffic> Sent() { return FramesFrom(v.sim.Traffic(), "SIM1"); }

  // Has to stay ahead of program, which is built from its sim: members are constructed in the
  // order declared and destroyed in reverse.
  VirtualSim v;
  Program program{v.sim};
};

// The program's Init, a periodic frame with "Show Transmited Frame", then Stop.
TEST_F(AdapterTest, InitPeriodicReportBackAndStop) {
  // The three numbers set the adapter's clock to 14:05:09, which comes back as 0x0E, 0x05, 0x09 in
  // every report expected below.
  program.Init(14, 5, 9);
  EXPECT_EQ(State().mode, AdapterMode::Running);
  EXPECT_EQ(State().bitTime, std::chrono::microseconds(10));
  // An 11-bit identifier sits at the top of its four bytes: 0x1FE shifted left by 5 is 0x3FC0. The
  // first frame of a periodic slot goes at once, so 450 ms holds those at 0, 100, 200, 300 and 400
  // ms.
  program.Send(3, Transmit(0x0B, 100, {0x3F, 0xC0, 0x00, 0x00}, 0x02, {0x01, 0x02}));
  Advance(450);

  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 5U);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].start, milliseconds(100 * static_cast<int>(i)));
    EXPECT_EQ(sent[i].frame, Frame(0x1FE, false, {0x01, 0x02}));
    EXPECT_TRUE(sent[i].acknowledged);
  }
  // Code 12 reports the adapter's own frames. Bytes 4 and 5 are the milliseconds, high byte first:
  // 0x0064 is 100 and 0x0190 is 400. The identifier bytes, info byte and data follow, without the
  // filler that Transmit added.
  const std::vector<Report> expected = {
      {12, {0x00, 0x0E, 0x05, 0x09, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}},
      {12, {0x00, 0x0E, 0x05, 0x09, 0x00, 0x64, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}},
      {12, {0x00, 0x0E, 0x05, 0x09, 0x00, 0xC8, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}},
      {12, {0x00, 0x0E, 0x05, 0x09, 0x01, 0x2C, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}},
      {12, {0x00, 0x0E, 0x05, 0x09, 0x01, 0x90, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}},
  };
  EXPECT_EQ(program.Reports(), expected);

  program.Stop();
  Advance(1000);
  EXPECT_EQ(Sent().size(), 5U);
  // Reports gives only what has come since the last call, so the five compared above do not show
  // up again here.
  EXPECT_TRUE(program.Reports().empty());
  EXPECT_EQ(State().mode, AdapterMode::Off);
  // Stopped until the next set-up: a new frame is not taken.
  program.Send(3, Transmit(0x03, 100, {0x3F, 0xC0, 0x00, 0x00}, 0x02, {0x01, 0x02}));
  // Five periods, ample time for the frame to show up on the bus had the slot been loaded.
  Advance(500);
  EXPECT_EQ(Sent().size(), 5U);
  EXPECT_EQ(State().commandsIgnored, 0U + 1U);
}

TEST_F(AdapterTest, ConfigureBusDecodesEveryBitRateOfTheProgramsTable) {
  struct Case {
    Bytes timing;
    std::int64_t bitTimeNs;  // 1e9 / rate
  };
  // While the third byte is 0x5E, the bit time in microseconds is the first byte plus 2: 0x62 is
  // 98 and gives 100 µs, 0x00 gives 2 µs. The last two rows keep the first byte at 0 and get
  // shorter bit times from the third byte alone.
  const Case cases[] = {
      {{0x62, 0x00, 0x5E}, 100000}, {{0x30, 0x00, 0x5E}, 50000}, {{0x1C, 0x00, 0x5E}, 30000},
      {{0x12, 0x00, 0x5E}, 20000},  {{0x0A, 0x00, 0x5E}, 12000}, {{0x08, 0x00, 0x5E}, 10000},
      {{0x06, 0x00, 0x5E}, 8000},   {{0x02, 0x00, 0x5E}, 4000},  {{0x00, 0x00, 0x5E}, 2000},
      {{0x00, 0x00, 0x36}, 1250},   {{0x00, 0x00, 0x24}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bit time " << c.bitTimeNs);
    Bytes configure = c.timing;
    // The same ending for every row, so only the timing varies. The 0x0A is what asks for
    // listen-only; the command after the loop has 0x02 in its place and must clear it.
    configure.insert(configure.end(), {0x0A, 0x32, 0xC4});
    program.Send(0);
    program.Send(1, configure);
    const auto s = State();
    EXPECT_EQ(s.bitTime.count(), c.bitTimeNs);
    EXPECT_TRUE(s.listenOnly);
    EXPECT_EQ(s.transceiverMode, 0xC4);
  }
  program.Send(1, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02});
  EXPECT_FALSE(State().listenOnly);
}

TEST_F(AdapterTest, SingleFrameGoesOnceAfterItsDelay) {
  program.Init();
  // 29-bit 1FE, one frame after 300 ms, reported back.
  program.Send(3, Transmit(0x09, 300, {0x00, 0x00, 0x0F, 0xF0}, 0x12, {0x01, 0x02}));
  // One millisecond short of the delay. For a single frame the period field is the wait before
  // sending, whereas a repeating one starts at once.
  Advance(299);
  EXPECT_TRUE(Sent().empty());
  // Room for three more periods of 300 ms, so a slot that wrongly repeated would be caught by the
  // count of one.
  Advance(1000);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].start, milliseconds(300));
  EXPECT_EQ(sent[0].frame, Frame(0x1FE, true, {0x01, 0x02}));
  const auto reports = program.Reports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].payload,
            (Bytes{0x00, 0x0E, 0x05, 0x09, 0x01, 0x2C, 0x00, 0x00, 0x0F, 0xF0, 0x12, 0x01, 0x02}));
  EXPECT_FALSE(State().slots[0].loaded);
}

TEST_F(AdapterTest, WithoutReportBackTheProgramHearsNothingOfItsOwnFrames) {
  program.Init();
  program.Send(3, Transmit(0x03, 50, {0x24, 0x60, 0x00, 0x00}, 0x00, {}));
  // Frames go at 0, 50 and 100 ms. The flags lack the 0x08 that the first test's 0x0B has, and no
  // report comes back.
  Advance(120);
  EXPECT_EQ(Sent().size(), 3U);
  EXPECT_TRUE(program.Reports().empty());
}

TEST_F(AdapterTest, PauseHoldsTheSlotsAndResumeKeepsTheTimeLeft) {
  program.Init();
  program.Send(3, Transmit(0x03, 100, {0x3F, 0xC0, 0x00, 0x00}, 0x02, {0x01, 0x02}));
  Advance(250);  // sent at 0, 100, 200
  // The next frame was due at 300 ms, so 50 ms are left. The pause lasts until 1000 ms, and the
  // slot then waits out those 50 ms instead of sending at once or catching up on missed frames.
  program.Send(10, {0xFF});
  EXPECT_TRUE(State().paused);
  Advance(750);
  EXPECT_EQ(Sent().size(), 3U);
  program.Send(10, {0x00});
  Advance(200);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 5U);
  EXPECT_EQ(sent[3].start, milliseconds(1050));  // 50 ms were left at the pause
  EXPECT_EQ(sent[4].start, milliseconds(1150));
}

TEST_F(AdapterTest, AbortSlotStopsOnlyThatSlot) {
  program.Init();
  program.Send(3, Transmit(0x03, 100, {0x3F, 0xC0, 0x00, 0x00}, 0x01, {0xAA}));
  Bytes other = Transmit(0x03, 100, {0x24, 0x60, 0x00, 0x00}, 0x01, {0xBB});
  // Transmit always writes slot 0, so the slot number is replaced in the finished payload.
  other[0] = 5;  // slot 5
  program.Send(3, other);
  Advance(150);
  // At 150 ms slot 0 has sent twice, at 0 and 100 ms. Slot 5 goes on for another 200 ms and
  // reaches four frames.
  program.Send(8, {0});
  Advance(200);
  std::size_t fromSlot0 = 0;
  std::size_t fromSlot5 = 0;
  for (const auto& t : Sent()) {
    (t.frame.id == 0x1FE ? fromSlot0 : fromSlot5) += 1;
  }
  EXPECT_EQ(fromSlot0, 2U);
  EXPECT_EQ(fromSlot5, 4U);
  EXPECT_FALSE(State().slots[0].loaded);
  EXPECT_TRUE(State().slots[5].loaded);
}

TEST(AcceptanceFilterTest, PassesByTagAndMaskOfItsIdentifierType) {
  // Passing remote as true sets the remote flag in both tag and mask, so the filter then insists
  // on it. Left false, the flag is outside the mask and remote and data frames are treated alike.
  const auto filter = [](std::uint32_t tag, std::uint32_t mask, bool extended,
                         bool remote = false) {
    AcceptanceFilter f;
    f.tag = CanIdBytesOf(tag, extended, remote);
    f.mask = CanIdBytesOf(mask, extended, remote);
    f.extended = extended;
    return f;
  };
  struct Case {
    const char* what = nullptr;
    AcceptanceFilter filter;
    CanFrame frame;
    bool passes = false;
  };
  // Only bits set in the mask are compared. With tag 0x100 and mask 0x700, 0x1FE keeps 0x100 and
  // passes, while 0x200 keeps 0x200 and is refused. The identifier type counts as well, except
  // that a mask of 0 lets both types through.
  const Case cases[] = {
      {"mask 0 passes 11-bit", filter(0, 0, false), Frame(0x123, false, {}), true},
      {"mask 0 passes 29-bit too", filter(0, 0, false), Frame(0x18FEF100, true, {}), true},
      {"exact match", filter(0x123, 0x7FF, false), Frame(0x123, false, {}), true},
      {"one bit off", filter(0x123, 0x7FF, false), Frame(0x122, false, {}), false},
      {"other type with a mask", filter(0x123, 0x7FF, false), Frame(0x123, true, {}), false},
      {"masked bits are free", filter(0x100, 0x700, false), Frame(0x1FE, false, {}), true},
      {"masked bits are free, top differs", filter(0x100, 0x700, false), Frame(0x200, false, {}),
       false},
      {"remote bit in mask: data frame refused", filter(0x7FF, 0x7FF, false, true),
       Frame(0x7FF, false, {}), false},
      {"remote bit in mask: remote frame passes", filter(0x7FF, 0x7FF, false, true),
       Frame(0x7FF, false, {}, true), true},
      {"remote bit not in mask: either passes", filter(0x7FF, 0x7FF, false),
       Frame(0x7FF, false, {}, true), true},
      {"29-bit match", filter(0x18FEF100, 0x1FFFFFFF, true), Frame(0x18FEF100, true, {}), true},
      {"29-bit low bit off", filter(0x18FEF100, 0x1FFFFFFF, true), Frame(0x18FEF101, true, {}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.filter.Passes(c.frame), c.passes);
  }
}

TEST_F(AdapterTest, FilterCommandDecidesWhichFramesAreReported) {
  // Even turns send a data frame and odd turns a remote frame with the same identifier, so only
  // the remote flag can tell them apart.
  auto* node = v.sim.AddNode(MakePeriodicNode("node", milliseconds(10), SimTime(0), [](auto n) {
    return n % 2 == 0 ? Frame(0x7FF, false, {0x11}) : Frame(0x7FF, false, {0}, true);
  }));
  (void)node;
  program.Init();
  // Tag 7FF, mask 7FF, 11-bit, with the remote flag: remote frames of 7FF only.
  program.Send(2, {0x00, 0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xE0, 0x00, 0x04, 0x08});
  // Empties what is already waiting, so that the loop below judges only reports made with the
  // filter in place.
  program.ReadAll();
  Advance(100);
  const auto reports = program.Reports();
  // Without this the loop would pass on an empty list, and a filter that blocked everything would
  // go unnoticed.
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) {
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.payload[9], 0x04);   // remote
    EXPECT_EQ(r.payload[10], 0x01);  // its requested length, 11-bit
    EXPECT_EQ(r.payload.size(), 12U);
  }
}

TEST_F(AdapterTest, ClockRunsFromTheTimeSetAndWrapsAtMidnight) {
  v.sim.AddNode(MakePeriodicNode("node", std::chrono::seconds(10), milliseconds(250),
                                 [](auto) { return Frame(0x55, false, {}); }));
  program.Send(0);
  program.Send(1, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02});
  // 0x0384 is 900 ms, which leaves 100 ms to midnight. The node's frame at 250 ms therefore falls
  // 150 ms into the new day, 0x0096 in the report. Its period of 10 s keeps a second frame out of
  // the 300 ms.
  program.Send(4, {23, 59, 59, 0x03, 0x84});  // 23:59:59.900
  Advance(300);
  const auto reports = program.Reports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(Bytes(reports[0].payload.begin(), reports[0].payload.begin() + 6),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x96}));  // 00:00:00.150
}

TEST_F(AdapterTest, ReportsNothingBeforeSetUp) {
  v.sim.AddNode(MakePeriodicNode("node", milliseconds(10), SimTime(0),
                                 [](auto) { return Frame(0x55, false, {1}); }));
  Advance(500);
  EXPECT_TRUE(program.Reports().empty());
  program.Init();
  Advance(100);
  // Ten periods of 10 ms since Init: frames from before the set-up are not stored and reported
  // late.
  EXPECT_EQ(program.Reports().size(), 10U);
}

TEST_F(AdapterTest, WrongBitRateGivesErrorReportsAtARecognisableRate) {
  v.sim.AddNode(MakePeriodicNode("node", milliseconds(10), SimTime(0),
                                 [](auto) { return Frame(0x55, false, {1}); }));
  program.Init(14, 5, 9, {0x06, 0x00, 0x5E, 0x02, 0x32, 0x02});  // 125 kbit/s on a 100 kbit/s bus
  Advance(2000);
  const auto reports = program.Reports();
  ASSERT_GE(reports.size(), 19U);
  EXPECT_LE(reports.size(), 21U);  // 200 bad frames, at most one report per 100 ms
  std::uint32_t counted = 0;
  for (const auto& r : reports) {
    ASSERT_EQ(r.code, 13);
    ASSERT_EQ(r.payload.size(), 8U);
    EXPECT_EQ(r.payload[0], kErrorUndecodable);
    // The last two bytes hold the number of errors since the previous report, high byte first. The
    // first report counts 1 and the nineteen after it 10 each, which makes the 191 expected below.
    counted += (std::uint32_t{r.payload[6]} << 8) | r.payload[7];
  }
  // Reports at 0.55 ms and every 100 ms after: the nine errors since the one at
  // 1900.55 ms wait for the next.
  EXPECT_EQ(counted, 191U);
  EXPECT_EQ(State().framesReceived, 0U);
  EXPECT_EQ(State().errors, 200U);
}

TEST(AdapterAloneTest, UnacknowledgedFrameIsAnErrorNotAReportBack) {
  ManualClock clock;
  SimOptions options;
  options.clock = &clock;
  // A bus of its own with no other node, so nobody can acknowledge the frame. The clock is
  // declared first because the options carry a pointer to it.
  SimDriver sim(options);
  sim.AddAdapter("SIM1");
  Program program(sim);
  program.Init();
  program.Send(3, Transmit(0x09, 0, {0x3F, 0xC0, 0x00, 0x00}, 0x00, {}));
  sim.AdvanceBy(milliseconds(10));
  const auto reports = program.Reports();
  // The flags ask for a report back, yet no code 12 comes. The 10 ms are also well within the 100
  // ms that separate error reports, so one is all there can be.
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].code, 13);
  EXPECT_EQ(reports[0].payload[0], kErrorNoAcknowledge);
}

TEST_F(AdapterTest, ListenOnlyNeitherTransmitsNorAcknowledges) {
  program.Init(14, 5, 9, {0x08, 0x00, 0x5E, 0x0A, 0x32, 0x02});
  program.Send(3, Transmit(0x03, 10, {0x3F, 0xC0, 0x00, 0x00}, 0x00, {}));
  v.sim.AddNode(MakePeriodicNode("node", milliseconds(10), SimTime(0),
                                 [](auto) { return Frame(0x55, false, {1}); }));
  Advance(100);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(program.Reports().size(), 10U);  // it still hears, the listener acknowledges

  // Without the listener, the node's frames find no acknowledgement.
  ManualClock clock;
  SimOptions options;
  options.clock = &clock;
  options.trafficLimit = 100;
  SimDriver alone(options);
  alone.AddAdapter("SIM1");
  Program quiet(alone);
  quiet.Init(14, 5, 9, {0x08, 0x00, 0x5E, 0x0A, 0x32, 0x02});
  alone.AddNode(MakePeriodicNode("node", milliseconds(10), SimTime(0),
                                 [](auto) { return Frame(0x55, false, {1}); }));
  alone.AdvanceBy(milliseconds(100));
  const auto traffic = alone.Traffic();
  // Guards the loop below, which would prove nothing if the node had sent no frames.
  ASSERT_FALSE(traffic.empty());
  for (const auto& t : traffic) {
    EXPECT_FALSE(t.acknowledged);
  }
  // An unacknowledged frame gives a listen-only adapter nothing to report, neither as received nor
  // as an error.
  EXPECT_TRUE(quiet.Reports().empty());
}

TEST_F(AdapterTest, RemoteFrameIsAnsweredAndBothAreReported) {
  // Answers only 321, with the request's identifier and the remote flag cleared; for other
  // identifiers it returns nothing and stays silent.
  v.sim.AddNode(MakeResponderNode("responder", [](const CanFrame& request) {
    CanFrame answer = request;
    answer.remote = false;
    answer.data = {0x42, 0x43};
    return request.id == 0x321 ? std::optional(answer) : std::nullopt;
  }));
  program.Init();
  // Remote 321, length 2, once at once, reported back.
  program.Send(3, Transmit(0x09, 0, {0x64, 0x20, 0x00, 0x04}, 0x02, {}));
  Advance(10);
  const auto reports = program.Reports();
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(reports[0].code, 12);
  // Skips the six time bytes. 0x321 shifted left by 5 is 0x6420, and the 0x04 in the fourth byte
  // marks the remote frame; the answer's report has 0x00 there. A remote frame's report still
  // carries one zero byte for each byte requested.
  EXPECT_EQ(Bytes(reports[0].payload.begin() + 6, reports[0].payload.end()),
            (Bytes{0x64, 0x20, 0x00, 0x04, 0x02, 0x00, 0x00}));
  EXPECT_EQ(reports[1].code, 11);
  EXPECT_EQ(Bytes(reports[1].payload.begin() + 6, reports[1].payload.end()),
            (Bytes{0x64, 0x20, 0x00, 0x00, 0x02, 0x42, 0x43}));
}

// The adapter reassembles what it is given and skips what fails the check.
TEST_F(AdapterTest, InputIsReassembledAndBadFramesAreIgnored) {
  Bytes stream;
  const auto add = [&stream](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  add({0x12, 0x34, 0xFA});  // noise, a lone header byte
  add(Cmd(0));
  add(Cmd(1, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}));
  // If this were taken, 1FE would go out every 10 ms and spoil the count of one sent frame below.
  Bytes bad = Cmd(3, Transmit(0x03, 10, {0x3F, 0xC0, 0x00, 0x00}, 0x00, {}));
  bad[bad.size() - 3] ^= 0xFF;  // check byte
  add(bad);
  // A pause command with its last byte wrong. Taken by mistake, it would set paused and hold back
  // the good frame that follows.
  Bytes noTrailer = Cmd(10, {0xFF});
  noTrailer[noTrailer.size() - 1] = 0x00;
  add(noTrailer);
  // Placed after both damaged commands to show that the adapter finds the next good one again.
  add(Cmd(3, Transmit(0x01, 20, {0x24, 0x60, 0x00, 0x00}, 0x01, {0x77})));
  for (const std::uint8_t b : stream) {
    program.Write({b});  // one byte a write
  }
  Advance(100);
  const auto s = State();
  EXPECT_EQ(s.mode, AdapterMode::Running);
  EXPECT_FALSE(s.paused);
  // The damaged transmit and the damaged pause. The noise at the start is skipped without being
  // counted.
  EXPECT_EQ(s.commandsIgnored, 2U);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].frame, Frame(0x123, false, {0x77}));
  EXPECT_EQ(sent[0].start, milliseconds(20));
}

}  // namespace
}  // namespace tarvik::sim
