// CAN identifiers in the adapter's four-byte form, left-aligned, most
// significant bit first, the remote flag in bit 2 of the last byte:
//   11-bit 1FE       -> 3F C0 00 00 (remote: 3F C0 00 04)
//   29-bit 1FFFFFFF  -> FF FF FF F8 (remote: FF FF FF FC)
// and the frame-info byte: data length, plus 0x10 for a 29-bit identifier.
#pragma once

#include <array>
#include <cstdint>

namespace tarvik {

inline constexpr std::uint8_t kExtendedFlag = 0x10;
inline constexpr std::uint8_t kRemoteFlag = 0x04;

// Only the low 11 (or 29, when `extended`) bits of `value` are encoded.
std::array<std::uint8_t, 4> EncodeCanIdBytes(std::int32_t value, bool remote, bool extended);

struct DecodedCanId {
  std::uint32_t value;
  bool extended;
  bool remote;
};

// The layout is chosen by the extended flag (0x10) of `info`.
DecodedCanId DecodeCanId(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                         std::uint8_t info);

// length + 0x10 for a 29-bit identifier (length is at most 8, below bit 4).
std::uint8_t FrameInfoByte(std::uint8_t length, bool extended);

}  // namespace tarvik
