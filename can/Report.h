// Decoding of the frames the adapter reports, without any window.
//
// A frame report (code 11 or 12) carries in its payload: byte 0 unused, bytes
// 1..5 the arrival time (hour, minute, second, milliseconds high and low),
// bytes 6..9 the identifier, byte 10 the frame-info byte, then the data bytes.
// Example: payload 00 0E 05 09 01 F4 3F C0 00 00 02 01 02 is 14:05:09.500,
// identifier 1FE (11-bit), data 01 02.
//
// A frame report shorter than its fields is still a frame report (it is
// counted), but no byte past its payload is read:
//  - fewer than 6 payload bytes: no time (timeValid false);
//  - fewer than 11 payload bytes: no identifier and no data length
//    (idValid false, dataPresent 0);
//  - fewer data bytes than the frame-info length says: dataPresent counts
//    only those inside the payload.
#pragma once

#include <cstdint>

#include "can/CanId.h"

namespace tarvik {

struct DecodedReport {
  enum class Kind {
    Corrupted,  // failed the frame check: the corrupted-message box, nothing else
    Frame,      // code 11 or 12: shown, "Count:" steps
    Error,      // code 13: "Errors:" steps
    Ignored,    // any other code
  } kind = Kind::Ignored;

  // Frame only, and only when timeValid.
  bool timeValid = false;
  std::uint32_t hour = 0, minute = 0, second = 0, milliseconds = 0;

  // Frame only, and only when idValid.
  bool idValid = false;
  DecodedCanId id{0, false, false};
  // The frame-info byte's length (its 0x10 flag cleared), as the adapter sent it.
  std::uint8_t dataLength = 0;
  // How many of those bytes lie inside the payload, at `data` (which points
  // into the frame and lives as long as it does).
  std::uint8_t dataPresent = 0;
  const std::uint8_t* data = nullptr;
};

// `frame` points to a whole frame of length + 7 bytes, `length` being its byte
// 3 (as the reassembly hands it on). A frame whose byte 3 differs from `length`
// is Corrupted.
DecodedReport DecodeReportFrame(const std::uint8_t* frame, std::uint8_t length);

}  // namespace tarvik
