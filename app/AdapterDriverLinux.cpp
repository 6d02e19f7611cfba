#include "app/DriverChoice.h"
#include "platform/posix/SerialDriver.h"

namespace tarvik {

ChosenDriver MakeAdapterDriver() {
  ChosenDriver chosen;
  chosen.driver = std::make_unique<SerialDriver>();
  return chosen;
}

}  // namespace tarvik
