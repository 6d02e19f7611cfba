// The serial backend against pseudo-terminals: the master side plays the
// adapter, a fake sysfs tree describes it, and closing the master is an unplug.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SerialDriver.h"
#include "tests/support/PtyFixture.h"

namespace tarvik {
namespace {

using std::chrono::milliseconds;
using test::FakeSystem;
using test::kGenerous;
using test::Pty;
using SteadyClock = std::chrono::steady_clock;

// Asks for the count first, then fetches the serial of each index from 0 to count - 1, so the
// result keeps the driver's own order. Failures are only recorded, and the helper still returns
// what it gathered.
std::vector<std::string> Listed(SerialDriver& driver) {
  // Starts at 99 so that a driver which reports FT_OK without writing the count shows up: the loop
  // would then ask for indexes that do not exist.
  std::uint32_t count = 99;
  EXPECT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  std::vector<std::string> serials;
  for (std::uintptr_t i = 0; i < count; ++i) {
    char buffer[kSerialNumberBufferSize] = {};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the driver API passes the index as a pointer
    EXPECT_EQ(driver.ListDevices(reinterpret_cast<void*>(i), buffer,
                                 FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_OK);
    serials.emplace_back(buffer);
  }
  return serials;
}

// Records a failed open but still returns, normally with nullptr. A test that cannot go on without
// the handle has to assert on it itself.
FT_HANDLE Open(SerialDriver& driver, const std::string& serial) {
  FT_HANDLE handle = nullptr;
  // The call needs a writable pointer, which data() of the const parameter would not give, hence
  // the copy.
  std::string name = serial;
  EXPECT_EQ(driver.OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK) << serial;
  return handle;
}

// Polls GetQueueStatus until it reports `count` bytes or the bound passes.
std::uint32_t WaitForQueue(SerialDriver& driver, FT_HANDLE handle, std::uint32_t count) {
  // Keeps the last value the driver wrote, so after a time-out the caller sees how far the queue
  // got.
  std::uint32_t queued = 0;
  const auto deadline = SteadyClock::now() + kGenerous;
  while (SteadyClock::now() < deadline) {
    // A failing status ends the wait at once instead of using up the whole bound. More bytes than
    // asked for end it too, and callers that compare for equality then notice the surplus.
    if (driver.GetQueueStatus(handle, &queued) != FT_OK || queued >= count) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return queued;
}

// Yields 0x00 to 0xFF in rising order. The counter wraps to 0 after the last element, which does
// no harm as that value is not stored.
std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes(256);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

TEST(SerialListing, OnlyFtdiPortsOfFtdiSioInTtyNumberOrder) {
  FakeSystem system;
  // Added before ttyUSB2 on purpose: as text "ttyUSB10" sorts ahead of "ttyUSB2", so only a
  // numeric comparison gives 2, 5, 6, 7, 10.
  system.Add({.tty = "ttyUSB10", .serial = "FTLAST"});
  system.Add({.tty = "ttyUSB2", .serial = "FTFIRST"});
  // The next two each miss one condition: this one has another vendor, the one after it another
  // kernel driver. Neither may be listed.
  system.Add({.tty = "ttyUSB3", .serial = "PROLIFIC", .vendor = "067b"});
  system.Add({.tty = "ttyUSB4", .serial = "OTHERDRV", .driver = "pl2303"});
  // Two ports of one adapter share a serial, so the driver appends a letter by interface number: 0
  // becomes FTDUALA and 1 becomes FTDUALB.
  system.Add({.tty = "ttyUSB5", .serial = "FTDUAL", .interfaces = 2, .interfaceNumber = 0});
  system.Add({.tty = "ttyUSB6", .serial = "FTDUAL", .interfaces = 2, .interfaceNumber = 1});
  system.Add({.tty = "ttyUSB7", .serial = "", .vendor = "0403"});
  // The last two fail on the name alone: one is not a ttyUSB port, the other has no number after
  // the prefix.
  system.Add({.tty = "ttyS0", .serial = "NOTUSB"});
  system.Add({.tty = "ttyUSBx", .serial = "BADNAME"});

  SerialDriver driver(system.Paths());
  EXPECT_EQ(Listed(driver),
            (std::vector<std::string>{"FTFIRST", "FTDUALA", "FTDUALB", "", "FTLAST"}));

  // Five ports are listed, so the valid indexes are 0 to 4 and 5 is the first one past the end.
  char buffer[kSerialNumberBufferSize] = {};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the driver API passes the index as a pointer
  EXPECT_EQ(driver.ListDevices(reinterpret_cast<void*>(std::uintptr_t{5}), buffer,
                               FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_DEVICE_NOT_FOUND);
  std::uint32_t count = 0;
  // Asking by index needs a text buffer, and asking for the number needs somewhere to put it.
  // Leaving either out is a parameter error, not a missing device.
  EXPECT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_BY_INDEX), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
}

TEST(SerialListing, NoSysfsMeansNoDevices) {
  // Neither folder exists. Counting still succeeds with zero, because Listed expects FT_OK, and an
  // open reports a missing device rather than an I/O error.
  SerialDriver driver(SerialPaths{"/nonexistent/sys/class/tty", "/nonexistent/dev"});
  EXPECT_TRUE(Listed(driver).empty());
  FT_HANDLE handle = nullptr;
  char serial[] = "FT1";
  EXPECT_EQ(driver.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
}

// The device watcher counts every 100 ms; a count walks sysfs only after the
// kernel has changed a ttyUSB node in /dev, or while a listed adapter has none.
TEST(SerialListing, CountsWalkSysfsOnlyAfterDevChanges) {
  FakeSystem system;
  SerialDriver driver(system.Paths());
  // Asserted because the scan counts below mean nothing if the driver looks in sysfs on every
  // call.
  ASSERT_TRUE(driver.WatchesDevices());
  EXPECT_TRUE(Listed(driver).empty());
  const std::uint64_t first = driver.ListingScans();
  // The first listing has nothing remembered to fall back on, so it must scan exactly once.
  EXPECT_EQ(first, 1U);
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(Listed(driver).empty());
  }
  EXPECT_EQ(driver.ListingScans(), first);

  // Plugged in: sysfs first, then the node, as the kernel does it.
  Pty pty;
  // Passing the slave path also creates the node in the fake /dev, and that change is what makes
  // the driver look again.
  system.Add({.tty = "ttyUSB3", .serial = "FTNEW"}, pty.SlavePath());
  EXPECT_EQ(Listed(driver), std::vector<std::string>{"FTNEW"});
  const std::uint64_t plugged = driver.ListingScans();
  // Only "more than before" is asked, since noticing one plug-in may take more than one scan. The
  // quiet period after it is checked exactly.
  EXPECT_GT(plugged, first);
  // With one adapter present each round makes two driver calls, one for the count and one for
  // index 0, so forty calls have to manage without a scan.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Listed(driver), std::vector<std::string>{"FTNEW"});
  }
  EXPECT_EQ(driver.ListingScans(), plugged);

  // Unplugged: the node goes first, the sysfs entry a moment later, and the
  // counts in between keep looking until it has.
  system.Unlink("ttyUSB3");
  // The node has gone but sysfs still names the adapter, and the listing goes by sysfs.
  EXPECT_EQ(Listed(driver), std::vector<std::string>{"FTNEW"});
  // By now the change in /dev has been noticed. Further counts look again only because a listed
  // adapter has no node, and without that rule the removal from sysfs below would be missed.
  Listed(driver);
  system.RemoveFromSysfs("ttyUSB3");
  EXPECT_TRUE(Listed(driver).empty());
  const std::uint64_t unplugged = driver.ListingScans();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(Listed(driver).empty());
  }
  // Once the entry has gone as well, nothing is left without a node and the repeated looking has
  // to stop.
  EXPECT_EQ(driver.ListingScans(), unplugged);
}

// Where /dev cannot be watched, every count looks in sysfs; a folder that
// appears later is watched from then on.
TEST(SerialListing, UnwatchableDevFolderMeansEveryCountLooks) {
  FakeSystem system;
  SerialPaths paths = system.Paths();
  // A sibling of the fake /dev that does not exist yet, so there is nothing to watch when the
  // driver is constructed.
  paths.dev = paths.dev.parent_path() / "dev-later";
  SerialDriver driver(paths);
  EXPECT_FALSE(driver.WatchesDevices());
  EXPECT_TRUE(Listed(driver).empty());
  system.Add({.tty = "ttyUSB1", .serial = "FTSYS"});
  EXPECT_EQ(Listed(driver), std::vector<std::string>{"FTSYS"});
  system.RemoveFromSysfs("ttyUSB1");
  EXPECT_TRUE(Listed(driver).empty());

  std::filesystem::create_directory(paths.dev);
  // The result is not checked here. The call gives the driver an occasion to find the new folder
  // before the next line asks whether it is watched.
  Listed(driver);
  EXPECT_TRUE(driver.WatchesDevices());
  // Made by hand because this folder is not the one in the paths FakeSystem gave out. The port is
  // only listed and not opened, so /dev/null will do as its target.
  std::filesystem::create_symlink("/dev/null", paths.dev / "ttyUSB1");
  system.Add({.tty = "ttyUSB1", .serial = "FTSYS"});
  EXPECT_EQ(Listed(driver), std::vector<std::string>{"FTSYS"});
}

// Gives each test one adapter, FT00AA on ttyUSB0, backed by a fresh pseudo-terminal. The driver is
// constructed before SetUp adds the port, so each test also depends on the driver noticing a
// device that came later.
class SerialPort : public ::testing::Test {
protected:
  void SetUp() override {
    pty_ = std::make_unique<Pty>();
    system_.Add({.tty = "ttyUSB0", .serial = "FT00AA"}, pty_->SlavePath());
  }

