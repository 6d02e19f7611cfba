#include "app/DriverChoice.h"
#include "platform/win32/FtDllDriver.h"

namespace tarvik {

ChosenDriver MakeAdapterDriver() {
  auto driver = std::make_unique<win32::FtDllDriver>();
  ChosenDriver chosen;
  if (!driver->Loaded()) {
    chosen.missing =
        "the adapter's driver library FTD2XX.dll was not found beside the program or in the "
        "system folder";
  }
  chosen.driver = std::move(driver);
  return chosen;
}

}  // namespace tarvik
