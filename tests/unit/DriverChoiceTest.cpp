#include "app/DriverChoice.h"

#include <gtest/gtest.h>

#include "link/DeviceList.h"
#ifdef __linux__
#include "platform/posix/SerialDriver.h"
#endif

namespace tarvik {
namespace {

// The test command runs on a bus of the test's own (TARVIK_SIM_BUS=private):
// the simulator's demo adapter is there, with nothing to say about the
// machine's bus.
TEST(DriverChoice, SimulateGivesTheSimulatorsDemoAdapter) {
  const ChosenDriver chosen = ChooseDriver(true);
  ASSERT_TRUE(chosen.Usable()) << chosen.missing;
  EXPECT_EQ(chosen.note, "");
  EXPECT_FALSE(ListDeviceSerials(*chosen.driver).empty());
}

TEST(DriverChoice, WithoutSimulateThePlatformsAdapterDriver) {
  const ChosenDriver chosen = ChooseDriver(false);
  EXPECT_EQ(chosen.note, "");
#ifdef __linux__
  EXPECT_TRUE(chosen.Usable()) << chosen.missing;
  EXPECT_NE(dynamic_cast<SerialDriver*>(chosen.driver.get()), nullptr);
#elif defined(_WIN32)
  // The driver stays even when FTD2XX.dll is missing: a window runs on it.
  EXPECT_NE(chosen.driver, nullptr);
#endif
}

}  // namespace
}  // namespace tarvik
