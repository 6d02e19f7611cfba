// One entry of the trace: a frame or an error report as the adapter sent it,
// with the time the host read it. Every part of trace/ (store, views, filters,
// recorders, readers, replay), the command-line program and the C interface
// speak this one record, so a frame read from a file and one read from the
// adapter travel the same way.
//
// It is kept small (32 bytes) because the store holds a million of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "can/Frame.h"
#include "can/Report.h"

namespace tarvik::trace {

enum RecordFlag : std::uint8_t {
  kTx = 0x01,             // the adapter's echo of a frame we sent (FrameReportB)
  kExtended = 0x02,       // 29-bit identifier
  kRemote = 0x04,         // remote frame
  kError = 0x08,          // an error report: no identifier, no data
  kNoIdentifier = 0x10,   // a frame report too short to carry its identifier
  kNoAdapterTime = 0x20,  // a frame report without a readable arrival time
};

struct TraceRecord {
  // Wall-clock microseconds since 1970-01-01 UTC, taken when the chunk that
  // held the report was read (or the time stamp of a line read from a file).
  std::int64_t hostTimeUs = 0;
  // The adapter's arrival time, milliseconds since its midnight (its clock is
  // set to local time at every Init); 0 when kNoAdapterTime is set.
  std::uint32_t adapterTimeMs = 0;
  std::uint32_t id = 0;
  std::uint8_t flags = 0;
  // The frame's length as sent (0..8 for a well-formed frame; a report may
  // claim more), and how many of its bytes are in `data`.
  std::uint8_t length = 0;
  std::uint8_t present = 0;
  // The bus it came from, from 0: always 0 from the adapter; read from a
  // file's interface names or channel numbers (TraceFormats.h).
  std::uint8_t channel = 0;
  std::array<std::uint8_t, kMaxDataLength> data{};

  [[nodiscard]] bool Is(RecordFlag f) const { return (flags & f) != 0; }
};

static_assert(sizeof(TraceRecord) == 32, "the store's memory budget counts on 32-byte records");

// The record of one whole link frame as the reassembly hands it on (`frame`
// at its FA, `length` its byte 3), or nothing for a frame that is corrupted
// or is neither a frame report nor an error report. FrameReportB, the
// adapter's echo of what it sent, is marked kTx.
//   FA F5 0B 0D 00 0E 05 09 01 F4 3F C0 00 00 02 01 02 .. AF 5F
//     -> id 1FE, 11-bit, length 2, data 01 02, adapter time 14:05:09.500
std::optional<TraceRecord> MakeTraceRecord(const std::uint8_t* frame, std::uint8_t length,
                                           std::int64_t hostTimeUs);

// The same from a report already decoded (the receive path decodes each frame
// once for all its consumers); `tx` when the frame was a FrameReportB.
std::optional<TraceRecord> MakeTraceRecord(const DecodedReport& report, bool tx,
                                           std::int64_t hostTimeUs);

// Whether a record can be written to a file: a frame with its identifier, or
// an error report. A frame report too short to hold its identifier cannot.
[[nodiscard]] inline bool IsWritable(const TraceRecord& record) {
  return record.Is(kError) || !record.Is(kNoIdentifier);
}

// The data bytes a file holds for a data frame: what the report carried, at
// most its length and at most eight.
[[nodiscard]] inline int WrittenDataCount(const TraceRecord& record) {
  if (record.Is(kRemote) || record.Is(kError)) {
    return 0;
  }
  return std::min({int{record.present}, int{record.length}, int{kMaxDataLength}});
}

// The length a file holds for a remote frame: the claimed one, at most eight
// (a length code of 9 to 15 means eight, and candump's "R" takes one digit).
[[nodiscard]] inline int WrittenRemoteLength(const TraceRecord& record) {
  return std::min(int{record.length}, int{kMaxDataLength});
}

// The frame a record holds as every file writes it and the filter tests it:
// the identifier within its kind's limit, a data frame's written bytes, a
// remote frame's written length. Nothing for an error report or a report
// without its identifier.
//   29-bit 1FE, length 12, 8 bytes present -> 1FE, 29-bit, length 8
[[nodiscard]] inline std::optional<CanFrame> FrameOf(const TraceRecord& record) {
  if (record.Is(kError) || record.Is(kNoIdentifier)) {
    return std::nullopt;
  }
  CanFrame frame;
  frame.extended = record.Is(kExtended);
  frame.remote = record.Is(kRemote);
  frame.id = record.id & MaxId(frame.extended);
  if (frame.remote) {
    frame.length = static_cast<std::uint8_t>(WrittenRemoteLength(record));
  } else {
    frame.length = static_cast<std::uint8_t>(WrittenDataCount(record));
    std::copy_n(record.data.begin(), frame.length, frame.data.begin());
  }
  return frame;
}

// The record of a frame read from a file: received (kTx is the reader's to
// set), at `hostTimeUs`, without the adapter's time.
[[nodiscard]] TraceRecord RecordOf(const CanFrame& frame, std::int64_t hostTimeUs);

// The record of an error frame read from a file.
[[nodiscard]] TraceRecord ErrorRecord(std::int64_t hostTimeUs);

// Bits the frame takes on the bus, as the simulator counts them: 44 + 8n for
// an 11-bit identifier, 64 + 8n for a 29-bit one (n = the length, at most 8;
// 0 for a remote frame), plus 3 bits between frames; bit stuffing is not
// counted. 0 for an error report or a report without its identifier.
//   11-bit, 8 bytes -> 111;  29-bit remote -> 67
[[nodiscard]] std::uint32_t FrameBits(const TraceRecord& record);

}  // namespace tarvik::trace
