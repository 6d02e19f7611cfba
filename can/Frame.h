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

}  // namespace tarvik
