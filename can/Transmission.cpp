#include "can/Transmission.h"

#include <algorithm>

#include "can/CanId.h"

namespace tarvik {

std::array<std::uint8_t, 17> TransmitFramePayload(const TransmitRequest& request) {
  std::array<std::uint8_t, 17> payload{};
  // The high byte is the period divided by 256 as C divides (toward zero), so
  // a negative period does not behave like its unsigned bit pattern.
  payload[0] = kTransmitSlot;
  payload[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(request.period / 256) & 0xFFU);
  payload[2] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(request.period) & 0xFFU);
  payload[3] =
      static_cast<std::uint8_t>(kTransmitAlways | (request.periodic ? kTransmitPeriodic : 0U) |
                                (request.showTransmitted ? kTransmitReportBack : 0U));
  std::copy(request.idBytes.begin(), request.idBytes.end(), payload.begin() + 4);
  const std::int32_t count =
      request.data == nullptr ? 0 : std::clamp<std::int32_t>(request.dataCount, 0, kMaxDataBytes);
  payload[8] = FrameInfoByte(static_cast<std::uint8_t>(count), request.extended);
  std::copy_n(request.data == nullptr ? payload.data() : request.data, count, payload.begin() + 9);
  return payload;
}

}  // namespace tarvik
