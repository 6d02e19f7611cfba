// The driver's device list, read the one way the program reads it: the count,
// then each serial number by its index (the index travels in the pointer
// argument, as the driver's API has it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/FtDriver.h"

namespace tarvik {

// How many devices the driver lists; nothing when it cannot say.
std::optional<std::uint32_t> DeviceCount(FtDriver& driver);

// The serial number of the device at `index`; nothing when the driver refuses.
std::optional<std::string> DeviceSerialAt(FtDriver& driver, std::uint32_t index);

// Every serial number the driver lists, in index order, without the indexes
// it refuses.
std::vector<std::string> ListDeviceSerials(FtDriver& driver);

}  // namespace tarvik
