/*
 * Builds and checks the adapter's link frames, with one checksum routine serving both directions
 * so that they cannot disagree.
 */
#include "link/LinkFrame.h"

#include <algorithm>
#include <cstring>

namespace tarvik {

std::uint8_t LinkChecksum(const std::uint8_t* frame, std::uint32_t n) {
  std::uint8_t check = 0;
  // For n = 1 the loop covers offsets 2, 3 and 4: 08 ^ 01 ^ 03 gives 0A.
  const std::uint8_t* end = frame + 4 + n;
  for (const std::uint8_t* p = frame + 2; p != end; ++p) {
    check = static_cast<std::uint8_t>(check ^ *p);
  }
  return check;
}

bool CheckLinkFrame(const std::uint8_t* frame, std::uint8_t length) {
  if (frame[0] != kFrameHead0 || frame[1] != kFrameHead1) {
    return false;
  }
  const std::size_t own = frame[3];
  // `own` may be 255, which puts the trailer at offsets 260 and 261, so the caller must already
  // hold the whole frame.
  if (frame[own + 5] != kFrameTrail0 || frame[own + 6] != kFrameTrail1) {
    return false;
  }
  return LinkChecksum(frame, length) == frame[own + 4];
}

std::size_t BuildLinkFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                           std::array<std::uint8_t, kSendBufferSize>& out) {
  // A length of 40 is cut to 32, giving 39 bytes, which fit `out`. The length byte and the
  // checksum use the cut value too.
  const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(length, kMaxSentPayload));
  out[0] = kFrameHead0;
  out[1] = kFrameHead1;
  out[2] = command;
  out[3] = n;
  if (n > 0) {
    // A null payload is a caller's mistake; sending zeros keeps the frame whole.
    if (payload != nullptr) {
      std::memcpy(out.data() + 4, payload, n);
    } else {
      std::memset(out.data() + 4, 0, n);
    }
  }
  // Must come after the command, length and payload are stored, since it reads them from `out`.
  out[4U + n] = LinkChecksum(out.data(), n);
  out[5U + n] = kFrameTrail0;
  out[6U + n] = kFrameTrail1;
  return n + kFrameOverhead;
}

}  // namespace tarvik
