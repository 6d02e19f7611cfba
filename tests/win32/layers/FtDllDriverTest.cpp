// The FTD2XX.dll loader against the simulator's drop-in library beside this
// test program: every one of the ten operations must reach the library's
// operation of that ordinal, with its arguments and results intact.
#include "platform/win32/FtDllDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "e2e/Harness.h"

namespace tarvik::win32 {
namespace {

using e2e::FromHex;
using e2e::SimControl;

class FtDllDriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The library's simulator opens its control socket at its first call.
    port_ = e2e::FreePort();
    ASSERT_EQ(_putenv_s("TARVIK_SIM_CONTROL", std::to_string(port_).c_str()), 0);
  }
  std::uint16_t port_ = 0;
};

TEST_F(FtDllDriverTest, EveryOperationReachesItsOrdinal) {
  FtDllDriver driver;
  ASSERT_TRUE(driver.Loaded());

  std::uint32_t count = 0;
  ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1U);
  char serial[kSerialNumberBufferSize] = {};
  ASSERT_EQ(driver.ListDevices(nullptr, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_OK);
  SimControl sim;
  ASSERT_TRUE(sim.Connect(port_));
  EXPECT_EQ(sim.Ok("devices"), serial);

  FT_HANDLE handle = nullptr;
  ASSERT_EQ(driver.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(driver.ResetDevice(handle), FT_OK);
  EXPECT_EQ(driver.SetTimeouts(handle, 10, 10), FT_OK);
  std::uint32_t queued = 99;
  EXPECT_EQ(driver.GetQueueStatus(handle, &queued), FT_OK);
  EXPECT_EQ(queued, 0U);

  // Only an event of this driver's own kind can be handed to the library.
  const std::unique_ptr<DriverEvent> portable = MakePortableEvent();
  EXPECT_NE(driver.SetEventNotification(handle, FT_EVENT_RXCHAR, portable.get()), FT_OK);
  const std::unique_ptr<DriverEvent> event = driver.NewEvent();
  ASSERT_NE(NativeEventHandle(event.get()), nullptr);
  EXPECT_EQ(driver.SetEventNotification(handle, FT_EVENT_RXCHAR, event.get()), FT_OK);

  const std::vector<std::uint8_t> startSetup = FromHex("FAF5000000AF5F");
  std::uint32_t written = 0;
  EXPECT_EQ(driver.Write(handle, startSetup.data(), 7, &written), FT_OK);
  EXPECT_EQ(written, 7U);
  EXPECT_EQ(sim.Ok(std::string("written ") + serial), "FAF5000000AF5F");

  // An error report: the library signals the event, then hands the bytes out.
  EXPECT_FALSE(event->Wait(0));
  sim.Ok(std::string("report ") + serial + " 0D");
  EXPECT_TRUE(event->Wait(5000));
  std::uint32_t rx = 0;
  std::uint32_t tx = 99;
  std::uint32_t events = 0;
  ASSERT_EQ(driver.GetStatus(handle, &rx, &tx, &events), FT_OK);
  EXPECT_EQ(rx, 7U);
  EXPECT_EQ(events & FT_EVENT_RXCHAR, FT_EVENT_RXCHAR);
  std::uint8_t buffer[500] = {};
  std::uint32_t read = 0;
  ASSERT_EQ(driver.Read(handle, buffer, 500, &read), FT_OK);
  ASSERT_EQ(read, 7U);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + read), FromHex("FAF50D000DAF5F"));

  EXPECT_EQ(driver.Close(handle), FT_OK);
  const std::pair<const char*, const char*> calls[] = {
      {"ListDevices", "2"}, {"OpenEx", "1"},         {"ResetDevice", "1"},
      {"SetTimeouts", "1"}, {"GetQueueStatus", "1"}, {"SetEventNotification", "1"},
      {"GetStatus", "1"},   {"Read", "1"},           {"Write", "1"},
      {"Close", "1"}};
  for (const auto& [op, expected] : calls) {
    SCOPED_TRACE(op);
    EXPECT_EQ(sim.Ok(std::string("calls ") + op), expected);
  }
  EXPECT_EQ(sim.Ok("closedcalls"), "0");
}

}  // namespace
}  // namespace tarvik::win32
