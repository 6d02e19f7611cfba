#include "app/DriverChoice.h"

namespace tarvik {

ChosenDriver MakeAdapterDriver() {
  ChosenDriver chosen;
  chosen.missing = "this platform has no driver for the adapter";
  return chosen;
}

}  // namespace tarvik
