// The bus on its own: frame lengths in time, saturation, arbitration and
// acknowledgement.
#include <gtest/gtest.h>

#include "tests/support/SimProgram.h"

namespace tarvik::sim {
namespace {

using namespace tarvik::test;

TEST(BusTest, FrameBitsCountHeaderDataAndInterframeSpace) {
  struct Case {
    CanFrame frame;
    std::uint32_t bits = 0;
  };
  const Case cases[] = {
      {Frame(0x123, false, {}), 47},
      {Frame(0x123, false, {1, 2, 3, 4, 5, 6, 7, 8}), 111},
      {Frame(0x1FFFFFFF, true, {}), 67},
      {Frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 8}), 131},
      // A remote frame carries no data whatever length it asks for.
      {Frame(0x123, false, {0, 0, 0, 0, 0, 0, 0, 0}, true), 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << c.frame.id << " length " << int{c.frame.length});
    EXPECT_EQ(FrameBits(c.frame), c.bits);
  }
}

// At 1 Mbit/s a saturated bus carries 21,277 empty or 9,009 eight-byte
// standard frames a second.
TEST(BusTest, SaturatedBusCarriesItsCeiling) {
  for (const auto& [length, perSecond] : {std::pair{0, 21277}, std::pair{8, 9009}}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    VirtualBus bus(1'000'000);
    auto load = MakeBusLoadNode("load", static_cast<std::uint8_t>(length));
    auto ack = MakeListenerNode();
    bus.Attach(load.get());
    bus.Attach(ack.get());
    bus.AdvanceTo(std::chrono::seconds(1));
    EXPECT_NEAR(static_cast<double>(bus.FramesCompleted()), perSecond, 1.0);
    EXPECT_GE(bus.BusyTime(), std::chrono::milliseconds(999));
  }
}

// Nodes that want the bus at the same moment go in arbitration order.
TEST(BusTest, ArbitrationLetsTheLowerKeyGoFirst) {
  struct Case {
    const char* what = nullptr;
    CanFrame first;
    CanFrame second;
  };
  const Case cases[] = {
      {"lower identifier", Frame(0x100, false, {}), Frame(0x101, false, {})},
      {"standard before extended with the same base", Frame(0x100, false, {}),
       Frame(0x100U << 18, true, {})},
      {"data before remote", Frame(0x100, false, {1}), Frame(0x100, false, {0}, true)},
      {"standard remote before extended", Frame(0x100, false, {}, true),
       Frame((0x100U << 18) | 1U, true, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(ArbitrationKey(c.first), ArbitrationKey(c.second));
    VirtualBus bus(500000);
    bus.KeepTraffic(10);
    // Attached in the losing order, so only arbitration can put them right.
    auto b = MakePeriodicNode("b", std::chrono::seconds(10), SimTime(0),
                              [f = c.second](std::uint64_t) { return f; });
    auto a = MakePeriodicNode("a", std::chrono::seconds(10), SimTime(0),
                              [f = c.first](std::uint64_t) { return f; });
    bus.Attach(b.get());
    bus.Attach(a.get());
    bus.AdvanceTo(std::chrono::milliseconds(5));
    const auto traffic = bus.Traffic();
    ASSERT_EQ(traffic.size(), 2U);
    EXPECT_EQ(traffic[0].sender, "a");
    EXPECT_EQ(traffic[1].sender, "b");
    EXPECT_EQ(traffic[1].start, traffic[0].end);  // back to back
    EXPECT_TRUE(traffic[0].acknowledged);
  }
}

TEST(BusTest, FrameNobodyAcknowledgesIsNotDelivered) {
  VirtualBus bus(100000);
  bus.KeepTraffic(10);
  auto lone = MakePeriodicNode("lone", std::chrono::milliseconds(10), SimTime(0),
                               [](std::uint64_t) { return Frame(0x10, false, {1}); });
  bus.Attach(lone.get());
  bus.AdvanceTo(std::chrono::milliseconds(25));
  const auto traffic = bus.Traffic();
  ASSERT_EQ(traffic.size(), 3U);
  for (const auto& t : traffic) {
    EXPECT_FALSE(t.acknowledged);
  }
  // 100 kbit/s: 10 us a bit, 55 bits.
  EXPECT_EQ(traffic[0].end - traffic[0].start, std::chrono::microseconds(550));
}

}  // namespace
}  // namespace tarvik::sim
