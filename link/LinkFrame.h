// The frame that carries every command to the adapter and every report from it:
//
//   FA F5 <command> <n> <n payload bytes> <check> AF 5F
//
// where <check> is the XOR of <command>, <n> and the payload (offsets 2 to 3+n).
// Example: command 8 with the payload 03 is FA F5 08 01 03 0A AF 5F.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik {

enum class LinkCommand : std::uint8_t {
  StartSetup = 0,
  ConfigureBus = 1,
  SetAcceptanceFilter = 2,
  TransmitFrame = 3,
  SetClock = 4,
  EndRun = 6,
  StopRun = 7,
  AbortSlot = 8,
  SetPause = 10,
  FrameReportA = 11,
  FrameReportB = 12,
  ErrorReport = 13,
};

inline constexpr std::uint8_t kFrameHead0 = 0xFA;
inline constexpr std::uint8_t kFrameHead1 = 0xF5;
inline constexpr std::uint8_t kFrameTrail0 = 0xAF;
inline constexpr std::uint8_t kFrameTrail1 = 0x5F;
// Header, command, length, check byte and trailer around the payload.
inline constexpr std::size_t kFrameOverhead = 7;

// The adapter takes at most 32 payload bytes; the largest frame we send is 39.
inline constexpr std::size_t kMaxSentPayload = 32, kSendBufferSize = 40;

// XOR of the bytes at offsets 2 to 3+n of `frame` (command, length, n payload
// bytes). `frame` must hold at least n + 4 bytes.
std::uint8_t LinkChecksum(const std::uint8_t* frame, std::uint32_t n);

// Whether a received frame is valid: header FA F5, trailer AF 5F where the
// frame's own byte 3 places it, and the check byte (also placed by byte 3)
// equal to LinkChecksum over `length` payload bytes. The frame must hold
// 7 + max(frame[3], length) bytes; its one caller passes frame[3].
bool CheckLinkFrame(const std::uint8_t* frame, std::uint8_t length);

// Builds the frame of `command` into `out` and returns its size, n + 7, where n
// is `length` cut to kMaxSentPayload; payload bytes past the first n are not
// read. `payload` may be null only when `length` is 0.
std::size_t BuildLinkFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                           std::array<std::uint8_t, kSendBufferSize>& out);

}  // namespace tarvik