  // Must stay ahead of driver_, whose initialiser calls Paths() on it. Members are destroyed in
  // reverse, so the driver goes first, while the terminal and the fake tree still exist.
  FakeSystem system_;
  std::unique_ptr<Pty> pty_;
  SerialDriver driver_{system_.Paths()};
};

TEST_F(SerialPort, OpensBySerialNumberOnlyOnceAtATime) {
  FT_HANDLE handle = nullptr;
  char unknown[] = "FT99ZZ";
  EXPECT_EQ(driver_.OpenEx(unknown, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_FOUND);

  FT_HANDLE first = Open(driver_, "FT00AA");
  ASSERT_NE(first, nullptr);
  char serial[] = "FT00AA";
  FT_HANDLE second = nullptr;
  // A device that is present but in use gives FT_DEVICE_NOT_OPENED, unlike the FT_DEVICE_NOT_FOUND
  // of an unknown serial, and the caller's handle stays null.
  EXPECT_EQ(driver_.OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(second, nullptr);

  // Other programs asking for the port are kept out too.
  const int other = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {  // root may open a TIOCEXCL tty, but the lock still says no
    // flock belongs to the open file description, so this second open conflicts with the driver's
    // lock even inside one process. LOCK_NB turns the conflict into an error instead of a wait.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }

  EXPECT_EQ(driver_.Close(first), FT_OK);
  // The first Close has retired the handle, so a repeat is refused and cannot touch a later
  // opening.
  EXPECT_EQ(driver_.Close(first), FT_INVALID_HANDLE);
  // Closing gives the exclusive mode back: it stays on the tty while the
  // master is open, and would keep every ordinary user out (root is let in
  // regardless, so the mode itself is what is checked).
  const int after = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(after, 0);
  // Starts at -1 so that the 0 checked below must have come from the ioctl.
  int exclusive = -1;
  ASSERT_EQ(::ioctl(after, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(after);
  FT_HANDLE again = Open(driver_, "FT00AA");
  EXPECT_NE(again, first) << "a handle is never given out twice";
  EXPECT_EQ(driver_.Close(again), FT_OK);
}

TEST_F(SerialPort, EveryByteValuePassesUnchangedBothWays) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 10, 10), FT_OK);
  // Twice over, so that line endings, flow-control and interrupt characters
  // meet each other in both orders.
  std::vector<std::uint8_t> bytes = AllByteValues();
  // A separate copy is needed, because inserting a vector's own range into itself is not allowed.
  const auto reversed = std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend());
  // Now 512 bytes, 0 up to 255 and back down. For example 0x0A comes before 0x0D in the first half
  // and after it in the second.
  bytes.insert(bytes.end(), reversed.begin(), reversed.end());

  std::uint32_t written = 0;
  ASSERT_EQ(driver_.Write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written),
            FT_OK);
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(pty_->Receive(bytes.size()), bytes);

  pty_->Send(bytes);
  // All 512 bytes must be queued first, otherwise the single Read below could time out with only
  // part of them.
  ASSERT_EQ(WaitForQueue(driver_, handle, static_cast<std::uint32_t>(bytes.size())), bytes.size());
  // Larger than the 512 bytes expected, so any byte added on the way would show up in the
  // comparison.
  std::uint8_t buffer[600];
  std::uint32_t read = 0;
  ASSERT_EQ(driver_.Read(handle, buffer, sizeof buffer, &read), FT_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + read), bytes);
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, QueueStatusCountsWaitingBytesAndResetFlushesThem) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  // The 99s make sure the zero checked below was written by the driver.
  std::uint32_t rx = 99;
  std::uint32_t tx = 99;
  std::uint32_t events = 99;
  ASSERT_EQ(driver_.GetStatus(handle, &rx, &tx, &events), FT_OK);
  EXPECT_EQ(rx, 0U);
  EXPECT_EQ(events & FT_EVENT_RXCHAR, 0U);

