// The driver a program of the project runs on (both windows, tarvik-cli and
// the C library): the simulator, or the platform's driver of real adapters,
// which the build picks, one file per platform: the kernel's serial driver on
// Linux, the vendor's DLL on Windows (loaded the safe way, from the program's
// folder or the system folder only), none elsewhere.
#pragma once

#include <memory>
#include <string>

#include "link/FtDriver.h"

namespace tarvik {

struct ChosenDriver {
  // Null only where the platform has no driver of real adapters.
  std::unique_ptr<FtDriver> driver;
  // Empty, or why `driver` can reach no adapter: the platform has none, or
  // the driver's library could not be loaded (the driver is then still there,
  // and each of its calls fails as the missing library's would). A window
  // runs on such a driver; a program without a window stops with this text.
  std::string missing;
  // Empty, or why the simulator runs on a bus of the program's own and not
  // on the machine's shared bus.
  std::string note;

  [[nodiscard]] bool Usable() const { return driver != nullptr && missing.empty(); }
};

// The simulator's demo when `simulate` is set (on the machine's bus, or on
// the program's own, see sim/MachineBus.h), else the platform's driver.
ChosenDriver ChooseDriver(bool simulate);

// The platform's driver of real adapters, as ChooseDriver(false) gives it.
ChosenDriver MakeAdapterDriver();

}  // namespace tarvik
