#include "app/DriverChoice.h"

#include "sim/MachineBus.h"

namespace tarvik {

ChosenDriver ChooseDriver(bool simulate) {
  if (!simulate) {
    return MakeAdapterDriver();
  }
  ChosenDriver chosen;
  chosen.driver = sim::StartSimulation(chosen.note);
  return chosen;
}

}  // namespace tarvik
