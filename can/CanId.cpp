/*
 * Packs an identifier and its remote flag into four left-aligned bytes and unpacks them again. The
 * bytes do not tell 11-bit from 29-bit, so DecodeCanId needs the flag that FrameInfoByte puts into
 * the info byte.
 */
#include "can/CanId.h"

namespace tarvik {
namespace {

constexpr std::uint8_t Low8(std::uint32_t v) {
  return static_cast<std::uint8_t>(v & 0xFFU);
}

}  // namespace

std::array<std::uint8_t, 4> EncodeCanIdBytes(std::int32_t value, bool remote, bool extended) {
  const auto v = static_cast<std::uint32_t>(value);
  const std::uint8_t rtr = remote ? kRemoteFlag : 0;
  if (extended) {
    // For example 12345678 splits into 91 A2 B3 C0: eight, eight, eight and five bits, the last
    // five above the flag bits.
    return {Low8(v >> 21U), Low8(v >> 13U), Low8(v >> 5U),
            static_cast<std::uint8_t>(Low8((v & 0x1FU) << 3U) | rtr)};
  }
  return {Low8(v >> 3U), Low8((v & 0x07U) << 5U), 0, rtr};
}

DecodedCanId DecodeCanId(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                         std::uint8_t info) {
  DecodedCanId id{0, (info & kExtendedFlag) != 0, (b3 & kRemoteFlag) != 0};
  if (id.extended) {
    id.value = (std::uint32_t{b0} << 21U) | (std::uint32_t{b1} << 13U) | (std::uint32_t{b2} << 5U) |
               (std::uint32_t{b3} >> 3U);
  } else {
    id.value = (std::uint32_t{b0} << 3U) | (std::uint32_t{b1} >> 5U);
  }
  return id;
}

std::uint8_t FrameInfoByte(std::uint8_t length, bool extended) {
  return static_cast<std::uint8_t>(length + (extended ? kExtendedFlag : 0));
}

}  // namespace tarvik
