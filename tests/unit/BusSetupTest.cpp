// The set-up tables themselves: every timing is one of its row's bit rate.
#include "can/BusSetup.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// The expected cycles are the 8 MHz clock divided by the bit rate, so 10 kbit/s needs 800 and 1000
// kbit/s needs 8. Every variant in a row must reach that same figure.
TEST(BitTimingTable, EveryVariantGivesItsRowsBitRate) {
  // Clock cycles per bit for 10, 20, 33.3, ... 1000 kbit/s at 8 MHz.
  constexpr std::uint32_t kCyclesPerBit[kBitRateCount] = {800, 400, 240, 160, 96, 80,
                                                          64,  32,  16,  10,  8};
  for (std::size_t row = 0; row < kBitRateCount; ++row) {
    for (std::size_t variant = 0; variant < kBitTimingVariants; ++variant) {
      SCOPED_TRACE(testing::Message() << "row " << row << " variant " << variant);
      const BitTiming& t = BitTimingTable[row][variant];
      // The three segment fields together are four short of the real number of quanta, and p is
      // one short of the divider. For {49, 0, 7, 5} that gives 16 quanta times 50, or 800 cycles.
      const std::uint32_t quanta = 4U + t.s1 + t.s2 + t.s3;
      EXPECT_EQ((t.p + 1U) * quanta, kCyclesPerBit[row]);
      // A sample point after at least half the bit, with a second phase.
      EXPECT_GE(2U * (2U + t.s1 + t.s2), quanta);
      EXPECT_LT(2U + t.s1 + t.s2, quanta);
    }
  }
}

// Pins the exact values, since several timings can give the same bit rate. The first nine rows
// keep 16 quanta and vary only p; the last two have just 10 and 8 cycles per bit and need shorter
// segments.
TEST(BitTimingTable, InitVariantIsTheAdaptersTiming) {
  const BitTiming expected[kBitRateCount] = {
      {49, 0, 7, 5}, {24, 0, 7, 5}, {14, 0, 7, 5}, {9, 0, 7, 5}, {5, 0, 7, 5}, {4, 0, 7, 5},
      {3, 0, 7, 5},  {1, 0, 7, 5},  {0, 0, 7, 5},  {0, 0, 3, 3}, {0, 0, 2, 2}};
  for (std::size_t row = 0; row < kBitRateCount; ++row) {
    SCOPED_TRACE(row);
    const BitTiming& t = BitTimingTable[row][kInitTimingVariant];
    EXPECT_EQ(t.p, expected[row].p);
    EXPECT_EQ(t.s1, expected[row].s1);
    EXPECT_EQ(t.s2, expected[row].s2);
    EXPECT_EQ(t.s3, expected[row].s3);
  }
}

// Low wins over high and high over one-wire; the sub-mode counts only when one-wire alone is
// checked. Sub-modes outside 1 to 3, and no button at all, fall back to 0x02, the same byte as
// high.
TEST(TransceiverModeByte, FirstCheckedButtonDecides) {
  const struct {
    bool low, high, oneWire;
    std::int32_t subMode;
    std::uint8_t expected;
  } cases[] = {
      {true, false, false, 0, 0x01}, {false, true, false, 0, 0x02},  {false, false, true, 1, 0xC4},
      {false, false, true, 2, 0x44}, {false, false, true, 3, 0x84},  {false, false, true, 0, 0x02},
      {false, false, true, 4, 0x02}, {false, false, true, -1, 0x02}, {false, false, false, 1, 0x02},
      {true, true, true, 3, 0x01},   {false, true, true, 3, 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << c.high << c.oneWire << " " << c.subMode);
    EXPECT_EQ(TransceiverModeByte(c.low, c.high, c.oneWire, c.subMode), c.expected);
  }
}

}  // namespace
}  // namespace tarvik
