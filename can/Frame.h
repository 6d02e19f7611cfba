// A classic CAN frame as the program's rooms hand it to each other, and the
// bus's identifier limits. The adapter's own byte layout is in can/CanId.h.
#pragma once

#include <array>
#include <cstdint>

namespace tarvik {

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr std::uint8_t kMaxDataLength = 8;

struct CanFrame {
  std::uint32_t id = 0;
  bool extended = false;  // a 29-bit identifier
  bool remote = false;
  // Data bytes, or the length a remote frame requests.
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxDataLength> data{};
};

// The largest identifier of the frame's kind.
[[nodiscard]] constexpr std::uint32_t MaxId(bool extended) {
  return extended ? kMaxExtendedId : kMaxStandardId;
}

// The identifier word of Linux's CAN frames, which candump's filters and
// pcapng's frames carry: the identifier with its kind and the remote bit
// above it (the error flag is kErrorFrameFlag, can/IdDataText.h).
//   29-bit 1FE, remote -> C00001FE;  11-bit 7DF -> 000007DF
inline constexpr std::uint32_t kIdWordExtended = 0x80000000U;
inline constexpr std::uint32_t kIdWordRemote = 0x40000000U;

[[nodiscard]] constexpr std::uint32_t IdWord(const CanFrame& frame) {
  return (frame.id & MaxId(frame.extended)) | (frame.extended ? kIdWordExtended : 0U) |
         (frame.remote ? kIdWordRemote : 0U);
}

}  // namespace tarvik
