// The ten driver operations by name, as the simulator records them, injects
// failures into them and the control protocol spells them ("Read", "FT_Read",
// "read" all name DriverOp::Read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvik::sim {

enum class DriverOp : std::uint8_t {
  ListDevices,
  OpenEx,
  ResetDevice,
  SetTimeouts,
  GetQueueStatus,
  Close,
  SetEventNotification,
  GetStatus,
  Read,
  Write,
};
inline constexpr std::size_t kDriverOpCount = 10;

std::string_view OpName(DriverOp op);
// Accepts the names above, with or without "FT_", in any case.
std::optional<DriverOp> ParseOpName(std::string_view name);

}  // namespace tarvik::sim
