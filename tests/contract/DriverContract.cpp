/*
 * Drives a backend from both ends: calls go in through FtDriver as the program makes them, and the
 * target feeds, drains or unplugs the device behind it. Each test starts with a new target and
 * gets its handle from OpenDevice, which also notes it in open_ for TearDown to close. A test that
 * closes a handle itself must clear open_, or TearDown would close it a second time. Conditions
 * that may take time to come true are polled through Eventually.
 */
#include "DriverContract.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

namespace tarvik::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// A condition that comes true ends the wait early, so the full bound is spent just when something
// fails.
constexpr auto kBound = std::chrono::seconds(10);

// Calls done at least once and again after each sleep, so a predicate with side effects is
// allowed; ReadBytes collects its data inside one.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    // The time is checked after a failed try, so a condition that came true during the last sleep
    // still counts.
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Byte i is seed + 13 * i modulo 256: seed 7 gives 7, 20, 33, and at i = 20 the sum 267 wraps to
// 11. As 13 is odd, the values repeat only after 256 bytes, so lost or swapped neighbours show up
// in a comparison.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(seed + i * 13);
  }
  return out;
}

void* IndexArg(std::uint32_t index) {
  return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::uintptr_t>(index));
}

// Finds the device's index in the driver's list, or -1.
int IndexOf(FtDriver& driver, const std::string& serial) {
  std::uint32_t count = 0;
  if (driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
    // A failed count looks the same as a missing device, so a caller that polls simply tries
    // again.
    return -1;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    // Zeroed for each index, so nothing of the previous name is left behind the new one when the
    // two strings are compared.
    std::array<char, kSerialNumberBufferSize> name{};
    // The index travels in the pointer argument, as the driver's interface has it.
    if (driver.ListDevices(IndexArg(i), name.data(), FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) ==
            FT_OK &&
        serial == name.data()) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// A new target per test keeps queued bytes and a pulled plug from reaching the next one. If make
// returns null, the fatal check skips the test body, and TearDown finds open_ empty and does not
// touch the target.
void DriverContract::SetUp() {
  target_ = GetParam().make();
  ASSERT_NE(target_, nullptr);
}

// The handles go first because Driver() reaches the backend through target_.
void DriverContract::TearDown() {
  for (FT_HANDLE h : open_) {
    Driver().Close(h);
  }
  open_.clear();
  target_.reset();
}

// The checks are EXPECT because the fatal ASSERT macros cannot be used in a function that returns
// a value.
FT_HANDLE DriverContract::OpenDevice() {
  const std::string serial = target_->Serial();
  EXPECT_GE(IndexOf(Driver(), serial), 0) << "device " << serial << " is not listed";
  std::array<char, kSerialNumberBufferSize> name{};
  // The array starts as zeros, so a serial number shorter than the buffer stays terminated.
  std::copy(serial.begin(), serial.end(), name.begin());
  FT_HANDLE h = nullptr;
  EXPECT_EQ(Driver().OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  EXPECT_EQ(Driver().ResetDevice(h), FT_OK);
  EXPECT_EQ(Driver().SetTimeouts(h, 10, 10), FT_OK);
  open_.push_back(h);
  return h;
}

// The last chunk is appended whole, so the result can be longer than n. When the bound passes it
// holds what had come by then, and the caller's comparison reports the shortage. A failed read
// counts as no bytes and is tried again.
Bytes DriverContract::ReadBytes(FT_HANDLE handle, std::size_t n) {
  Bytes got;
  Eventually([&] {
    std::array<std::uint8_t, 500> chunk{};
    std::uint32_t count = 0;
    if (Driver().Read(handle, chunk.data(), 500, &count) == FT_OK) {
      got.insert(got.end(), chunk.begin(), chunk.begin() + count);
    }
    return got.size() >= n;
  });
  return got;
}

TEST_P(DriverContract, ListsTheDeviceAndOpensItBySerialNumber) {
  std::uint32_t count = 0;
  ASSERT_EQ(Driver().ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  ASSERT_GE(count, 1U);
  std::array<char, kSerialNumberBufferSize> name{};
  // Indexes run from 0 to count - 1, so count itself is the first one that must be refused.
  EXPECT_NE(Driver().ListDevices(IndexArg(count), name.data(),
                                 FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_OK);
  char unknown[] = "NO-SUCH-DEVICE";
  FT_HANDLE none = nullptr;
  EXPECT_NE(Driver().OpenEx(unknown, FT_OPEN_BY_SERIAL_NUMBER, &none), FT_OK);

  FT_HANDLE h = OpenDevice();
  // Starts at 99 so that the 0 checked below has to come from the driver.
  std::uint32_t queued = 99;
  EXPECT_EQ(Driver().GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 0U);
}

TEST_P(DriverContract, BytesFromTheDeviceAreReadInOrderAndShownInTheStatus) {
  FT_HANDLE h = OpenDevice();
  const Bytes sent = Pattern(1200, 7);
  target_->PeerWrite(sent);
  std::uint32_t rx = 0;
  std::uint32_t tx = 0;
  std::uint32_t event = 0;
  // Waits until all 1200 bytes are queued, so the read below has more than its 500 at hand and
  // must return exactly 500. The other 700 come through ReadBytes. The event bits checked next are
  // those of the call that reported the full count.
  ASSERT_TRUE(Eventually(
      [&] { return Driver().GetStatus(h, &rx, &tx, &event) == FT_OK && rx == sent.size(); }));
  EXPECT_NE(event & FT_EVENT_RXCHAR, 0U);
  // At most what was asked for, in order.
  std::array<std::uint8_t, 500> chunk{};
  std::uint32_t got = 0;
  ASSERT_EQ(Driver().Read(h, chunk.data(), 500, &got), FT_OK);
  ASSERT_EQ(got, 500U);
  Bytes all(chunk.begin(), chunk.end());
  const Bytes rest = ReadBytes(h, sent.size() - 500);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, sent);
  ASSERT_EQ(Driver().GetStatus(h, &rx, &tx, &event), FT_OK);
  EXPECT_EQ(rx, 0U);
}

// An empty read is a success with a count of 0, not an error; the 10 ms time-out set in OpenDevice
// keeps it short.
TEST_P(DriverContract, ReadWithNothingQueuedComesBackEmpty) {
  FT_HANDLE h = OpenDevice();
  std::array<std::uint8_t, 500> chunk{};
  std::uint32_t got = 99;
  EXPECT_EQ(Driver().Read(h, chunk.data(), 500, &got), FT_OK);
  EXPECT_EQ(got, 0U);
}

TEST_P(DriverContract, EventIsSignalledWhenBytesArrive) {
  FT_HANDLE h = OpenDevice();
  // This local is destroyed when the test body ends, which is before TearDown runs. Leaving the
  // close to TearDown would keep the event registered after it is gone.
  auto event = Driver().NewEvent();
  ASSERT_EQ(Driver().SetEventNotification(h, FT_EVENT_RXCHAR, event.get()), FT_OK);
  // A wait of 0 looks without blocking: registering alone must not signal the event.
  EXPECT_FALSE(event->Wait(0));
  target_->PeerWrite({0xFA, 0xF5, 0x0D, 0x00, 0x0D, 0xAF, 0x5F});
  EXPECT_TRUE(event->Wait(10000));
  EXPECT_EQ(ReadBytes(h, 7).size(), 7U);
  // Closed before the event goes, as the program does.
  ASSERT_EQ(Driver().Close(h), FT_OK);
  open_.clear();
}

TEST_P(DriverContract, WritesReachTheDeviceWhole) {
  FT_HANDLE h = OpenDevice();
  const Bytes frame = {0xFA, 0xF5, 0x08, 0x01, 0x03, 0x0A, 0xAF, 0x5F};
  std::uint32_t written = 0;
  ASSERT_EQ(Driver().Write(h, frame.data(), static_cast<std::uint32_t>(frame.size()), &written),
            FT_OK);
  EXPECT_EQ(written, frame.size());
  // The written count tells what the driver accepted; this tells what arrived at the other end.
  EXPECT_EQ(target_->PeerRead(frame.size(), milliseconds(10000)), frame);
}

// A write on the dialog's thread while the receiver reads, as the program does.
TEST_P(DriverContract, ReadAndWriteOnOneHandleFromTwoThreads) {
  FT_HANDLE h = OpenDevice();
  constexpr int kFrames = 200;
  const Bytes frame = {0xFA, 0xF5, 0x0A, 0x01, 0xFF, 0xF4, 0xAF, 0x5F};
  std::atomic<bool> writerOk{true};
  std::thread writer([&] {
    for (int i = 0; i < kFrames; ++i) {
      std::uint32_t written = 0;
      if (Driver().Write(h, frame.data(), static_cast<std::uint32_t>(frame.size()), &written) !=
              FT_OK ||
          written != frame.size()) {
        // The thread just records a failure, and the check follows after the join.
        writerOk.store(false);
      }
    }
  });
  const Bytes incoming = Pattern(4000, 1);
  target_->PeerWrite(incoming);
  const Bytes got = ReadBytes(h, incoming.size());
  // The writer uses locals of this test by reference, so it has to end before they do.
  writer.join();
  EXPECT_TRUE(writerOk.load());
  EXPECT_EQ(got, incoming);
  // Compares the size alone: 200 frames of 8 bytes make 1600.
  EXPECT_EQ(target_->PeerRead(frame.size() * kFrames, milliseconds(10000)).size(),
            frame.size() * kFrames);
}

TEST_P(DriverContract, UnplugFailsTheHandleAndTheDeviceOpensAgainWhenBack) {
  FT_HANDLE h = OpenDevice();
  target_->Unplug();
  std::uint32_t queued = 0;
  // The loss may be noticed late, so it is polled for. Once one call has failed, the write below
  // must fail at the first try.
  ASSERT_TRUE(Eventually([&] { return Driver().GetQueueStatus(h, &queued) != FT_OK; }));
  const Bytes frame = {0xFA, 0xF5, 0x06, 0x00, 0x06, 0xAF, 0x5F};
  std::uint32_t written = 0;
  EXPECT_NE(Driver().Write(h, frame.data(), 7, &written), FT_OK);
  Driver().Close(h);  // releases the dead handle, whatever it reports
  open_.clear();

  target_->Plug();
  ASSERT_TRUE(Eventually([&] { return IndexOf(Driver(), target_->Serial()) >= 0; }));
  FT_HANDLE again = OpenDevice();
  EXPECT_EQ(Driver().GetQueueStatus(again, &queued), FT_OK);
}

TEST_P(DriverContract, CallsOnAClosedHandleFail) {
  FT_HANDLE h = OpenDevice();
  ASSERT_EQ(Driver().Close(h), FT_OK);
  open_.clear();
  std::uint32_t queued = 0;
  // Announced before the call, because a target may compare the number of such calls with the
  // number announced, as SimTarget does.
  target_->ExpectClosedHandleCall();
  EXPECT_NE(Driver().GetQueueStatus(h, &queued), FT_OK);
  // The device itself is free again.
  FT_HANDLE again = OpenDevice();
  EXPECT_EQ(Driver().GetQueueStatus(again, &queued), FT_OK);
}

}  // namespace tarvik::contract
