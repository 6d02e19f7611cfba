/*
 * Wraps the driver's one multi-purpose list call so that a failed status becomes an empty
 * optional, which the full listing turns into fewer entries.
 */
#include "link/DeviceList.h"

#include <array>
#include <cstdint>

namespace tarvik {

std::optional<std::uint32_t> DeviceCount(FtDriver& driver) {
  std::uint32_t count = 0;
  if (driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
    return std::nullopt;
  }
  return count;
}

std::optional<std::string> DeviceSerialAt(FtDriver& driver, std::uint32_t index) {
  std::array<char, kSerialNumberBufferSize> serial{};
  void* byIndex = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));  // NOLINT
  if (driver.ListDevices(byIndex, serial.data(), FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) !=
      FT_OK) {
    return std::nullopt;
  }
  // Ends the text within the 52 bytes even if the driver filled them all, so building the string
  // cannot read past the array.
  serial.back() = '\0';
  return std::string(serial.data());
}

std::vector<std::string> ListDeviceSerials(FtDriver& driver) {
  std::vector<std::string> serials;
  const std::optional<std::uint32_t> count = DeviceCount(driver);
  // A failed count gives an empty list, just as zero devices do.
  for (std::uint32_t i = 0; count && i < *count; ++i) {
    if (std::optional<std::string> serial = DeviceSerialAt(driver, i)) {
      // Positions can differ from driver indexes: if index 1 of 3 is refused, index 2 lands at
      // position 1.
      serials.push_back(std::move(*serial));
    }
  }
  return serials;
}

}  // namespace tarvik