  pty_->Send({0xFA, 0xF5, 0x11, 0x00, 0x11, 0xAF, 0x5F});
  // Bytes sent by the master need a moment to reach the slave's queue, so this has to poll before
  // GetStatus is compared.
  EXPECT_EQ(WaitForQueue(driver_, handle, 7), 7U);
  ASSERT_EQ(driver_.GetStatus(handle, &rx, &tx, &events), FT_OK);
  EXPECT_EQ(rx, 7U);
  EXPECT_NE(events & FT_EVENT_RXCHAR, 0U);

  // Seven bytes are waiting unread here, and the reset must drop them without a Read.
  EXPECT_EQ(driver_.ResetDevice(handle), FT_OK);
  ASSERT_EQ(driver_.GetQueueStatus(handle, &rx), FT_OK);
  EXPECT_EQ(rx, 0U);
  EXPECT_EQ(driver_.GetQueueStatus(handle, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, ReadReturnsWhatCameWhenItsTimeoutEnds) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 30, 30), FT_OK);
  std::uint8_t buffer[500];
  std::uint32_t read = 99;

  const auto start = SteadyClock::now();
  ASSERT_EQ(driver_.Read(handle, buffer, sizeof buffer, &read), FT_OK);
  EXPECT_EQ(read, 0U);
  // Only the lower limit is checked, since a busy machine may return later. An empty queue at the
  // end of the wait is FT_OK with a count of 0, not an error.
  EXPECT_GE(SteadyClock::now() - start, milliseconds(30)) << "the read must wait its time-out";

  pty_->Send({1, 2, 3});
  // With the three bytes already queued, the Read for 500 shows that a short count is handed over
  // when the time-out ends.
  ASSERT_EQ(WaitForQueue(driver_, handle, 3), 3U);
  ASSERT_EQ(driver_.Read(handle, buffer, sizeof buffer, &read), FT_OK);
  EXPECT_EQ(read, 3U);
  EXPECT_EQ(buffer[2], 3);

  // Fewer requested than waiting: the rest stays queued.
  pty_->Send({4, 5, 6, 7});
  ASSERT_EQ(WaitForQueue(driver_, handle, 4), 4U);
  ASSERT_EQ(driver_.Read(handle, buffer, 2, &read), FT_OK);
  EXPECT_EQ(read, 2U);
  EXPECT_EQ(WaitForQueue(driver_, handle, 2), 2U);
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, WriteGivesUpAfterItsTimeoutWhenNobodyReads) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 10, 20), FT_OK);
  // Far more than the pseudo-terminal buffers while the "adapter" reads nothing.
  const std::vector<std::uint8_t> flood(4U << 20, 0x55);
  std::uint32_t written = 0;
  // A time-out is not reported as a failure: the status is FT_OK and only the short count tells. A
  // caller that needs everything sent has to compare the count and send the rest.
  EXPECT_EQ(driver_.Write(handle, flood.data(), static_cast<std::uint32_t>(flood.size()), &written),
            FT_OK);
  EXPECT_GT(written, 0U);
  EXPECT_LT(written, flood.size());
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, EventIsSignalledOncePerArrivalWithoutSpinning) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 10, 10), FT_OK);
  const auto event = driver_.NewEvent();
  // The driver receives a plain pointer while the test keeps the owner, so the event has to
  // outlive the notification. Closing the handle at the end comes before the event goes out of
  // scope.
  ASSERT_EQ(driver_.SetEventNotification(handle, FT_EVENT_RXCHAR, event.get()), FT_OK);
  EXPECT_FALSE(event->Wait(50));

  std::uint8_t buffer[500];
  std::uint32_t read = 0;
  for (std::uint8_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    pty_->Send({round, 0xAA});
    ASSERT_TRUE(event->Wait(static_cast<std::uint32_t>(kGenerous.count())));
    // The signal says that something came, not how much, so the test waits for both bytes before
    // it reads.
    ASSERT_EQ(WaitForQueue(driver_, handle, 2), 2U);
    ASSERT_EQ(driver_.Read(handle, buffer, sizeof buffer, &read), FT_OK);
    EXPECT_EQ(read, 2U);
    EXPECT_EQ(buffer[0], round);
    // Nothing new has arrived: no further signal.
    EXPECT_FALSE(event->Wait(100));
  }

  // Bytes that nobody reads are signalled once, and again when more come.
  pty_->Send({1});
  ASSERT_TRUE(event->Wait(static_cast<std::uint32_t>(kGenerous.count())));
  // One byte is still queued and unread. Signalling for as long as the queue is not empty would
  // fire again here and make a waiting thread spin.
  EXPECT_FALSE(event->Wait(150));
  pty_->Send({2});
  EXPECT_TRUE(event->Wait(static_cast<std::uint32_t>(kGenerous.count())));

  // Switched off: silent.
  ASSERT_EQ(driver_.SetEventNotification(handle, 0, nullptr), FT_OK);
  // Empties the queue first, so that byte 3 is a fresh arrival and the silence after it can only
  // come from switching the event off.
  ASSERT_EQ(driver_.Read(handle, buffer, sizeof buffer, &read), FT_OK);
  pty_->Send({3});
  EXPECT_FALSE(event->Wait(150));
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, UnplugWhileReadingFailsTheReadAndEveryLaterCall) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 0, 10), FT_OK);  // 0: the read waits without a bound
  const auto event = driver_.NewEvent();
  ASSERT_EQ(driver_.SetEventNotification(handle, FT_EVENT_RXCHAR, event.get()), FT_OK);

  // Atomic because the reader thread writes them while this thread polls.
  std::atomic<FT_STATUS> readStatus{FT_OK};
  std::atomic<bool> readDone{false};
  std::thread reader([&] {
    std::uint8_t buffer[500];
    std::uint32_t read = 0;
    readStatus = driver_.Read(handle, buffer, sizeof buffer, &read);
    readDone = true;
  });
  // Gives the reader time to get into its unbounded wait before the master closes.
  std::this_thread::sleep_for(milliseconds(20));
  pty_->HangUp();
  const auto deadline = SteadyClock::now() + kGenerous;
  while (!readDone && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  // Checked before the join, which has no time-out of its own and would hang the whole run if the
  // read never returned.
  ASSERT_TRUE(readDone) << "the read did not come back after the unplug";
  reader.join();
  EXPECT_EQ(readStatus.load(), FT_IO_ERROR);
  // No byte arrived, yet the event registered for FT_EVENT_RXCHAR must fire, or a thread waiting
  // on it would not learn of the unplug.
  EXPECT_TRUE(event->Wait(static_cast<std::uint32_t>(kGenerous.count())))
      << "the hang-up wakes the receiver";

  std::uint32_t rx = 0;
  std::uint32_t tx = 0;
  std::uint32_t events = 0;
  std::uint8_t byte = 0;
  std::uint32_t count = 0;
  EXPECT_EQ(driver_.GetQueueStatus(handle, &rx), FT_IO_ERROR);
  EXPECT_EQ(driver_.GetStatus(handle, &rx, &tx, &events), FT_IO_ERROR);
  EXPECT_EQ(driver_.Read(handle, &byte, 1, &count), FT_IO_ERROR);
  EXPECT_EQ(driver_.Write(handle, &byte, 1, &count), FT_IO_ERROR);
  EXPECT_EQ(driver_.ResetDevice(handle), FT_IO_ERROR);
  // The handle outlives its device: calls on it fail with FT_IO_ERROR, but it still has to be
  // closed, and that succeeds.
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, ReplugUnderTheSameNameOpensAfresh) {
  FT_HANDLE old = Open(driver_, "FT00AA");
  pty_->HangUp();
  system_.Unlink("ttyUSB0");
  system_.RemoveFromSysfs("ttyUSB0");
  EXPECT_TRUE(Listed(driver_).empty());
  std::uint32_t rx = 0;
  // The old handle stays tied to the device it opened and is closed only after the listing has
  // gone empty.
  EXPECT_EQ(driver_.GetQueueStatus(old, &rx), FT_IO_ERROR);
  EXPECT_EQ(driver_.Close(old), FT_OK);

  // A second terminal with its own slave path, so the same name and serial now lead to a different
  // device.
  Pty replugged;
  system_.Add({.tty = "ttyUSB0", .serial = "FT00AA"}, replugged.SlavePath());
  EXPECT_EQ(Listed(driver_), std::vector<std::string>{"FT00AA"});
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 10, 10), FT_OK);
  EXPECT_EQ(driver_.GetQueueStatus(handle, &rx), FT_OK);
  replugged.Send({0x42});
  ASSERT_EQ(WaitForQueue(driver_, handle, 1), 1U);
  std::uint8_t byte = 0;
  std::uint32_t count = 0;
  EXPECT_EQ(driver_.Read(handle, &byte, 1, &count), FT_OK);
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, VanishedDeviceNodeMeansTheDeviceIsGone) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  std::uint32_t rx = 0;
  ASSERT_EQ(driver_.GetQueueStatus(handle, &rx), FT_OK);
  // The master is still open here, so there is no hang-up to notice. The driver has to find out
  // from the missing node itself.
  system_.Unlink("ttyUSB0");
  EXPECT_EQ(driver_.GetQueueStatus(handle, &rx), FT_IO_ERROR);
  // Another device behind the old name is not the one this handle opened.
  Pty other;
  system_.Link("ttyUSB0", other.SlavePath());
  EXPECT_EQ(driver_.GetQueueStatus(handle, &rx), FT_IO_ERROR);
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST_F(SerialPort, CloseWakesAReadThatWaitsWithoutABound) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 0, 0), FT_OK);
  std::atomic<bool> readDone{false};
  std::thread reader([&] {
    std::uint8_t buffer[16];
    std::uint32_t read = 0;
    // The status is ignored: this test only asks that the call returns.
    driver_.Read(handle, buffer, sizeof buffer, &read);
    readDone = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(driver_.Close(handle), FT_OK);
  const auto deadline = SteadyClock::now() + kGenerous;
  while (!readDone && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_TRUE(readDone);
  reader.join();
  std::uint32_t rx = 0;
  // After a Close the handle is unknown, so the answer is FT_INVALID_HANDLE and not the
  // FT_IO_ERROR of an unplugged device.
  EXPECT_EQ(driver_.GetQueueStatus(handle, &rx), FT_INVALID_HANDLE);
}

// The program's three threads on one handle: the dialog writes frames, the
// receiver waits for the event and reads, the watcher asks for the queue.
TEST_F(SerialPort, ThreeThreadsOnOneHandleKeepTheStreamsIntact) {
  FT_HANDLE handle = Open(driver_, "FT00AA");
  ASSERT_EQ(driver_.SetTimeouts(handle, 10, 10), FT_OK);
  const auto event = driver_.NewEvent();
  ASSERT_EQ(driver_.SetEventNotification(handle, FT_EVENT_RXCHAR, event.get()), FT_OK);

  // A fixed seed gives the same 65,536 bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> inbound(std::size_t{64} * 1024);
  for (auto& b : inbound) {
    b = static_cast<std::uint8_t>(random());
  }
  // Holds 0x11, 0x0D and 0x0A, which a terminal not in raw mode could swallow or translate.
  const std::vector<std::uint8_t> frame = {0xFA, 0xF5, 0x03, 0x11, 0x0D, 0x0A, 0xAF, 0x5F};
  constexpr int kFrames = 500;

  std::atomic<bool> stop{false};
  std::atomic<int> queueFailures{0};
  std::thread watcher([&] {
    while (!stop) {
      std::uint32_t rx = 0;
      if (driver_.GetQueueStatus(handle, &rx) != FT_OK) {
        ++queueFailures;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  // Filled by the receiver alone and compared only after its join, so it needs no lock.
  std::vector<std::uint8_t> received;
  std::thread receiver([&] {
    const auto deadline = SteadyClock::now() + kGenerous * 2;
    while (received.size() < inbound.size() && SteadyClock::now() < deadline) {
      // The result is ignored on purpose. A Read takes at most 500 bytes and what stays queued is
      // not signalled again, so a wait that timed out must lead to a Read as well.
      event->Wait(250);
      std::uint8_t buffer[500];
      std::uint32_t read = 0;
      if (driver_.Read(handle, buffer, sizeof buffer, &read) == FT_OK) {
        received.insert(received.end(), buffer, buffer + read);
      }
    }
  });
  std::thread dialog([&] {
    // A write cut short by its time-out (a slow machine) is finished, so that
    // the check below is about order and content, not speed.
    for (int i = 0; i < kFrames; ++i) {
      std::uint32_t put = 0;
      while (put < frame.size()) {
        std::uint32_t written = 0;
        // After a short write the next call starts at the first unsent byte: with 3 of 8 written
        // it sends the 5 bytes from offset 3.
        if (driver_.Write(handle, frame.data() + put,
                          static_cast<std::uint32_t>(frame.size() - put), &written) != FT_OK) {
          return;
        }
        put += written;
      }
    }
  });
  std::thread adapter([&] {
    // Sends 65 pieces of 1000 bytes and a last one of 536.
    for (std::size_t at = 0; at < inbound.size(); at += 1000) {
      const auto end =
          inbound.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, inbound.size()));
      pty_->Send(std::vector<std::uint8_t>(inbound.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
  });
  // Drains the 4000 written bytes on this thread while the others run, so that the dialog's writes
  // find room.
  const auto written = pty_->Receive(frame.size() * kFrames);
  adapter.join();
  dialog.join();
  receiver.join();
  // Set only after the other threads have finished, so the watcher keeps asking for as long as
  // data flows. It has to come before the watcher's join, which would otherwise wait for ever.
  stop = true;
  watcher.join();

  EXPECT_EQ(received, inbound);
  ASSERT_EQ(written.size(), frame.size() * kFrames);
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Byte 11, for instance, must equal frame[3]. A lost or doubled byte shifts what follows, so
    // the loop stops at the first difference instead of reporting thousands.
    if (written[i] != frame[i % frame.size()]) {
      ADD_FAILURE() << "written stream differs at byte " << i;
      break;
    }
  }
  EXPECT_EQ(queueFailures.load(), 0);
  EXPECT_EQ(driver_.Close(handle), FT_OK);
}

TEST(SerialDriverOptions, RefusesARateTheLineCannotRun) {
  // The rate is checked in the constructor, so a bad one is refused before any port is opened.
  EXPECT_THROW(SerialDriver(SerialPaths{}, 12345), std::invalid_argument);
  EXPECT_NO_THROW(SerialDriver(SerialPaths{}, 3000000));
}

}  // namespace
}  // namespace tarvik
