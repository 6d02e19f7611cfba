/*
 * Turns what the adapter reported, or a frame read from a file, into the common trace record, and
 * works out how many bits a record took on the bus. A raw link frame is decoded first and then
 * takes the same path as a report that is already decoded. Fields that a source cannot supply stay
 * zero, and a flag marks a missing identifier or adapter time.
 */
#include "trace/TraceRecord.h"

#include <algorithm>

#include "can/Report.h"
#include "link/LinkFrame.h"

namespace tarvik::trace {

std::optional<TraceRecord> MakeTraceRecord(const std::uint8_t* frame, std::uint8_t length,
                                           std::int64_t hostTimeUs) {
  const DecodedReport report = DecodeReportFrame(frame, length);
  // Byte 2 holds the link command and is read whatever the decoder made of the frame, so `frame`
  // must have at least three bytes.
  return MakeTraceRecord(report, frame[2] == static_cast<std::uint8_t>(LinkCommand::FrameReportB),
                         hostTimeUs);
}

std::optional<TraceRecord> MakeTraceRecord(const DecodedReport& report, bool tx,
                                           std::int64_t hostTimeUs) {
  TraceRecord record;
  record.hostTimeUs = hostTimeUs;
  switch (report.kind) {
    case DecodedReport::Kind::Error:
      record.flags = kError | kNoIdentifier | kNoAdapterTime;
      return record;
    case DecodedReport::Kind::Frame:
      break;
    default:
      return std::nullopt;
  }
  if (tx) {
    record.flags |= kTx;
  }
  if (report.timeValid) {
    // 14:05:09.500 becomes ((14 * 60 + 5) * 60 + 9) * 1000 + 500 = 50709500.
    record.adapterTimeMs =
        ((report.hour * 60U + report.minute) * 60U + report.second) * 1000U + report.milliseconds;
  } else {
    record.flags |= kNoAdapterTime;
  }
  // Leaves early with length and data at zero, but keeps the kTx flag and the time set above.
  if (!report.idValid) {
    record.flags |= kNoIdentifier;
    return record;
  }
  record.id = report.id.value;
  if (report.id.extended) {
    record.flags |= kExtended;
  }
  if (report.id.remote) {
    record.flags |= kRemote;
  }
  record.length = report.dataLength;
  // `length` keeps the claimed value, while `present` is capped so that the copy cannot run past
  // `data`.
  record.present = std::min<std::uint8_t>(report.dataPresent, 8);
  std::copy_n(report.data, record.present, record.data.begin());
  return record;
}

TraceRecord RecordOf(const CanFrame& frame, std::int64_t hostTimeUs) {
  TraceRecord record;
  record.hostTimeUs = hostTimeUs;
  record.flags = kNoAdapterTime;
  if (frame.extended) {
    record.flags |= kExtended;
  }
  record.id = frame.id;
  record.length = frame.length;
  if (frame.remote) {
    record.flags |= kRemote;
  } else {
    record.present = std::min(frame.length, kMaxDataLength);
    std::copy_n(frame.data.begin(), record.present, record.data.begin());
  }
  return record;
}

TraceRecord ErrorRecord(std::int64_t hostTimeUs) {
  TraceRecord record;
  record.hostTimeUs = hostTimeUs;
  record.flags = kError | kNoIdentifier | kNoAdapterTime;
  return record;
}

std::uint32_t FrameBits(const TraceRecord& record) {
  if (record.Is(kError) || record.Is(kNoIdentifier)) {
    return 0;
  }
  const std::uint32_t n = record.Is(kRemote) ? 0U : std::min<std::uint32_t>(record.length, 8U);
  // An 11-bit data frame of 2 bytes gives 44 + 16 + 3 = 63. The length counts here, not `present`,
  // so bytes missing from the report still count.
  return (record.Is(kExtended) ? 64U : 44U) + 8U * n + 3U;
}

}  // namespace tarvik::trace
