// The demo scenario as a new user meets it.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/support/SimProgram.h"

namespace tarvik::sim {
namespace {

using namespace tarvik::test;

struct DemoSim {
  DemoSim() : sim(Options()) { AddDemoScenario(sim); }
  SimOptions Options() {
    SimOptions o;
    o.clock = &clock;
    return o;
  }
  ManualClock clock;
  SimDriver sim;
};

TEST(DemoTest, SilentBeforeInitThenElevenAndTwentyNineBitTraffic) {
  DemoSim d;
  ASSERT_EQ(d.sim.Devices(), std::vector<std::string>{kDemoSerial});
  Program program(d.sim, kDemoSerial);
  d.sim.AdvanceBy(std::chrono::seconds(2));
  EXPECT_TRUE(program.Reports().empty());

  program.Init();
  d.sim.AdvanceBy(std::chrono::seconds(2));
  const auto reports = program.Reports();
  EXPECT_GE(reports.size(), 60U);  // Count grows by tens a second
  std::set<std::uint8_t> types;
  for (const auto& r : reports) {
    ASSERT_EQ(r.code, 11);
    types.insert(r.payload[10] & 0x10);
  }
  EXPECT_EQ(types.size(), 2U);  // 11-bit and 29-bit frames
}

TEST(DemoTest, WrongBitRateShowsErrorsAndRemoteFrameIsAnswered) {
  DemoSim d;
  Program program(d.sim, kDemoSerial);
  program.Init(14, 5, 9, {0x02, 0x00, 0x5E, 0x02, 0x32, 0x02});  // 250 kbit/s
  d.sim.AdvanceBy(std::chrono::seconds(1));
  const auto errors = program.Reports();
  ASSERT_GE(errors.size(), 5U);
  EXPECT_LE(errors.size(), 11U);
  for (const auto& r : errors) {
    EXPECT_EQ(r.code, 13);
  }

  program.Init();
  program.ReadAll();
  // Remote 1FE, 11-bit, length 2, once.
  program.Send(3, {0x00, 0x00, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0});
  d.sim.AdvanceBy(std::chrono::milliseconds(5));
  const auto reports = program.Reports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(Bytes(reports[0].payload.begin() + 6, reports[0].payload.begin() + 11),
            (Bytes{0x3F, 0xC0, 0x00, 0x00, 0x02}));  // the data frame answering it
}

// The program's own entry point on real time: a report comes after Init.
TEST(DemoTest, StartDemoSimulationRunsOnRealTime) {
  auto driver = StartDemoSimulation();
  Program program(*driver, kDemoSerial);
  program.Init();
  std::vector<Report> reports;
  for (int i = 0; i < 500 && reports.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reports = program.Reports();
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].code, 11);
}

}  // namespace
}  // namespace tarvik::sim
