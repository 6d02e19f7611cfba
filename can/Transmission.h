// The payloads of the transmit and run-control buttons.
//
//   TransmitFrame of the window's start-up values (period 100, 11-bit 1FE,
//   data 01 02): 00 00 64 01 3F C0 00 00 02 01 02 00 00 00 00 00 00
#pragma once

#include <array>
#include <cstdint>

namespace tarvik {

inline constexpr std::uint8_t kTransmitSlot = 0;
inline constexpr std::uint8_t kSlotCount = 8;
inline constexpr std::uint8_t kMaxDataBytes = 8;
inline constexpr std::uint8_t kPauseOn = 0xFF;
inline constexpr std::uint8_t kPauseOff = 0x00;

// Flags byte of TransmitFrame.
inline constexpr std::uint8_t kTransmitAlways = 0x01;
inline constexpr std::uint8_t kTransmitPeriodic = 0x02;
inline constexpr std::uint8_t kTransmitReportBack = 0x08;

struct TransmitRequest {
  // Milliseconds; bytes 1 and 2 are (period / 256) and period, low 8 bits
  // each, so 0..65535 goes as a 16-bit number and larger values keep 16 bits.
  std::int32_t period = 0;
  bool periodic = false;
  bool showTransmitted = false;
  // The identifier already in its four-byte form (remote flag included).
  std::array<std::uint8_t, 4> idBytes{};
  bool extended = false;
  const std::uint8_t* data = nullptr;
  // Bytes at `data`; more than eight are cut to eight, a negative count is none.
  std::int32_t dataCount = 0;
};

// Slot 0, the period high and low byte, the flags, the identifier bytes, the
// frame-info byte (length cut to 8, + 0x10 for 29-bit), up to eight data bytes;
// the bytes behind the data are 0.
std::array<std::uint8_t, 17> TransmitFramePayload(const TransmitRequest& request);

}  // namespace tarvik
