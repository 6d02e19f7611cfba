// The four window messages the hosts hand to the dialog's dispatch.
#pragma once

#include <cstdint>

namespace tarvik {

inline constexpr std::uint32_t kWmInitDialog = 0x0110;
inline constexpr std::uint32_t kWmShowWindow = 0x0018;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kBnClicked = 0;

// WM_COMMAND's first parameter: control id in the low 16 bits, notification
// code in the high 16 bits.
constexpr std::uintptr_t MakeCommandParam(int controlId, std::uint32_t notification) {
  return (static_cast<std::uintptr_t>(notification & 0xFFFFU) << 16U) |
         (static_cast<std::uintptr_t>(controlId) & 0xFFFFU);
}

}  // namespace tarvik
