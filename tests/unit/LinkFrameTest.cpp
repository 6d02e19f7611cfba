/*
 * Checks the frames exchanged with the adapter, from building and checking their bytes to handing
 * them to the driver. A frame is a two-byte header, command, length, payload, check byte and
 * two-byte trailer. The first tests work on plain byte arrays. The later ones send through a
 * recording driver that shares a link state with the sender, so they can see both the bytes
 * written and the busy flag at the moment of writing.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "link/LinkFrame.h"
#include "link/SendLinkFrame.h"
#include "tests/support/FrameBytes.h"

namespace tarvik {
namespace {

using test::Bytes;
using test::MakeFrame;

// Returns just the bytes the builder reports as used, so a wrong length shows up in a comparison.
// Payloads must stay below 256 bytes, as the size is passed in eight bits.
Bytes Built(std::uint8_t command, const Bytes& payload) {
  std::array<std::uint8_t, kSendBufferSize> out{};
  const std::size_t n =
      BuildLinkFrame(command, payload.data(), static_cast<std::uint8_t>(payload.size()), out);
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The check byte is the XOR of command, length and payload: 08, 01 and 03 give 0A. Without a
// payload it equals the command, since the length is zero.
TEST(LinkFrame, BuildsFramesByteForByte) {
  struct Case {
    std::uint8_t command;
    Bytes payload;
    Bytes expected;
  };
  const Case cases[] = {
      {6, {}, {0xFA, 0xF5, 0x06, 0x00, 0x06, 0xAF, 0x5F}},
      {0, {}, {0xFA, 0xF5, 0x00, 0x00, 0x00, 0xAF, 0x5F}},
      {8, {0x03}, {0xFA, 0xF5, 0x08, 0x01, 0x03, 0x0A, 0xAF, 0x5F}},
      // Header and trailer values inside the payload are not escaped.
      {3,
       {0xFA, 0xF5, 0xAF, 0x5F},
       {0xFA, 0xF5, 0x03, 0x04, 0xFA, 0xF5, 0xAF, 0x5F, 0xF8, 0xAF, 0x5F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "command " << int{c.command} << ", " << c.payload.size() << " payload bytes");
    EXPECT_EQ(Built(c.command, c.payload), c.expected);
  }
}

TEST(LinkFrame, CutsPayloadTo32Bytes) {
  Bytes payload(40);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // Neighbouring bytes differ, so a cut at the wrong place changes the frame.
    payload[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  }
  const Bytes frame = Built(3, payload);
  // 32 payload bytes plus two header bytes, command, length, check byte and two trailer bytes make
  // 39.
  ASSERT_EQ(frame.size(), 39U);
  EXPECT_EQ(frame[3], 32);
  // Only the 32 bytes sent are covered by the check byte.
  EXPECT_EQ(frame, MakeFrame(3, Bytes(payload.begin(), payload.begin() + 32)));
  // The check byte follows the payload at index 4 + 32 here and 4 + 40 in the uncut frame. A sum
  // over all 40 bytes would give the other value.
  EXPECT_NE(frame[36], MakeFrame(3, payload)[44]);
}

TEST(LinkFrame, ChecksumCoversCommandLengthAndPayloadOnly) {
  // The check byte in this frame is left at zero, because the function computes the value and does
  // not read the one stored.
  const Bytes frame{0xFA, 0xF5, 0x0B, 0x03, 0x10, 0x20, 0x40, 0x00, 0xAF, 0x5F};
  EXPECT_EQ(LinkChecksum(frame.data(), 3), 0x0B ^ 0x03 ^ 0x10 ^ 0x20 ^ 0x40);
  // The payload length is taken from the argument, not from byte 3, which still says 3.
  EXPECT_EQ(LinkChecksum(frame.data(), 0), 0x0B ^ 0x03);
}

TEST(LinkFrame, CheckAcceptsOnlyWholeFrames) {
  struct Case {
    const char* name;
    Bytes frame;
    bool valid;
  };
  // The limit of 32 bytes applies to sending only; the check has to accept longer frames that come
  // in.
  Bytes longFrame = MakeFrame(11, Bytes(200, 0x5A));  // longer than anything we send
  Bytes badHeader = MakeFrame(13, {});
  badHeader[1] = 0xF4;
  Bytes badTrailer = MakeFrame(13, {0x01});
  // With one payload byte the trailer sits at indices 6 and 7.
  badTrailer[7] = 0x5E;
  const Case cases[] = {
      {"error report, no payload", {0xFA, 0xF5, 0x0D, 0x00, 0x0D, 0xAF, 0x5F}, true},
      {"200-byte payload", longFrame, true},
      {"wrong check byte", MakeFrame(11, {1, 2, 3}, 0x00), false},
      {"wrong header", badHeader, false},
      {"wrong trailer", badTrailer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckLinkFrame(c.frame.data(), c.frame[3]), c.valid);
  }
}

TEST(LinkFrame, CheckPlacesTrailerByByte3ButSumsOverGivenLength) {
  // Byte 3 says 2; the check byte covers one payload byte only.
  Bytes frame{0xFA, 0xF5, 0x0B, 0x02, 0x10, 0x20, 0x00, 0xAF, 0x5F};
  // The sum covers 0B, 02 and 10, which gives 19. With both payload bytes it would be 39, so the
  // same frame fails for a length of 2. The trailer is found at index 7 in both cases, because
  // byte 3 sets its place.
  frame[6] = 0x0B ^ 0x02 ^ 0x10;
  EXPECT_TRUE(CheckLinkFrame(frame.data(), 1));
  EXPECT_FALSE(CheckLinkFrame(frame.data(), 2));
}

// A driver that only writes, recording what it was given.
class WriteRecorder final : public FtDriver {
public:
  explicit WriteRecorder(LinkState& state) : state_(state) {}

  FT_STATUS status = FT_OK;
  // Lets a test report fewer bytes written than asked for while the status stays good.
  int shortBy = 0;  // bytes reported as not written
  std::vector<Bytes> writes;
  std::vector<FT_HANDLE> handles;
  // Samples the busy flag inside the write, the only moment a test could see it raised, since it
  // is down again when the send returns.
  std::vector<std::uint32_t> busyDuringWrite;

  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The bytes are copied, because the buffer belongs to the caller and need not last beyond the
    // call.
    writes.emplace_back(bytes, bytes + bytesToWrite);
    handles.push_back(handle);
    busyDuringWrite.push_back(state_.sendBusy.load());
    *bytesWritten = bytesToWrite - static_cast<std::uint32_t>(shortBy);
    return status;
  }

  // The remaining calls fail, so a sender that relied on one of them would not get a success by
  // accident.
  FT_STATUS ListDevices(void*, void*, std::uint32_t) override { return FT_OTHER_ERROR; }
  FT_STATUS OpenEx(void*, std::uint32_t, FT_HANDLE*) override { return FT_OTHER_ERROR; }
  FT_STATUS ResetDevice(FT_HANDLE) override { return FT_OTHER_ERROR; }
  FT_STATUS SetTimeouts(FT_HANDLE, std::uint32_t, std::uint32_t) override { return FT_OTHER_ERROR; }
  FT_STATUS GetQueueStatus(FT_HANDLE, std::uint32_t*) override { return FT_OTHER_ERROR; }
  FT_STATUS Close(FT_HANDLE) override { return FT_OTHER_ERROR; }
  FT_STATUS SetEventNotification(FT_HANDLE, std::uint32_t, DriverEvent*) override {
    return FT_OTHER_ERROR;
  }
  FT_STATUS GetStatus(FT_HANDLE, std::uint32_t*, std::uint32_t*, std::uint32_t*) override {
    return FT_OTHER_ERROR;
  }
  FT_STATUS Read(FT_HANDLE, void*, std::uint32_t, std::uint32_t*) override {
    return FT_OTHER_ERROR;
  }
  std::unique_ptr<DriverEvent> NewEvent() override { return MakePortableEvent(); }

private:
  // Must be the same state the sender is given, and must outlive the recorder.
  LinkState& state_;
};

// Starts each test with a device that is present and open; a test then takes away what it wants
// missing.
class SendLinkFrameTest : public ::testing::Test {
protected:
  SendLinkFrameTest() {
    state.devicePresent = 1;
    state.deviceHandle = &handleTarget;
  }
  // Only the address matters: it serves as a handle that is not null and can be recognised in the
  // recorder.
  int handleTarget = 0;
  LinkState state;
  // Declared after the state because it keeps a reference to it; members are built in order and
  // destroyed in reverse.
  WriteRecorder driver{state};
};

TEST_F(SendLinkFrameTest, WritesOneFrameWithSendBusyRaised) {
  const std::uint8_t payload[] = {0x03};
  EXPECT_TRUE(SendLinkFrame(driver, state, 8, payload, 1));
  ASSERT_EQ(driver.writes.size(), 1U);
  EXPECT_EQ(driver.writes[0], (Bytes{0xFA, 0xF5, 0x08, 0x01, 0x03, 0x0A, 0xAF, 0x5F}));
  EXPECT_EQ(driver.handles[0], &handleTarget);
  EXPECT_EQ(driver.busyDuringWrite[0], 1U);
  // The flag must be down again after the write, or the link would look busy for good.
  EXPECT_EQ(state.sendBusy.load(), 0U);
}

TEST_F(SendLinkFrameTest, SendsOnly32PayloadBytes) {
  const Bytes payload(40, 0x01);
  EXPECT_TRUE(SendLinkFrame(driver, state, 3, payload.data(), 40));
  ASSERT_EQ(driver.writes.size(), 1U);
  EXPECT_EQ(driver.writes[0].size(), 39U);
}

// A null payload is refused even with length 0, so commands without data still need a valid
// pointer.
TEST_F(SendLinkFrameTest, NothingReachesTheDriverWithoutDeviceHandleOrPayload) {
  const std::uint8_t payload[] = {0};
  struct Case {
    const char* name;
    std::uint32_t present;
    bool handle;
    const std::uint8_t* payload;
  };
  const Case cases[] = {
      {"no device", 0, true, payload},
      {"no handle", 1, false, payload},
      {"no payload, length 0", 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.devicePresent = c.present;
    state.deviceHandle = c.handle ? &handleTarget : nullptr;
    // Seven is a value the sender does not set itself, so finding it afterwards proves that the
    // flag was neither raised nor cleared.
    state.sendBusy = 7;  // must be left as it is
    EXPECT_FALSE(SendLinkFrame(driver, state, 6, c.payload, 0));
    EXPECT_TRUE(driver.writes.empty());
    EXPECT_EQ(state.sendBusy.load(), 7U);
  }
}

TEST_F(SendLinkFrameTest, ShortOrFailedWriteIsFalseAndNotRetried) {
  const Bytes payload(32, 0x55);
  driver.shortBy = 1;  // 38 of 39
  EXPECT_FALSE(SendLinkFrame(driver, state, 3, payload.data(), 32));
  driver.shortBy = 0;
  // Now all 39 bytes are reported as written and only the status is bad, so each of the two
  // conditions is shown to fail the send by itself.
  driver.status = FT_IO_ERROR;
  EXPECT_FALSE(SendLinkFrame(driver, state, 3, payload.data(), 32));
  // Two sends gave two writes, so neither failure led to another attempt.
  EXPECT_EQ(driver.writes.size(), 2U);
  // The flag is lowered after a failed write too, so a later send does not find it stuck.
  EXPECT_EQ(state.sendBusy.load(), 0U);
}

}  // namespace
}  // namespace tarvik
