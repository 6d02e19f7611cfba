/*
 * Checks a reassembled frame, sorts it by its command code and reads the fields of a frame report.
 * Each group of fields is read only when the payload is long enough, so a short report keeps the
 * defaults and its valid flags stay false. The result holds a pointer into the caller's frame, not
 * a copy.
 */
#include "can/Report.h"

#include <algorithm>

#include "link/LinkFrame.h"

namespace tarvik {
namespace {

// Payload offsets of a frame report.
constexpr std::uint8_t kTimeEnd = 6;  // bytes 1..5: time
constexpr std::uint8_t kInfoAt = 10;  // bytes 6..9: identifier, 10: frame info
constexpr std::uint8_t kDataAt = 11;

}  // namespace

DecodedReport DecodeReportFrame(const std::uint8_t* frame, std::uint8_t length) {
  DecodedReport report;
  if (frame == nullptr || frame[3] != length || !CheckLinkFrame(frame, length)) {
    report.kind = DecodedReport::Kind::Corrupted;
    return report;
  }
  const std::uint8_t* payload = frame + 4;
  switch (static_cast<LinkCommand>(frame[2])) {
    case LinkCommand::FrameReportA:
    case LinkCommand::FrameReportB:
      report.kind = DecodedReport::Kind::Frame;
      break;
    case LinkCommand::ErrorReport:
      report.kind = DecodedReport::Kind::Error;
      return report;
    default:
      report.kind = DecodedReport::Kind::Ignored;
      return report;
  }

  if (length >= kTimeEnd) {
    report.timeValid = true;
    report.hour = payload[1];
    report.minute = payload[2];
    report.second = payload[3];
    report.milliseconds = (std::uint32_t{payload[4]} << 8U) | payload[5];
  }
  if (length > kInfoAt) {
    const std::uint8_t info = payload[kInfoAt];
    report.idValid = true;
    report.id = DecodeCanId(payload[6], payload[7], payload[8], payload[9], info);
    report.dataLength = static_cast<std::uint8_t>(info & ~kExtendedFlag);
    // The guard above makes length at least 11, so the subtraction cannot go below zero. With
    // length 13 and an info length of 8, two bytes are present.
    report.dataPresent = std::min(report.dataLength, static_cast<std::uint8_t>(length - kDataAt));
    report.data = payload + kDataAt;
  }
  return report;
}

}  // namespace tarvik
