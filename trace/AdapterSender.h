// The FrameSender that puts a record on the bus through the adapter: one
// TransmitFrame into a slot of its own, sent once with no delay, through the
// one writer of frames (SendLinkFrame, under the link's handle guard).
//
// Pacing: a slot holds one frame, and a new TransmitFrame replaces the one it
// holds, so a frame must have left before the next is loaded. Send therefore
// waits, before it loads a frame, until the previous one has had its time on
// the bus at the set bit rate: 44 + 8n bits for an 11-bit identifier, 64 + 8n
// for a 29-bit one (n = 0 for a remote frame), plus 3 bits between frames,
// with a tenth more for bit stuffing (at most one bit in five). That is "as
// fast as the bus takes it" while the bus is otherwise quiet; other traffic
// that wins arbitration can still delay a frame past its turn.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/FtDriver.h"
#include "link/SendLinkFrame.h"
#include "trace/Replayer.h"

namespace tarvik::trace {

// The 17-byte TransmitFrame payload that sends `record` once from `slot`.
[[nodiscard]] std::array<std::uint8_t, 17> ReplayPayload(const TraceRecord& record,
                                                         std::uint8_t slot, bool reportBack);

struct AdapterSenderOptions {
  std::uint32_t bitRate = 100000;  // the bus's, as set by Init
  std::uint8_t slot = 1;           // not 0, which the window's Transmit uses
  bool reportBack = true;          // the adapter echoes each frame (shown as Tx in the trace)
};

class AdapterSender final : public FrameSender {
public:
  AdapterSender(FtDriver& driver, LinkState& link, AdapterSenderOptions options = {});
  bool Send(const TraceRecord& record) override;

private:
  FtDriver& driver_;
  LinkState& link_;
  AdapterSenderOptions options_;
  std::chrono::steady_clock::time_point busFreeAt_{};
};

}  // namespace tarvik::trace
