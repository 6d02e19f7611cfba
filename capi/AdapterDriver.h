// The driver of real adapters on this platform, for the C interface: the
// kernel's serial driver on Linux, the vendor's DLL on Windows (loaded the
// safe way, from the program's folder or the system folder only), none
// elsewhere. One file per platform implements it; the build picks the file.
#pragma once

#include <memory>

#include "link/FtDriver.h"

namespace tarvik::capi {

// Null when the platform has no driver or its library could not be loaded.
std::unique_ptr<FtDriver> MakeAdapterDriver();

}  // namespace tarvik::capi
