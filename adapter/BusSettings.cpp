#include "adapter/BusSettings.h"

#include <algorithm>

#include "can/CanId.h"

namespace tarvik::adapter {
namespace {

// The list's texts in bits per second, row by row.
constexpr std::array<std::uint32_t, kBitRateCount> kNominal = {
    10000, 20000, 33300, 50000, 83300, 100000, 125000, 250000, 500000, 800000, 1000000};

}  // namespace

std::uint8_t TransceiverByte(Transceiver transceiver) {
  switch (transceiver) {
    case Transceiver::LowSpeed:
      return TransceiverModeByte(true, false, false, 0);
    case Transceiver::OneWireNormal:
      return TransceiverModeByte(false, false, true, 1);
    case Transceiver::OneWireHigh:
      return TransceiverModeByte(false, false, true, 2);
    case Transceiver::OneWireWake:
      return TransceiverModeByte(false, false, true, 3);
    // Shares the return below, which also serves a value outside the enumeration.
    case Transceiver::HighSpeed:
      break;
  }
  return TransceiverModeByte(false, true, false, 0);
}

std::uint32_t BitRateOfRow(int row) {
  if (row < 0 || row >= static_cast<int>(kBitRateCount)) {
    return 0;
  }
  const BitTiming& t = BitTimingTable[static_cast<std::size_t>(row)][kInitTimingVariant];
  // If s1, s2 and s3 add up to 12, a bit takes 16 quanta; with p = 1 the clock is then divided by
  // 32.
  const std::uint32_t quanta = 4U + t.s1 + t.s2 + t.s3;
  return kTimeQuantumClockHz / ((t.p + 1U) * quanta);
}

std::optional<int> BitRateRow(std::uint32_t bitsPerSecond) {
  for (int row = 0; row < static_cast<int>(kBitRateCount); ++row) {
    // There is no tolerance: 83333 and 83300 both give row 4, 83334 gives none.
    if (bitsPerSecond == BitRateOfRow(row) ||
        bitsPerSecond == kNominal[static_cast<std::size_t>(row)]) {
      return row;
    }
  }
  return std::nullopt;
}

std::string BitRateList() {
  std::string out;
  for (int row = 0; row < static_cast<int>(kBitRateCount); ++row) {
    if (!out.empty()) {
      out += ", ";
    }
    out += std::to_string(BitRateOfRow(row));
  }
  return out;
}

bool AcceptanceFilter::Passes(std::uint32_t id, bool frameExtended, bool frameRemote) const {
  // In the bytes SetAcceptanceFilter carries, as the adapter compares them.
  const auto maskBytes = EncodeCanIdBytes(static_cast<std::int32_t>(mask), remote, extended);
  if (std::all_of(maskBytes.begin(), maskBytes.end(), [](std::uint8_t b) { return b == 0; })) {
    return true;
  }
  if (frameExtended != extended) {
    return false;
  }
  const auto tagBytes = EncodeCanIdBytes(static_cast<std::int32_t>(tag), remote, extended);
  const auto idBytes = EncodeCanIdBytes(static_cast<std::int32_t>(id), frameRemote, frameExtended);
  for (std::size_t i = 0; i < idBytes.size(); ++i) {
    if (((idBytes[i] ^ tagBytes[i]) & maskBytes[i]) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace tarvik::adapter
