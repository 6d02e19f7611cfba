// The FrameSender that puts a record on the bus through the adapter: one
// TransmitFrame into a slot of its own, sent once with no delay, through the
// adapter room's LinkWriter (the link's one writer of frames, under its
// handle guard).
//
// Pacing: a slot holds one frame, and a new TransmitFrame replaces the one it
// holds, so a frame must have left before the next is loaded. The time a
// frame takes to leave is not known here: the write's latency varies (two
// writes can reach the adapter together over USB) and other traffic that
// wins arbitration holds a frame back. So Send, after loading a frame, waits
// for the adapter's echo of it (report-back on): the owner hands every Tx
// report the receive path decodes to Echoed, and the frame counts as gone
// when one with its identifier, type and remote flag comes, and for a data
// frame its length and bytes too. No echo within
// `echoWait` fails the send (nothing acknowledges it: no other node on the
// bus, listen-only, a wrong bit rate, or the adapter is gone).
//
// The adapter's own pause (Hold) holds its slots: while it is paused no frame
// is loaded, and a frame whose echo is awaited waits without limit, then
// `echoWait` afresh once the pause ends. It is never sent again: a frame the
// pause caught in the slot stays there with the time it had left and goes
// when the pause ends, and one already on the bus goes on and is echoed, so a
// second TransmitFrame could only put it on the bus twice. (Init and Stop end
// the pause by emptying the slots: a frame caught there is then dropped by the
// adapter, and the wait ends as for any frame that is not echoed.)
//
// The frame's time on the bus at the set bit rate stays the least spacing:
// 44 + 8n bits for an 11-bit identifier, 64 + 8n for a 29-bit one (n = 0 for
// a remote frame), plus 3 bits between frames, with a tenth more for bit
// stuffing (at most one bit in five). Without report-back that is the only
// pacing, and only right while the bus is otherwise quiet.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "can/Frame.h"
#include "link/FtDriver.h"
#include "link/SendLinkFrame.h"
#include "trace/Replayer.h"

namespace tarvik::adapter {

// The 17-byte TransmitFrame payload that sends `record` once from `slot`.
[[nodiscard]] std::array<std::uint8_t, 17> ReplayPayload(const trace::TraceRecord& record,
                                                         std::uint8_t slot, bool reportBack);

// Why a send failed when the frame was loaded but never reported as sent.
inline constexpr char kNoEchoText[] =
    "the adapter did not report the frame as sent (no other node on the bus, listen-only, or a "
    "wrong bit rate?)";

struct AdapterSenderOptions {
  std::uint32_t bitRate = 100000;  // the bus's, as set by Init
  std::uint8_t slot = 1;           // not 0, which the window's Transmit uses
  bool reportBack = true;          // the adapter echoes each frame (shown as Tx in the trace)
  // How long a loaded frame may take to be echoed: at 10 kbit/s a frame
  // waits for the bus at worst a few hundred frame times.
  std::chrono::milliseconds echoWait{2000};
};

class AdapterSender final : public trace::FrameSender {
public:
  AdapterSender(FtDriver& driver, LinkState& link, AdapterSenderOptions options = {});
  bool Send(const trace::TraceRecord& record) override;
  // Ends a wait in Send at once (false); every later Send fails too.
  void Cancel() override;
  [[nodiscard]] std::string Failure() const override;
  // The adapter is paused (true) or no longer (false).
  void Hold(bool held) override;

  // ---- the receiver's thread ----
  // A Tx report (kTx) the adapter sent; any other record is ignored. Never
  // waits for Send, only for the lock it holds briefly.
  void Echoed(const trace::TraceRecord& record);

private:
  // Waits until `when` or Cancel; true unless cancelled.
  bool WaitUntil(std::chrono::steady_clock::time_point when);
  // Waits for the echo until `echoWait` has passed since the write or since
  // the last hold ended, without limit while held, or for Cancel; true unless
  // cancelled. `holds` is the count of holds when the frame was armed.
  bool WaitForEcho(std::chrono::steady_clock::time_point written, std::uint64_t holds);

  FtDriver& driver_;
  LinkState& link_;
  AdapterSenderOptions options_;
  std::chrono::steady_clock::time_point busFreeAt_{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  bool held_ = false;
  std::uint64_t holds_ = 0;  // holds begun, so that a wait sees one however short
  // The frame whose echo Send waits for.
  bool awaiting_ = false;
  bool echoed_ = false;
  CanFrame awaited_;  // as loaded: what its echo must show
  std::string failure_;
};

}  // namespace tarvik::adapter
