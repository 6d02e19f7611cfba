/*
 * Turns the set-up choices into payload bytes for the adapter and a bit-rate row into bits per
 * second. The functions share no state and need no order of calls. ConfigureBusPayload and
 * BitRateOfRow read the same timing variant and fall back to the same row, so for one index the
 * rate reported matches the bytes built.
 */
#include "can/BusSetup.h"

namespace tarvik {

std::uint8_t TransceiverModeByte(bool lowSpeed, bool highSpeed, bool oneWire,
                                 std::int32_t oneWireSubMode) {
  if (lowSpeed) {
    return 0x01;
  }
  if (highSpeed) {
    return 0x02;
  }
  if (oneWire) {
    switch (oneWireSubMode) {
      case 1:
        return 0xC4;
      case 2:
        return 0x44;
      case 3:
        return 0x84;
      default:
        break;
    }
  }
  return 0x02;
}

std::array<std::uint8_t, 6> ConfigureBusPayload(int bitRateIndex, bool listening,
                                                std::uint8_t transceiverMode) {
  if (bitRateIndex < 0 || bitRateIndex >= static_cast<int>(kBitRateCount)) {
    bitRateIndex = kDefaultBitRateRow;
  }
  const BitTiming& t = BitTimingTable[static_cast<std::size_t>(bitRateIndex)][kInitTimingVariant];
  // Row 0 holds 49, 0, 7, 5 and gives 98, 0 and 16 * 5 + 2 * 7 = 94. No variant 1 entry exceeds a
  // byte here, so the casts lose nothing.
  return {
      static_cast<std::uint8_t>(2U * t.p),
      static_cast<std::uint8_t>(2U * t.s1),
      static_cast<std::uint8_t>(16U * t.s3 + 2U * t.s2),
      static_cast<std::uint8_t>(listening ? 10 : 2),
      50,
      transceiverMode,
  };
}

std::array<std::uint8_t, 10> AcceptanceFilterPayload(const std::array<std::uint8_t, 4>& tag,
                                                     const std::array<std::uint8_t, 4>& mask,
                                                     bool standardIds) {
  return {0,       tag[0],  tag[1],  tag[2],  tag[3],
          mask[0], mask[1], mask[2], mask[3], static_cast<std::uint8_t>(standardIds ? 8 : 0x18)};
}

std::array<std::uint8_t, 5> SetClockPayload(const TimeOfDay& time) {
  return {static_cast<std::uint8_t>(time.hour), static_cast<std::uint8_t>(time.minute),
          static_cast<std::uint8_t>(time.second), 0, 0};
}

std::uint32_t BitRateOfRow(int bitRateIndex) {
  const int row = bitRateIndex >= 0 && bitRateIndex < static_cast<int>(kBitRateCount)
                      ? bitRateIndex
                      : kDefaultBitRateRow;
  const BitTiming& t = BitTimingTable[static_cast<std::size_t>(row)][kInitTimingVariant];
  const std::uint32_t quanta = 4U + t.s1 + t.s2 + t.s3;
  // The division truncates: row 2 gives 8000000 / (15 * 16) = 33333.
  return kTimeQuantumClockHz / ((t.p + 1U) * quanta);
}

}  // namespace tarvik
