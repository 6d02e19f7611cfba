/*
 * Checks how IsEchoOf pairs a trace record with a frame that was sent. Sent and Report fill their
 * data bytes with the same pattern, so a pair built from equal values matches, and the table then
 * departs from that one point at a time. All rows run in one test, so a failing row names itself
 * by its text.
 */
#include <gtest/gtest.h>

#include "adapter/Echo.h"

namespace tarvik::adapter {
namespace {

using trace::kExtended;
using trace::kRemote;
using trace::kTx;
using trace::TraceRecord;

CanFrame Sent(std::uint32_t id, bool extended, bool remote, std::uint8_t length) {
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.length = length;
  // A remote frame carries no data, so its bytes stay as constructed whatever its length says.
  for (std::uint8_t i = 0; i < length && !remote; ++i) {
    f.data[i] = static_cast<std::uint8_t>(0x10 + i);
  }
  return f;
}

TraceRecord Report(std::uint32_t id, std::uint8_t flags, std::uint8_t length,
                   std::uint8_t present) {
  TraceRecord r;
  r.id = id;
  r.flags = flags;
  r.length = length;
  r.present = present;
  // present may be less than length: Report(0x1FE, kTx, 3, 2) claims three bytes but holds 0x10
  // and 0x11 alone.
  for (std::uint8_t i = 0; i < present; ++i) {
    r.data[i] = static_cast<std::uint8_t>(0x10 + i);
  }
  return r;
}

TEST(Echo, OnlyTheTxReportOfTheLoadedFrameMatches) {
  struct Case {
    const char* what = nullptr;
    TraceRecord record;
    CanFrame sent;
    bool echo = false;
  };
  TraceRecord otherByte = Report(0x1FE, kTx, 3, 3);
  otherByte.data[2] = 0xEE;
  // Lengths must agree for data frames, yet a remote record of length 5 matches a remote frame of
  // length 2.
  const Case cases[] = {
      {"the echo", Report(0x1FE, kTx, 3, 3), Sent(0x1FE, false, false, 3), true},
      {"received, not sent", Report(0x1FE, 0, 3, 3), Sent(0x1FE, false, false, 3), false},
      {"another identifier", Report(0x1FF, kTx, 3, 3), Sent(0x1FE, false, false, 3), false},
      {"29-bit for 11-bit", Report(0x1FE, kTx | kExtended, 3, 3), Sent(0x1FE, false, false, 3),
       false},
      {"29-bit echo", Report(0x1FE, kTx | kExtended, 3, 3), Sent(0x1FE, true, false, 3), true},
      {"another length", Report(0x1FE, kTx, 2, 2), Sent(0x1FE, false, false, 3), false},
      {"bytes cut off", Report(0x1FE, kTx, 3, 2), Sent(0x1FE, false, false, 3), false},
      {"another byte", otherByte, Sent(0x1FE, false, false, 3), false},
      {"remote, any length", Report(0x1FE, kTx | kRemote, 5, 0), Sent(0x1FE, false, true, 2), true},
      {"data for remote", Report(0x1FE, kTx, 0, 0), Sent(0x1FE, false, true, 0), false},
      {"remote for data", Report(0x1FE, kTx | kRemote, 0, 0), Sent(0x1FE, false, false, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEchoOf(c.record, c.sent), c.echo) << c.what;
  }
}

}  // namespace
}  // namespace tarvik::adapter
