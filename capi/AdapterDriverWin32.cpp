/*
 * Creates the DLL driver and hands it over only if its library loaded.
 */
#include "capi/AdapterDriver.h"
#include "platform/win32/FtDllDriver.h"

namespace tarvik::capi {

std::unique_ptr<FtDriver> MakeAdapterDriver() {
  auto driver = std::make_unique<win32::FtDllDriver>();
  if (!driver->Loaded()) {
    return nullptr;
  }
  return driver;
}

}  // namespace tarvik::capi
